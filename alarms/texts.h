// The alarms' texts shown to the user, in UTF-8: the summaries and bodies
// of their desktop notifications.  alarm_monitor.cpp puts the numbers and
// times in; nothing else assembles them.
#pragma once

namespace btthermo::alarms {

// The program's name as the notification service shows it.
inline constexpr const char* kAppName = "btthermo";

// Summaries: the text, then ": 31 °C" (the value that raised the event).
inline constexpr const char* kTooHigh = "Температура выше нормы";
inline constexpr const char* kTooLow = "Температура ниже нормы";
inline constexpr const char* kBackToNormal = "Температура в норме";
// The sensor has sent nothing for the set time, and then again.
inline constexpr const char* kNoData = "Нет данных от датчика";
inline constexpr const char* kDataAgain = "Данные снова поступают";

// Bodies: the limit in question, then " 30 °C".
inline constexpr const char* kUpperLimit = "Верхняя граница";
inline constexpr const char* kLowerLimit = "Нижняя граница";
// The silence's body: then " в 14:03:27", or " 14.12 в 14:03:27" when that
// was not today.
inline constexpr const char* kLastReading = "Последнее показание";
inline constexpr const char* kAt = "в";
// The same before any reading arrived: then " 14:03:27", when the
// monitoring began (with the date when not today).
inline constexpr const char* kNoReadingSince = "Показаний не было с";
// The body when readings resume: then " 27 °C".
inline constexpr const char* kTemperature = "Температура";

inline constexpr const char* kCelsius = "°C";

}  // namespace btthermo::alarms
