// Instants as local clock time, in the system's time zone (the TZ variable
// where set).  The C library gives the zone's offset: std::chrono has no
// time zones in the standard libraries this builds with.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "readings.h"

namespace btthermo::history {

// The local date and clock time of an instant, to the whole second (the
// fraction is dropped), with the zone's offset from UTC at that instant.
struct TLocalTime {
  int Year = 1970, Month = 1, Day = 1;
  int Hour = 0, Minute = 0, Second = 0;
  int UtcOffsetSeconds = 0;  // east of Greenwich is positive
};
TLocalTime LocalTime(TTime time);

// ISO 8601 with the UTC offset: "2026-12-15T14:03:27+03:00".
std::string IsoLocalTime(TTime time);
// Reads the form IsoLocalTime writes (a "Z" for UTC is also taken): an
// instant from kEarliestTime up to, not including, kLatestTime (a time
// outside them cannot have been written: one damaged digit put it there),
// with an offset of at most 24 hours.
std::optional<TTime> ParseIsoTime(std::string_view text);

// The instants a file may give.  From 1970, the clock functions' epoch
// (Windows' take nothing before it), to the end of 2261: TTime counts
// nanoseconds in 64 bits, which end in April 2262.
inline constexpr std::chrono::sys_seconds kEarliestTime{
    std::chrono::sys_days(std::chrono::year(1970) / 1 / 1)};
inline constexpr std::chrono::sys_seconds kLatestTime{
    std::chrono::sys_days(std::chrono::year(2262) / 1 / 1)};
// The years of the local dates those instants fall on, in any zone.
inline constexpr int kEarliestLocalYear = 1969, kLatestLocalYear = 2262;

// "14:03:27", or "14:03" without seconds.
std::string ClockText(TTime time, bool withSeconds = true);
// Day and month: "15.12".
std::string DateText(TTime time);
// As seen at now: "15.12" in now's year, with the year in another
// ("15.12.2025"), which day and month alone would pass off as this year's.
std::string DateText(TTime time, TTime now);

}  // namespace btthermo::history
