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
inline constexpr const char* kSpanDay = "Сутки";
inline constexpr const char* kSpanWeek = "Неделя";
inline constexpr const char* kSpanMonth = "Месяц";
inline constexpr const char* kSpanYear = "Год";
inline constexpr const char* kSpanAll = "Всё время";
inline constexpr const char* kNow = "Сейчас";
inline constexpr const char* kMinimum = "Минимум";
inline constexpr const char* kMaximum = "Максимум";
inline constexpr const char* kSaveCsv = "Сохранить CSV…";
// Under the chart while the export writes: the rows written so far follow.
inline constexpr const char* kExportProgress = "Сохранение… строк: ";

// The modal error box of a file that could not be written (the text is
// the system's error text).  An exception's box is base/texts.h's.
inline constexpr const char* kFileErrorTitle = "Ошибка записи файла";

// The suggested file of the save dialogs: kFilePrefix, the local date
// "YYYY-MM-DD", kFileSuffix.
inline constexpr const char* kFilePrefix = "btthermo-";
inline constexpr const char* kFileSuffix = ".csv";

// The store of readings kept on disk: the caption of its write failure
// (the system's error text follows it, in the line under the chart and in
// the error box's text), and the note on a file in it that it did not make
// (the path follows), which it leaves alone.
inline constexpr const char* kStoreNotWritten = "Показания не сохраняются на диск";
// Another copy of the program holds the port's store (the text after
// kStoreNotWritten, where a failure to write gives the system's text).
inline constexpr const char* kStoreOpenElsewhere = "хранилище открыто другой копией программы";
// The title of the store's error box: the program's name, short enough for
// any box to show whole (the message is all in the box's text).
inline constexpr const char* kStoreErrorTitle = "btthermo";
inline constexpr const char* kStoreForeignFile = "Пропущен файл, не похожий на файл показаний: ";

// The unit of the chart's value axis.
inline constexpr const char* kCelsiusUnit = "°C";

}  // namespace btthermo::history
