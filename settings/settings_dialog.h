// What the settings dialog shows and decides, for both front ends: its
// fields as texts and check marks, and the check of what the user entered
// (settings, or the reason beside each field that is refused).  A front end
// draws the controls in the order of TDialogFields, copies these in and out
// and decides nothing.
#pragma once

#include <optional>
#include <string>

#include "settings.h"

namespace btthermo::settings {

// The dialog's controls as the user sees them.  A number field with a check
// box is enabled only while the box is on (the kept days have none); "Сворачивать в значок" only while
// "Показывать значок в области уведомлений" is (MinimizeToTrayEnabled).
struct TDialogFields {
  bool UpperOn = false;
  std::string Upper;
  bool LowerOn = false;
  std::string Lower;
  bool SilenceOn = false;
  std::string Silence;
  std::string KeepDays;
  bool TrayIcon = false;
  bool MinimizeToTray = false;
  bool Autostart = false;
  bool StartMinimized = false;
  friend bool operator==(const TDialogFields&, const TDialogFields&) = default;
};

// The reason shown beside each field; empty: accepted.
struct TFieldErrors {
  std::string Upper, Lower, Silence, KeepDays;
  bool Any() const {
    return !Upper.empty() || !Lower.empty() || !Silence.empty() || !KeepDays.empty();
  }
  friend bool operator==(const TFieldErrors&, const TFieldErrors&) = default;
};

// What OK gives: the new settings, or the errors and no settings at all.
struct TDialogResult {
  std::optional<TSettings> Settings;
  TFieldErrors Errors;
};

// Minimising to the icon needs the icon: the option waits for it.
inline bool MinimizeToTrayEnabled(const TDialogFields& fields) { return fields.TrayIcon; }

// The fields showing `settings`.
TDialogFields FieldsFor(const TSettings& settings);

// Checks the fields.  A number field counts only while its box is on; the
// settings not in the dialog (the port) come from `current`.
TDialogResult CheckFields(const TDialogFields& fields, const TSettings& current);

}  // namespace btthermo::settings
