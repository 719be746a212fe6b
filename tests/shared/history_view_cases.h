// One table of what the history window must show, run against both front
// ends (tests/qt/history_window_test.cpp offscreen, and
// tests/wine/win32_history_test.cpp under Wine), each reading back its own
// native controls.  Toolkit-free.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "history/local_time.h"
#include "history/span.h"

namespace btthermo::testing {

using namespace std::chrono_literals;

// A reading so long before the moment the case is run.
struct TAgoReading {
  std::chrono::seconds Ago;
  int Celsius;
};

// A summary line expected: caption, value and, when there is a reading, how
// long before now it came (its time is shown, with the date when not today).
struct TExpectedStat {
  const char* Caption;
  const char* Value;
  std::chrono::seconds Ago{-1};  // -1: no reading, no time
};

struct THistoryViewCase {
  const char* Name;
  std::vector<TAgoReading> Readings;
  history::TSpan Span;
  TExpectedStat Now, Minimum, Maximum;
};

inline const std::vector<THistoryViewCase>& HistoryViewCases() {
  static const std::vector<THistoryViewCase> cases = {
      {"no readings", {}, history::TSpan::OneHour,
       {"Сейчас", "—"}, {"Минимум", "—"}, {"Максимум", "—"}},
      {"three readings in the hour", {{30s, 21}, {20s, 25}, {10s, 19}}, history::TSpan::OneHour,
       {"Сейчас", "19 °C", 10s}, {"Минимум", "19 °C", 10s}, {"Максимум", "25 °C", 20s}},
      {"ten minutes leave the older out", {{1200s, 5}, {60s, 20}, {30s, 30}},
       history::TSpan::TenMinutes,
       {"Сейчас", "30 °C", 30s}, {"Минимум", "20 °C", 60s}, {"Максимум", "30 °C", 30s}},
      {"all time with a reading of two days ago", {{48h, 5}, {50s, 20}, {40s, 20}},
       history::TSpan::All,
       {"Сейчас", "20 °C", 40s}, {"Минимум", "5 °C", 48h}, {"Максимум", "20 °C", 50s}},
      {"a current value outside the span", {{3h, 7}}, history::TSpan::OneHour,
       {"Сейчас", "7 °C", 3h}, {"Минимум", "—"}, {"Максимум", "—"}},
  };
  return cases;
}

// The span choices as radio buttons read: every label, in order.
inline const std::vector<std::string> kExpectedSpanLabels = {"10 минут", "1 час", "Всё время"};
inline std::string ExpectedCheckedLabel(history::TSpan span) {
  return span == history::TSpan::TenMinutes ? "10 минут"
         : span == history::TSpan::OneHour  ? "1 час"
                                            : "Всё время";
}

// The export's save dialog: its caption and the file name it suggests.
inline const std::string kExpectedSaveCaption = "Сохранить CSV";
inline std::string ExpectedFileName(history::TTime now) {
  const history::TLocalTime local = history::LocalTime(now);
  char name[40];
  std::snprintf(name, sizeof name, "btthermo-%04d-%02d-%02d.csv", local.Year, local.Month,
                local.Day);
  return name;
}

// The time a stat shows for a reading `ago` before now: "14:03:27", or
// "14.12 14:03:27" when it came on another day.
inline std::string ExpectedTime(std::chrono::seconds ago, history::TTime now) {
  if (ago.count() < 0) return "";
  const history::TTime at = now - ago;
  const history::TLocalTime a = history::LocalTime(at), n = history::LocalTime(now);
  const bool today = a.Year == n.Year && a.Month == n.Month && a.Day == n.Day;
  return today ? history::ClockText(at) : history::DateText(at) + " " + history::ClockText(at);
}

}  // namespace btthermo::testing
