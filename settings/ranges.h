// The ranges of the numbers the settings hold, in one place: the settings'
// checks, the stores, the dialog, the alarm monitor and the store of
// readings all take them from here.  Depends on nothing, so that any module may include it.
#pragma once

namespace btthermo::settings {

// Alarm limits, whole degrees Celsius.
inline constexpr int kLowestDegrees = 0;
inline constexpr int kHighestDegrees = 255;
// Times in minutes: the silence before its alarm, the reminder's interval
// (a day at most).
inline constexpr int kFewestMinutes = 1;
inline constexpr int kMostMinutes = 1440;
// The days every reading is kept on disk (the store's TStoreOptions).
inline constexpr int kFewestKeepDays = 1;
inline constexpr int kMostKeepDays = 366;
inline constexpr int kDefaultKeepDays = 31;

}  // namespace btthermo::settings
