// Settings for the stores' round trips on both systems: every field away
// from its default, each number at an end of its range, texts with what a
// line of the file must escape.
#pragma once

#include <optional>
#include <string>

#include "settings/settings.h"

namespace btthermo::settings::cases {

inline TSettings Everything() {
  TSettings s;
  s.Port = "COM10";
  s.UpperLimit = 255;
  s.LowerLimit = 0;
  s.SilenceMinutes = 1440;
  s.ReminderMinutes = 1440;
  s.KeepDays = 366;
  s.TrayIcon = true;
  s.MinimizeToTray = true;
  s.Autostart = true;
  s.StartMinimized = true;
  s.MqttEnabled = true;
  s.MqttHost = "broker.home.arpa";
  s.MqttPort = 65535;
  s.MqttUser = "датчик\\кухня";
  s.MqttPassword = " пароль=с\\ \r\nпереводом ";
  s.MqttSensorName = "Кухня = тепло";
  s.MqttPrefix = "home/assistant";
  s.MqttTls = true;
  s.MqttDeviceId = "btthermo_kitchen_pc_com10";
  s.BluetoothPorts = "COM3=98:D3:31:F5:12:34;COM12=00:11:22:33:44:55";
  return s;
}

// Everything() as typed with blanks (`before`, `after`) around each text
// that is kept trimmed: KeepTrimmed gives Everything() back.  The user's
// name and the password keep theirs.
inline TSettings WithBlanks(const std::string& before, const std::string& after) {
  TSettings s = Everything();
  for (std::string* text : {&s.Port, &s.MqttHost, &s.MqttSensorName, &s.MqttPrefix, &s.MqttDeviceId,
                            &s.BluetoothPorts}) {
    *text = before + *text + after;
  }
  return s;
}

// The blanks a field may carry: spaces, tabs, on either side or both.
struct TBlanks {
  const char* before;
  const char* after;
};
// The reminder's row of the dialog as the user leaves it, and what OK
// gives: the minutes kept (none: no reminder), or the reason beside the row
// and nothing kept.  In order: each case starts from what the one before
// kept.
struct TReminderInput {
  bool on;
  const char* text;
  std::optional<int> minutes;
  const char* reason;  // empty: accepted
};
inline const TReminderInput kReminderInputs[] = {
    {true, "15", 15, ""},
    {true, " 1440 ", 1440, ""},
    {true, "1", 1, ""},
    {true, "0", std::nullopt, "Введите целое число от 1 до 1440"},
    {true, "1441", std::nullopt, "Введите целое число от 1 до 1440"},
    {true, "", std::nullopt, "Введите целое число от 1 до 1440"},
    {true, "пять", std::nullopt, "Введите целое число от 1 до 1440"},
    // Off: whatever the field holds counts for nothing.
    {false, "abc", std::nullopt, ""},
    {false, "", std::nullopt, ""},
};

inline constexpr TBlanks kBlanks[] = {{" ", ""}, {"", " "}, {"  ", "   "}, {"\t", " \t"}};

}  // namespace btthermo::settings::cases
