// What the program keeps between runs: the port last picked and the choices
// of the settings dialog.  Free of any GUI toolkit; the stores (a file on
// Linux, the registry on Windows) are platform twins, settings_store_*.cpp.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/message.h"
#include "mqtt/topics.h"
#include "settings/ranges.h"

namespace btthermo::settings {

// Ranges of the numbers: the limits', the minutes' and the kept days' in
// ranges.h.
// The MQTT broker's port.
inline constexpr int kLowestMqttPort = 1;
inline constexpr int kHighestMqttPort = 65535;
inline constexpr int kDefaultMqttPort = 1883;
// The first level of Home Assistant's discovery topics.
inline constexpr const char* kDefaultMqttPrefix = mqtt::kDefaultDiscoveryPrefix;

struct TSettings {
  // The selector's text when a port was last picked ("COM3", or what was
  // typed); empty: none, the window starts with nothing picked.
  std::string Port;
  // Alarm limits, whole degrees Celsius; the upper above the lower.
  std::optional<int> UpperLimit, LowerLimit;
  // An alarm when no reading came for this many minutes.
  std::optional<int> SilenceMinutes;
  // While an alarm holds, its notification is shown again every this many
  // minutes; none: once.
  std::optional<int> ReminderMinutes;
  // Every reading is kept on disk for this many days (summaries for ever).
  int KeepDays = kDefaultKeepDays;
  bool TrayIcon = false;
  bool MinimizeToTray = false;
  bool Autostart = false;
  bool StartMinimized = false;

  // Publishing the readings over MQTT, for Home Assistant's discovery.
  bool MqttEnabled = false;
  // The broker: a host name or address, and its port.
  std::string MqttHost;
  int MqttPort = kDefaultMqttPort;
  // The broker's user and password; both empty: no login.  The password
  // is held here in memory only: each store keeps it protected (the
  // Secret Service or a file only its owner can read on Linux, DPAPI on
  // Windows), and operator<< never prints it.
  std::string MqttUser;
  std::string MqttPassword;
  // The sensor's name in Home Assistant; empty: SensorName's default.
  std::string MqttSensorName;
  // The discovery topics' prefix (mqtt::UsablePrefix).
  std::string MqttPrefix = kDefaultMqttPrefix;
  // TLS to the broker (Linux only: Windows connects over plain TCP).
  bool MqttTls = false;
  // The device's identity in Home Assistant, made once from the computer's
  // name and the port and kept from then on; empty: not made yet.  Opaque
  // here: whoever publishes makes and sets it.
  std::string MqttDeviceId;

  // COM names that lead to paired Bluetooth sensors, in
  // bluetooth::ParseAssignments's form ("COM3=98:D3:31:F5:12:34;…");
  // empty: none.  Linux only: Windows gives such sensors COM ports itself.
  std::string BluetoothPorts;

