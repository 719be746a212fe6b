// The history's texts shown to the user, in UTF-8.  The ellipsis is the one
// character "…" (U+2026).
#pragma once

namespace btthermo::history {

// The main window's context menu (and, on Windows, its system menu).
inline constexpr const char* kMenuHistory = "История…";
inline constexpr const char* kMenuStartLog = "Записывать в файл…";
inline constexpr const char* kMenuStopLog = "Остановить запись";
// The running log refuses a file that is not one (it is left untouched).
inline constexpr const char* kLogNotACsvLog =
    "Файл не похож на журнал температуры (в первой строке нет «time,celsius»): "
    "запись в него не начата";

// The history window.
inline constexpr const char* kHistoryTitle = "История температуры";
inline constexpr const char* kSpanTenMinutes = "10 минут";
inline constexpr const char* kSpanOneHour = "1 час";
inline constexpr const char* kSpanAll = "Всё время";
inline constexpr const char* kNow = "Сейчас";
inline constexpr const char* kMinimum = "Минимум";
inline constexpr const char* kMaximum = "Максимум";
inline constexpr const char* kSaveCsv = "Сохранить CSV…";

// The unit of the chart's value axis.
inline constexpr const char* kCelsiusUnit = "°C";

}  // namespace btthermo::history
