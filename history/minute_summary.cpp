#include "minute_summary.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "csv.h"
#include "local_time.h"

namespace btthermo::history {

namespace {

int RoundedTenths(std::int64_t sum, std::int64_t count) {
  // Half a tenth away from zero; sums are never negative.
  return static_cast<int>((sum * 20 + count) / (count * 2));
}

// A whole number of at most `digits` decimal digits.
std::optional<int> Whole(std::string_view text, std::size_t digits) {
  if (text.empty() || text.size() > digits) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

TTime MinuteStart(TTime time, std::chrono::minutes bucket) {
  const auto since = std::chrono::floor<std::chrono::minutes>(time.time_since_epoch());
  const auto count = bucket.count() > 0 ? bucket.count() : 1;
  auto minutes = since.count();
  minutes -= ((minutes % count) + count) % count;
  return TTime(std::chrono::duration_cast<TClock::duration>(std::chrono::minutes(minutes)));
}

void TMinuteAccumulator::Add(int celsius) {
  min_ = count_ == 0 ? celsius : std::min(min_, celsius);
  max_ = count_ == 0 ? celsius : std::max(max_, celsius);
  sum_ += celsius;
  ++count_;
}

TMinuteSummary TMinuteAccumulator::Summary() const {
  return {minute_, min_, max_, count_ > 0 ? RoundedTenths(sum_, count_) : 0, count_};
}

std::string SummaryRow(const TMinuteSummary& s) {
  char text[64];
  std::snprintf(text, sizeof text, ",%d,%d,%d.%d,", s.Min, s.Max, s.MeanTenths / 10,
                s.MeanTenths % 10);
  return IsoLocalTime(s.Minute) + text + std::to_string(s.Count) + '\n';
}

std::string SummaryRows(const TMinuteSummary& summary) {
  std::string rows;
  TMinuteSummary row = summary;
  for (std::int64_t left = summary.Count; left > 0; left -= row.Count) {
    row.Count = std::min<std::int64_t>(left, kMostInARow);
    rows += SummaryRow(row);
  }
  return rows;
}

std::optional<TMinuteSummary> ParseSummaryRow(std::string_view line) {
  std::string_view fields[5];
  for (std::size_t i = 0; i < 5; ++i) {
    const std::size_t comma = line.find(',');
    if ((comma == std::string_view::npos) != (i == 4)) return std::nullopt;
    fields[i] = line.substr(0, comma);
    line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
  }
  const auto minute = ParseIsoTime(fields[0]);
  const auto min = Whole(fields[1], 3), max = Whole(fields[2], 3), count = Whole(fields[4], 3);
  const std::size_t point = fields[3].find('.');
  const auto whole = Whole(fields[3].substr(0, point), 3);
  const auto tenth = point == std::string_view::npos ? std::optional<int>(0)
                                                     : Whole(fields[3].substr(point + 1), 1);
  if (!minute || !min || !max || !count || !whole || !tenth || *max > 255 || *min > *max ||
      *count == 0 || *count > kMostInARow || MinuteStart(*minute) != *minute) {
    return std::nullopt;
  }
  const int meanTenths = *whole * 10 + *tenth;
  if (meanTenths < *min * 10 || meanTenths > *max * 10) return std::nullopt;
  return TMinuteSummary{*minute, *min, *max, meanTenths, *count};
}

std::optional<TSummaryRows> ParseSummaries(std::string_view text) {
  TSummaryRows rows;
  const bool read = ForEachCsvRow(text, kSummaryHeader, [&](std::string_view line) {
    if (const auto summary = ParseSummaryRow(line)) {
      Insert(rows.Summaries, *summary);
    } else {
      ++rows.Skipped;
    }
  });
  if (!read) return std::nullopt;
  return rows;
}

TMinuteSummary Merge(const TMinuteSummary& a, const TMinuteSummary& b) {
  const std::int64_t count = a.Count + b.Count;
  const std::int64_t tenths = a.MeanTenths * a.Count + b.MeanTenths * b.Count;
  return {std::min(a.Minute, b.Minute), std::min(a.Min, b.Min), std::max(a.Max, b.Max),
          count > 0 ? static_cast<int>((tenths * 2 + count) / (count * 2)) : 0, count};
}

std::vector<TMinuteSummary> SummarizeMinutes(const std::vector<TReading>& readings) {
  std::map<TTime, TMinuteAccumulator> minutes;
  for (const TReading& r : readings) {
    const TTime minute = MinuteStart(r.Time);
    minutes.try_emplace(minute, minute).first->second.Add(r.Celsius);
  }
  std::vector<TMinuteSummary> summaries;
  for (const auto& [minute, accumulator] : minutes) summaries.push_back(accumulator.Summary());
  return summaries;
}

}  // namespace btthermo::history
