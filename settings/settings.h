// What the program keeps between runs: the port last picked and the choices
// of the settings dialog.  Free of any GUI toolkit; the stores (a file on
// Linux, the registry on Windows) are platform twins, settings_store_*.cpp.
#pragma once

#include <optional>
#include <string>

#include "history/file.h"
#include "history/history_view.h"
#include "history/reading_store.h"

namespace btthermo::settings {

// Ranges of the numbers.
inline constexpr int kLowestDegrees = 0;
inline constexpr int kHighestDegrees = 255;
inline constexpr int kFewestMinutes = 1;
inline constexpr int kMostMinutes = 1440;
// The days every reading is kept: the store's own range and default.
inline constexpr int kFewestKeepDays = history::TStoreOptions::kMinKeepDays;
inline constexpr int kMostKeepDays = history::TStoreOptions::kMaxKeepDays;
inline constexpr int kDefaultKeepDays = history::TStoreOptions::kDefaultKeepDays;

struct TSettings {
  // The selector's text when a port was last picked ("COM3", or what was
  // typed); empty: none, the window starts with nothing picked.
  std::string Port;
  // Alarm limits, whole degrees Celsius; the upper above the lower.
  std::optional<int> UpperLimit, LowerLimit;
  // An alarm when no reading came for this many minutes.
  std::optional<int> SilenceMinutes;
  // Every reading is kept on disk for this many days (summaries for ever).
  int KeepDays = kDefaultKeepDays;
  bool TrayIcon = false;
  bool MinimizeToTray = false;
  bool Autostart = false;
  bool StartMinimized = false;

  friend bool operator==(const TSettings&, const TSettings&) = default;
};

// ---- The settings file (Linux) ----
//
// UTF-8 text, one "key=value" a line: port, upper_limit, lower_limit,
// silence_minutes (a whole number, or empty for none), keep_days (a whole
// number), tray_icon,
// minimize_to_tray, autostart, start_minimized (1 or 0).  Lines starting
// with '#' and unknown keys are ignored.  A key that is missing, or whose
// value is malformed or out of range, takes its default; so do both limits
// when the upper is not above the lower.
TSettings ParseSettings(const std::string& text);
std::string FormatSettings(const TSettings& settings);

// A whole number from text (blanks around it allowed) within [lowest,
// highest]; nothing otherwise.
std::optional<int> ParseWholeNumber(const std::string& text, int lowest, int highest);

// The settings as kept: each number in range (a limit or the silence out of
// range: none; the kept days: the default), and the limits only when the
// upper is above the lower (otherwise neither).
void KeepValid(TSettings& settings);

// ---- Where they are kept ----

class TSettingsStore {
 public:
  virtual ~TSettingsStore() = default;
  // What is kept; defaults for whatever is missing or unreadable.
  virtual TSettings Load() const = 0;
  // Keeps all of settings; the system's error text when it could not.
  virtual history::TError Save(const TSettings& settings) = 0;
};

// The system's store.  Linux: the file `where`, replaced in one step
// (a temporary file beside it, flushed, renamed over it), its folder made
// when missing.  Windows: the registry key `where` under
// HKEY_CURRENT_USER, with REG_SZ "Port" and REG_DWORD values
// "UpperLimit", "LowerLimit", "SilenceMinutes" (absent: none), "KeepDays"
// (absent, another type or out of range: the default), "TrayIcon",
// "MinimizeToTray", "Autostart", "StartMinimized".
class TSystemSettingsStore final : public TSettingsStore {
 public:
  explicit TSystemSettingsStore(std::string where = DefaultLocation());
  TSettings Load() const override;
  history::TError Save(const TSettings& settings) override;

  const std::string& Where() const { return where_; }

  // Linux: $XDG_CONFIG_HOME/btthermo/settings.ini (XDG_CONFIG_HOME defaults
  // to ~/.config).  Windows: "Software\btthermo".
  static std::string DefaultLocation();

 private:
  std::string where_;
};

// The error box of a setting that could not be saved.
history::TMessage SaveErrorMessage(const std::string& systemError);

}  // namespace btthermo::settings