  friend bool operator==(const TSettings&, const TSettings&) = default;
};

// For test and debug output: every field, the password only as whether
// there is one.
std::ostream& operator<<(std::ostream& out, const TSettings& settings);

// ---- MQTT ----

// This computer's name (Linux: gethostname; Windows: its DNS host name,
// GetComputerNameExW); "localhost" when the system gives none.
std::string ComputerName();

// The name set in `settings`, or the default for its port
// (mqtt::DefaultSensorName).
std::string SensorName(const TSettings& settings, const std::string& computerName);

// Where the stores keep the MQTT password.
enum class TPasswordPlace {
  kSecretService,  // Linux: the desktop's keyring
  kPrivateFile,    // Linux without one: the settings file, readable by its owner only
  kDpapi,          // Windows: encrypted for the user (CryptProtectData) in the registry
};

// Where TSystemSettingsStore keeps a password now.  Linux: asks the
// session bus, within a short time, whether a Secret Service answers there.
TPasswordPlace SystemPasswordPlace();

// ---- The settings file (Linux) ----
//
// UTF-8 text, one "key=value" a line: port, upper_limit, lower_limit,
// silence_minutes, reminder_minutes (a whole number, or empty for none),
// keep_days (a whole number), tray_icon,
// minimize_to_tray, autostart, start_minimized (1 or 0); mqtt_enabled,
// mqtt_tls (1 or 0), mqtt_port (a whole number), mqtt_host, mqtt_user,
// mqtt_sensor_name, mqtt_prefix, mqtt_device_id, bluetooth_ports and
// mqtt_password (text,
// with '\', line feed and carriage return written "\\", "\n", "\r"),
// or instead of mqtt_password mqtt_password_keyring=1 when the password is
// kept in the Secret Service.  The port (its carriage returns dropped),
// mqtt_host, mqtt_prefix, mqtt_device_id and bluetooth_ports are taken
// without blanks
// around them, also those an escape gives, so that what is read is what
// writing it back gives.  Lines starting with '#' and unknown keys
// are ignored.  A key that is missing, or whose value is malformed or out
// of range, takes its default; so do both limits when the upper is not
// above the lower.
TSettings ParseSettings(const std::string& text, bool* passwordInKeyring = nullptr);
std::string FormatSettings(const TSettings& settings, bool passwordInKeyring = false);

// A text value as the file writes it, read back: "\\", "\n" and "\r" are
// a backslash, a line feed and a carriage return; any other escaped
// character stands for itself.  Other files in the same syntax (the
// bridge's configuration) read their values with it.
std::string UnescapedValue(std::string_view line);

// A whole number from text (blanks around it allowed) within [lowest,
// highest]; nothing otherwise.
std::optional<int> ParseWholeNumber(const std::string& text, int lowest, int highest);

// The text settings without blanks around them: the port, the MQTT host,
// sensor name, prefix and device id.  The broker's user name and password
// are kept as typed, blanks and all: the broker may count them.  What is
// saved is trimmed first, so that it reads back as it was kept.
void KeepTrimmed(TSettings& settings);

// The settings as kept: the texts trimmed (KeepTrimmed), each number in
// range (a limit, the silence or the reminder out of range: none; the kept
// days and the MQTT port: the default), the limits only when the upper is
// above the lower (otherwise neither), and a valid MQTT prefix (otherwise
// the default).
void KeepValid(TSettings& settings);

// ---- Where they are kept ----

class TSettingsStore {
 public:
  virtual ~TSettingsStore() = default;
  // What is kept; defaults for whatever is missing or unreadable.
  virtual TSettings Load() const = 0;
  // Keeps all of settings; the system's error text when it could not.
  virtual btthermo::TError Save(const TSettings& settings) = 0;
};

// The system's store.  Linux: the file `where`, replaced in one step
// (a temporary file beside it, created readable by its owner only (0600),
// flushed, renamed over it; Load removes the temporary files a save killed
// midway left, history::RemoveStaleTemporaries), its folder made when
// missing; the MQTT
// password goes to the Secret Service when one answers on the session bus
// (schema "io.github.btthermo.Mqtt", attributes settings_file, host, user,
// device_id), otherwise into the file, and a file found holding a password
// with wider permissions is narrowed to 0600.  Windows: the registry key
// `where` under HKEY_CURRENT_USER, each setting under its file key's name
// (setting_fields.h): REG_SZ texts, REG_DWORD numbers and flags (a limit
// or time absent: none; a value absent, of another type or out of range:
// the default), the password as a REG_BINARY "mqtt_password" sealed with
// DPAPI for the current user.  A value an earlier version kept under a
// CamelCase name ("UpperLimit", "KeepDays", ...) is read while the new
// name is missing, and removed on saving.
class TSystemSettingsStore final : public TSettingsStore {
 public:
  explicit TSystemSettingsStore(std::string where = DefaultLocation());
  TSettings Load() const override;
  btthermo::TError Save(const TSettings& settings) override;

  const std::string& Where() const { return where_; }

  // Linux: $XDG_CONFIG_HOME/btthermo/settings.ini (XDG_CONFIG_HOME defaults
  // to ~/.config).  Windows: "Software\btthermo".
  static std::string DefaultLocation();

 private:
  std::string where_;
  // Linux: the password last found in or given to the Secret Service, and
  // what it was filed under, so that a save that leaves it as it was asks
  // nothing of the bus.
  struct TKeptSecret {
    std::string Host, User, DeviceId, Password;
    friend bool operator==(const TKeptSecret&, const TKeptSecret&) = default;
  };
  mutable std::optional<TKeptSecret> keptSecret_;
  // Linux: a password the Secret Service would not take (kept in the file
  // instead until it changes).
  std::optional<TKeptSecret> refusedSecret_;
  // Linux: the Secret Service may hold an item of this file's (the file
  // said so, or this store put it there): cleared when the password goes.
  mutable bool secretMayBeKept_ = true;
  // Linux: the file said the password is in the Secret Service, which did
  // not give it: a save without a password leaves it there.
  mutable bool secretUnread_ = false;
};

// The error box of a setting that could not be saved.
btthermo::TMessage SaveErrorMessage(const std::string& systemError);

}  // namespace btthermo::settings
