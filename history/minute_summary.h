// Readings summarised per minute, for spans too long to draw every reading:
// the lowest, highest and mean value and how many readings arrived in the
// minute.  Stored one file per local month, UTF-8 CSV:
//     minute,min,max,mean,count
//     2026-12-15T14:03:00+03:00,22,24,23.4,60
// The minute is the local ISO 8601 time of its start (as in csv.h); the
// mean has one decimal and a '.' whatever the locale.  A row counts at
// most kMostInARow readings: a minute that had more (readings faster than
// one a second) is written as several rows, which read back as one.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "readings.h"

namespace btthermo::history {

inline constexpr const char* kSummaryHeader = "minute,min,max,mean,count";

// The most readings one summary row counts: a minute holds 60 at one a
// second; twice that leaves room for a wall clock set back within the
// minute.  A row counting more was not written by this program.
inline constexpr int kMostInARow = 120;

// The minute (or the bucket of several) that holds a wall time.  Minutes
// are the same by UTC and by local time: every zone's offset is whole
// minutes.
TTime MinuteStart(TTime time, std::chrono::minutes bucket = std::chrono::minutes(1));

struct TMinuteSummary {
  TTime Minute;  // the start of the minute (or of a longer bucket)
  int Min = 0, Max = 0;
  int MeanTenths = 0;  // the mean in tenths of a degree, rounded
  // How many readings: 64 bits, so that no sum of them (minutes merged,
  // hours, the buckets of a long span) can wrap.
  std::int64_t Count = 0;

  double Mean() const { return MeanTenths / 10.0; }
  friend bool operator==(const TMinuteSummary&, const TMinuteSummary&) = default;
};

// Summarises the readings of one minute as they arrive.
class TMinuteAccumulator {
 public:
  explicit TMinuteAccumulator(TTime minute) : minute_(minute) {}
  TTime Minute() const { return minute_; }
  int Count() const { return count_; }
  void Add(int celsius);
  TMinuteSummary Summary() const;

 private:
  TTime minute_;
  int min_ = 0, max_ = 0, count_ = 0;
  std::int64_t sum_ = 0;
};

// One line of a summary file, with its "\n".
std::string SummaryRow(const TMinuteSummary& summary);
// The lines a summary is written as: one, or for a count above kMostInARow
// as many as it takes, each counting at most kMostInARow, with the same
// minimum, maximum and mean (they merge back into the summary).
std::string SummaryRows(const TMinuteSummary& summary);
// A line (without its line end) read back; nothing when malformed or out
// of what the program writes: a time outside ParseIsoTime's, a maximum
// above 255, a minimum above the maximum, a mean outside them, a count of
// 0 or above kMostInARow.
std::optional<TMinuteSummary> ParseSummaryRow(std::string_view line);

// The summaries of a summary file's text and how many malformed rows were
// skipped; nothing when its first line is not kSummaryHeader.
struct TSummaryRows {
  std::vector<TMinuteSummary> Summaries;
  std::size_t Skipped = 0;
};
std::optional<TSummaryRows> ParseSummaries(std::string_view text);

// The two summaries of one minute (a minute continued after a restart)
// as one.
TMinuteSummary Merge(const TMinuteSummary& a, const TMinuteSummary& b);

// Puts a summary into a list (a vector or a deque) sorted by minute,
// merging it with the one of its minute there.  Cheap when it is the
// latest, as it normally is.
template <typename TSorted>
void Insert(TSorted& sorted, const TMinuteSummary& summary) {
  if (sorted.empty() || sorted.back().Minute < summary.Minute) {
    sorted.push_back(summary);
    return;
  }
  const auto at =
      std::lower_bound(sorted.begin(), sorted.end(), summary.Minute,
                       [](const TMinuteSummary& s, TTime minute) { return s.Minute < minute; });
  if (at != sorted.end() && at->Minute == summary.Minute) {
    *at = Merge(*at, summary);
  } else {
    sorted.insert(at, summary);
  }
}

// The summaries of consecutive minutes (first..last, sorted) merged into
// buckets of bucket minutes (aligned to multiples of bucket since the
// epoch), for a chart that has fewer pixels than minutes.  A bucket with no
// minute in it is left out: a gap stays a gap.
template <typename TIterator>
std::vector<TMinuteSummary> Coarsen(TIterator first, TIterator last, std::chrono::minutes bucket) {
  std::vector<TMinuteSummary> buckets;
  TTime end{};              // of the bucket under way
  std::int64_t tenths = 0;  // its mean in tenths times its count
  const auto close = [&] {
    if (buckets.empty()) return;
    TMinuteSummary& b = buckets.back();
    b.MeanTenths = static_cast<int>((tenths * 2 + b.Count) / (b.Count * 2));
  };
  for (; first != last; ++first) {
    const TMinuteSummary& s = *first;
    if (buckets.empty() || s.Minute >= end) {
      close();
      const TTime start = MinuteStart(s.Minute, bucket);
      // (The last bucket a clock can hold ends with it.)
      end = start < TTime::max() - bucket ? start + bucket : TTime::max();
      buckets.push_back({start, s.Min, s.Max, 0, s.Count});
      tenths = s.MeanTenths * s.Count;
      continue;
    }
    TMinuteSummary& b = buckets.back();
    b.Min = std::min(b.Min, s.Min);
    b.Max = std::max(b.Max, s.Max);
    b.Count += s.Count;
    tenths += s.MeanTenths * s.Count;
  }
  close();
  return buckets;
}

// What a span drawn from summaries shows: its buckets (Coarsen), and the
// minutes that hold its lowest and its highest value (the earliest of
// equals: the minute, not the bucket, so the window can say when).
struct TSummarySpan {
  std::vector<TMinuteSummary> Buckets;
  std::optional<TMinuteSummary> Lowest, Highest;
  std::optional<TTime> First;  // the first minute
};

// The span of the minute summaries first..last (sorted by minute).
template <typename TIterator>
TSummarySpan SummarizeSpan(TIterator first, TIterator last, std::chrono::minutes bucket) {
  TSummarySpan span;
  if (first != last) span.First = first->Minute;
  for (TIterator at = first; at != last; ++at) {
    if (!span.Lowest || at->Min < span.Lowest->Min) span.Lowest = *at;
    if (!span.Highest || at->Max > span.Highest->Max) span.Highest = *at;
  }
  span.Buckets = Coarsen(first, last, bucket);
  return span;
}

// The readings of a list summarised per minute, in the order of their
// minutes.
std::vector<TMinuteSummary> SummarizeMinutes(const std::vector<TReading>& readings);

}  // namespace btthermo::history
