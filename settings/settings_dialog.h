// What the settings dialog shows and decides, for both front ends: its
// fields as texts and check marks, and the check of what the user entered
// (settings, or the reason beside each field that is refused).  A front end
// draws the controls in the order of TDialogFields, copies these in and out
// and decides nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "settings.h"
#include "texts.h"

namespace btthermo::settings {

// The dialog's controls as the user sees them.  A number field with a check
// box is enabled only while the box is on (the kept days have none); "Сворачивать в значок" only
// while "Показывать значок в области уведомлений" is (MinimizeToTrayEnabled).
struct TDialogFields {
  bool UpperOn = false;
  std::string Upper;
  bool LowerOn = false;
  std::string Lower;
  bool SilenceOn = false;
  std::string Silence;
  bool ReminderOn = false;
  std::string Reminder;
  std::string KeepDays;
  bool TrayIcon = false;
  bool MinimizeToTray = false;
  bool Autostart = false;
  bool StartMinimized = false;
  // The MQTT group: "Публиковать по MQTT" enables the rest
  // (MqttFieldsEnabled).
  bool MqttEnabled = false;
  std::string MqttHost;
  std::string MqttPort;
  std::string MqttUser;
  std::string MqttPassword;  // shown masked
  std::string MqttSensorName;
  std::string MqttPrefix;
  bool MqttTls = false;  // only where kMqttTlsOffered
  friend bool operator==(const TDialogFields&, const TDialogFields&) = default;
};

// The reason shown beside each field; empty: accepted.
struct TFieldErrors {
  std::string Upper, Lower, Silence, KeepDays;
  std::string MqttHost{}, MqttPort{}, MqttPrefix{};
  std::string Reminder{};
  bool Any() const;
  friend bool operator==(const TFieldErrors&, const TFieldErrors&) = default;
};

// The number rows at the top of the dialog, described once: both front
// ends lay them out, top to bottom, from kNumberRows; FieldsFor and
// CheckFields copy them in and out.
struct TNumberRowDescription {
  const char* Text;  // the check box's (or the label's) text
  const char* Name;  // what a front end names its controls after
  int Lowest, Highest;
  const char* Reason;  // shown beside it when refused
  // A row with a check box: enabled only while it is on, its setting none
  // while it is off.  Without one: a number always in use.
  bool TDialogFields::*On;
  std::string TDialogFields::*Value;
  std::string TFieldErrors::*Error;
  std::optional<int> TSettings::*Optional;  // with a check box
  int TSettings::*Number;                   // without one
  bool HasCheckBox() const { return On != nullptr; }
};

// The rows' places in kNumberRows.
enum TNumberRowIndex : unsigned char {
  kUpperRow,
  kLowerRow,
  kSilenceRow,
  kReminderRow,
  kKeepDaysRow
};

inline constexpr TNumberRowDescription kNumberRows[] = {
    {kUpperLimit, "upper", kLowestDegrees, kHighestDegrees, kNeedDegrees, &TDialogFields::UpperOn,
     &TDialogFields::Upper, &TFieldErrors::Upper, &TSettings::UpperLimit, nullptr},
    {kLowerLimit, "lower", kLowestDegrees, kHighestDegrees, kNeedDegrees, &TDialogFields::LowerOn,
     &TDialogFields::Lower, &TFieldErrors::Lower, &TSettings::LowerLimit, nullptr},
    {kSilenceAlarm, "silence", kFewestMinutes, kMostMinutes, kNeedMinutes,
     &TDialogFields::SilenceOn, &TDialogFields::Silence, &TFieldErrors::Silence,
     &TSettings::SilenceMinutes, nullptr},
    {kReminder, "reminder", kFewestMinutes, kMostMinutes, kNeedMinutes, &TDialogFields::ReminderOn,
     &TDialogFields::Reminder, &TFieldErrors::Reminder, &TSettings::ReminderMinutes, nullptr},
    {kKeepDays, "keepDays", kFewestKeepDays, kMostKeepDays, kNeedKeepDays, nullptr,
     &TDialogFields::KeepDays, &TFieldErrors::KeepDays, nullptr, &TSettings::KeepDays},
};
inline constexpr std::size_t kNumberRowCount = std::size(kNumberRows);
static_assert(kNumberRows[kReminderRow].Optional == &TSettings::ReminderMinutes);
static_assert(kNumberRows[kKeepDaysRow].Number == &TSettings::KeepDays);
static_assert(kKeepDaysRow + 1 == kNumberRowCount);

// The check boxes below them, top to bottom.
struct TCheckRowDescription {
  const char* Text;
  const char* Name;
  bool TDialogFields::*On;
  bool TSettings::*Setting;
};
inline constexpr TCheckRowDescription kCheckRows[] = {
    {kTrayIcon, "trayIcon", &TDialogFields::TrayIcon, &TSettings::TrayIcon},
    {kMinimizeToTray, "minimizeToTray", &TDialogFields::MinimizeToTray, &TSettings::MinimizeToTray},
    {kAutostart, "autostart", &TDialogFields::Autostart, &TSettings::Autostart},
    {kStartMinimized, "startMinimized", &TDialogFields::StartMinimized, &TSettings::StartMinimized},
};
inline constexpr std::size_t kCheckRowCount = std::size(kCheckRows);

// What OK gives: the new settings, or the errors and no settings at all.
struct TDialogResult {
  std::optional<TSettings> Settings;
  TFieldErrors Errors;
};

// Minimising to the icon needs the icon: the option waits for it.
inline bool MinimizeToTrayEnabled(const TDialogFields& fields) { return fields.TrayIcon; }

// The MQTT group's fields are in use only while publishing is on.
inline bool MqttFieldsEnabled(const TDialogFields& fields) { return fields.MqttEnabled; }

// TLS to the broker is offered on Linux only; Windows publishes over plain
// TCP, and its dialog has no such box.
#ifdef _WIN32
inline constexpr bool kMqttTlsOffered = false;
#else
inline constexpr bool kMqttTlsOffered = true;
#endif

// What the dialog shows that is not a setting, given by whoever opens it.
struct TDialogContext {
  // This computer's name, for the sensor's default name.
  std::string ComputerName;
  // Where the MQTT password will be kept, said on a line of its own.
  TPasswordPlace PasswordPlace = TPasswordPlace::kPrivateFile;
  // The MQTT status line's text ("MQTT: подключено", or the last error),
  // asked again every kMqttStatusRefreshMs while the dialog is open; none:
  // the line stays empty.
  std::function<std::string()> MqttStatus;
};
inline constexpr int kMqttStatusRefreshMs = 500;

// This system's context: its computer's name and where its store keeps a
// password (SystemPasswordPlace), no MQTT status.
TDialogContext SystemDialogContext();

// The line saying where the password is kept.
const char* PasswordPlaceText(TPasswordPlace place);

// The fields showing `settings`; an unset sensor name shows its default
// for `computerName`.
TDialogFields FieldsFor(const TSettings& settings, const std::string& computerName = {});

// Checks the fields.  A number field counts only while its box is on; the
// settings not in the dialog (the port, the MQTT device id) come from
// `current`.  While publishing is on, the MQTT server must be named, its
// port be 1..65535 and the prefix a valid one; while it is off, what is
// valid of the MQTT fields is kept and the rest stays as in `current`.  A
// sensor name left empty or as its default for `computerName` stays unset
// (the default follows the port).
TDialogResult CheckFields(const TDialogFields& fields, const TSettings& current,
                          const std::string& computerName = {});

}  // namespace btthermo::settings
