#include "local_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace btthermo::history {

namespace {

using std::chrono::seconds;

// The broken-down local time of t, and its offset from UTC in seconds.
// Falls back to UTC where the C library cannot convert t.
std::tm BreakDown(std::int64_t t, int& offset) {
  std::tm tm{};
  offset = 0;
#ifdef _WIN32
  const __time64_t t64 = t;
  if (_localtime64_s(&tm, &t64) == 0) {
    std::tm copy = tm;  // _mkgmtime64 normalises what it is given
    const __time64_t asUtc = _mkgmtime64(&copy);
    if (asUtc != -1) offset = static_cast<int>(asUtc - t64);
    return tm;
  }
  _gmtime64_s(&tm, &t64);
#else
  const std::time_t tt = static_cast<std::time_t>(t);
  if (localtime_r(&tt, &tm) != nullptr) {
    offset = static_cast<int>(tm.tm_gmtoff);
    return tm;
  }
  gmtime_r(&tt, &tm);
#endif
  return tm;
}

// Reads exactly `digits` decimal digits at text[at...].
std::optional<int> Digits(std::string_view text, std::size_t at, int digits) {
  if (at + static_cast<std::size_t>(digits) > text.size()) return std::nullopt;
  int value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[at + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

TLocalTime LocalTime(TTime time) {
  const std::int64_t t = std::chrono::floor<seconds>(time.time_since_epoch()).count();
  TLocalTime local;
  const std::tm tm = BreakDown(t, local.UtcOffsetSeconds);
  local.Year = tm.tm_year + 1900;
  local.Month = tm.tm_mon + 1;
  local.Day = tm.tm_mday;
  local.Hour = tm.tm_hour;
  local.Minute = tm.tm_min;
  local.Second = tm.tm_sec;
  return local;
}

std::string IsoLocalTime(TTime time) {
  const TLocalTime l = LocalTime(time);
  const int offset = l.UtcOffsetSeconds < 0 ? -l.UtcOffsetSeconds : l.UtcOffsetSeconds;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", l.Year, l.Month,
                l.Day, l.Hour, l.Minute, l.Second, l.UtcOffsetSeconds < 0 ? '-' : '+',
                offset / 3600, offset % 3600 / 60);
  return text;
}

std::optional<TTime> ParseIsoTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS then Z or +HH:MM / -HH:MM
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2),
             hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text.size() < 20 ||
      text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;

  int offset = 0;
  if (text.substr(19) != "Z") {
    const auto offsetHours = Digits(text, 20, 2), offsetMinutes = Digits(text, 23, 2);
    if (text.size() != 25 || (text[19] != '+' && text[19] != '-') || text[22] != ':' ||
        !offsetHours || !offsetMinutes || *offsetMinutes > 59) {
      return std::nullopt;
    }
    offset = (*offsetHours * 3600 + *offsetMinutes * 60) * (text[19] == '-' ? -1 : 1);
    if (*offsetHours * 60 + *offsetMinutes > 24 * 60) return std::nullopt;
  }
  // In seconds, which hold any four-digit year; only then in TTime's
  // nanoseconds, once it is known to fit.
  const std::chrono::sys_seconds utc = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                                       std::chrono::minutes(*minute) + seconds(*second) -
                                       seconds(offset);
  if (utc < kEarliestTime || utc >= kLatestTime) return std::nullopt;
  return TTime(std::chrono::duration_cast<TClock::duration>(utc.time_since_epoch()));
}

std::string ClockText(TTime time, bool withSeconds) {
  const TLocalTime l = LocalTime(time);
  char text[16];
  if (withSeconds) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", l.Hour, l.Minute, l.Second);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", l.Hour, l.Minute);
  }
  return text;
}

std::string DateText(TTime time) {
  const TLocalTime l = LocalTime(time);
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d", l.Day, l.Month);
  return text;
}

std::string DateText(TTime time, TTime now) {
  const TLocalTime l = LocalTime(time);
  if (l.Year == LocalTime(now).Year) return DateText(time);
  char text[24];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", l.Day, l.Month, l.Year);
  return text;
}

}  // namespace btthermo::history
