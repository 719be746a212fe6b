// The bridge's configuration: /etc/btthermo/bridge.conf by default.  The
// window's settings syntax (settings.cpp: one "key=value" a line, values
// escaped as there, '#' starting a comment line) in sections:
//
//   [mqtt]          host, port (1..65535, 1883), user, tls (1 or 0),
//                   prefix (Home Assistant's discovery prefix), id (the
//                   bridge's id in its topics: a-z, 0-9, _; default: from
//                   the host name), password_file (a full path, readable
//                   by its owner only)
//   [sensor NAME]   one per sensor; NAME is its store's folder under the
//                   state folder and its name in the log.  port (a device
//                   path such as /dev/serial/by-id/..., or a COM name) or
//                   bluetooth (an address), name (its name in Home
//                   Assistant; default NAME), upper_limit, lower_limit,
//                   silence_minutes, reminder_minutes (empty: none),
//                   keep_days, in the window's ranges
//
// Nothing is guessed: an unknown section or key, a key given twice, a bad
// or out-of-range number, a sensor with no port, two sensors on one port,
// a section given twice, a password in the file itself or a password file
// that others may read are each an error at its line.  No toolkit, no
// system calls but reading the files named.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace btthermo::bridge {

inline constexpr const char* kDefaultConfigPath = "/etc/btthermo/bridge.conf";
// The credential's name in $CREDENTIALS_DIRECTORY (systemd's LoadCredential).
inline constexpr const char* kPasswordCredential = "mqtt-password";

struct TMqttConfig {
  std::string Host;  // empty: nothing is published
  int Port = 1883;
  std::string User;
  bool Tls = false;
  std::string Prefix = "homeassistant";
  std::string Id;            // the bridge's id; from the host name when not given
  std::string PasswordFile;  // as given; empty: none
  int PasswordFileLine = 0;
  // Filled by LoadBridgeConfig: the password and where it came from.
  std::string Password;
  std::string PasswordSource;  // the file read; empty: no password
  friend bool operator==(const TMqttConfig&, const TMqttConfig&) = default;
};

struct TSensorConfig {
  std::string Id;         // NAME of [sensor NAME]
  std::string Port;       // a device path or a COM name; empty with Bluetooth
  std::string Bluetooth;  // "AA:BB:CC:DD:EE:FF" upper case; empty with Port
  std::string Name;       // Home Assistant's name; default Id
  std::optional<int> UpperLimit, LowerLimit, SilenceMinutes, ReminderMinutes;
  int KeepDays = 0;  // the window's default unless given
  int Line = 0;      // the section's line, for messages
  // Two configurations that differ only in where their section stands run
  // alike.
  bool SameRun(const TSensorConfig& other) const;
};

struct TBridgeConfig {
  std::string File;  // where it was read from
  TMqttConfig Mqtt;
  std::vector<TSensorConfig> Sensors;
  const TSensorConfig* Sensor(std::string_view id) const;
};

// A configuration read, or the errors that keep it from running: each
// "FILE:LINE: what is wrong" (FILE alone when the file itself is the
// trouble).
struct TConfigResult {
  std::optional<TBridgeConfig> Config;
  std::vector<std::string> Errors;
};

// Reads `text` as the file `file` holds; `hostName` makes the default id.
// Checks everything but the password file.
TConfigResult ParseBridgeConfig(std::string_view text, const std::string& file,
                                const std::string& hostName);

// Reads `file` and the MQTT password: `credentialsDirectory`/mqtt-password
// when it is there (systemd's LoadCredential; empty: none), else
// password_file=, refused when group or others may read it.  One line end
// at the password's end is dropped.
TConfigResult LoadBridgeConfig(const std::string& file, const std::string& hostName,
                               const std::string& credentialsDirectory);

// What --check prints: the bridge and each sensor as they would run, one
// line each, with `stateDir` the folder the stores go under.
std::string DescribeConfig(const TBridgeConfig& config, const std::string& stateDir);

// The sensor's device in Home Assistant: "<bridge id>_<sensor>", folded to
// a-z, 0-9 and "_".
std::string SensorDeviceId(const TMqttConfig& mqtt, const TSensorConfig& sensor);

// "AA:BB:CC:DD:EE:FF" for a Bluetooth address written with either case;
// nothing for anything else.
std::optional<std::string> ParseBluetoothAddress(std::string_view text);

}  // namespace btthermo::bridge
