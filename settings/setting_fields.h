// Every setting TSettings holds, described once: the file's parsing and
// writing, the registry's reading and writing, KeepValid and operator<< are
// all made from this list.  A new setting is its TSettings member and one
// line here; one the dialog shows adds its fields and its row to
// settings_dialog.h (kNumberRows), and its text to texts.h.
#pragma once

namespace btthermo::settings {

// How a setting is kept.
//  kPortName     text on a line of its own, line ends dropped, no blanks around
//  kWord         escaped text without blanks around it (a host, a prefix, an id)
//  kTrimmedText  escaped text, blanks around it dropped when kept
//  kText         escaped text kept as typed, blanks and all
//  kSecret       the MQTT password: the Secret Service, the file or DPAPI
//  kFlag         1 or 0
//  kNumber       a whole number in [lowest, highest]; otherwise the default
//  kOptional     a whole number in [lowest, highest]; empty or otherwise: none
enum class TSettingKind {
  kPortName,
  kWord,
  kTrimmedText,
  kText,
  kSecret,
  kFlag,
  kNumber,
  kOptional
};

// X(Member, Kind, Key, OldRegistryName, Lowest, Highest): the TSettings
// member (its default is the member's own), the file's key, which is also
// its registry value's name, the name the registry kept it under before
// (nullptr: none; read when the key's is missing, removed on saving), and
// a number's range (0, 0 for the others).  In the order the file lists them.
// The registry's names ignore case: "port" and "autostart" are the values
// once named "Port" and "Autostart", and have no old name to move from.
#define BTTHERMO_SETTING_FIELDS(X)                                                                 \
  X(Port, kPortName, "port", nullptr, 0, 0)                                                        \
  X(UpperLimit, kOptional, "upper_limit", L"UpperLimit", kLowestDegrees, kHighestDegrees)          \
  X(LowerLimit, kOptional, "lower_limit", L"LowerLimit", kLowestDegrees, kHighestDegrees)          \
  X(SilenceMinutes, kOptional, "silence_minutes", L"SilenceMinutes", kFewestMinutes, kMostMinutes) \
  X(ReminderMinutes, kOptional, "reminder_minutes", nullptr, kFewestMinutes, kMostMinutes)         \
  X(KeepDays, kNumber, "keep_days", L"KeepDays", kFewestKeepDays, kMostKeepDays)                   \
  X(TrayIcon, kFlag, "tray_icon", L"TrayIcon", 0, 0)                                               \
  X(MinimizeToTray, kFlag, "minimize_to_tray", L"MinimizeToTray", 0, 0)                            \
  X(Autostart, kFlag, "autostart", nullptr, 0, 0)                                                  \
  X(StartMinimized, kFlag, "start_minimized", L"StartMinimized", 0, 0)                             \
  X(MqttEnabled, kFlag, "mqtt_enabled", nullptr, 0, 0)                                             \
  X(MqttHost, kWord, "mqtt_host", nullptr, 0, 0)                                                   \
  X(MqttPort, kNumber, "mqtt_port", nullptr, kLowestMqttPort, kHighestMqttPort)                    \
  X(MqttUser, kText, "mqtt_user", nullptr, 0, 0)                                                   \
  X(MqttPassword, kSecret, "mqtt_password", nullptr, 0, 0)                                         \
  X(MqttSensorName, kTrimmedText, "mqtt_sensor_name", nullptr, 0, 0)                               \
  X(MqttPrefix, kWord, "mqtt_prefix", nullptr, 0, 0)                                               \
  X(MqttTls, kFlag, "mqtt_tls", nullptr, 0, 0)                                                     \
  X(MqttDeviceId, kWord, "mqtt_device_id", nullptr, 0, 0)                                          \
  X(BluetoothPorts, kWord, "bluetooth_ports", nullptr, 0, 0)

}  // namespace btthermo::settings
