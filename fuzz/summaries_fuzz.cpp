// The minute summaries' reader (a month file of the store), and what the
// store makes of them: minutes merged, hours, the buckets of a long span.
// Whatever a file holds, each summary read is one the program could have
// written, no sum of counts wraps, and every mean stays within its bucket's
// minimum and maximum.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "history/csv.h"
#include "history/local_time.h"
#include "history/minute_summary.h"

namespace {

using namespace btthermo::history;

void CheckSummary(const TMinuteSummary& s, std::int64_t mostCount) {
  FUZZ_CHECK(s.Min >= 0 && s.Min <= s.Max && s.Max <= 255);
  FUZZ_CHECK(s.Min * 10 <= s.MeanTenths && s.MeanTenths <= s.Max * 10);
  FUZZ_CHECK(s.Count > 0 && s.Count <= mostCount);
}

// The buckets of a span made from the summaries: each within bounds, and
// together counting every reading once.
template <typename TBuckets>
void CheckBuckets(const TBuckets& buckets, std::chrono::minutes bucket, std::int64_t total,
                  std::int64_t mostCount) {
  std::int64_t counted = 0;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    CheckSummary(buckets[i], mostCount);
    FUZZ_CHECK(MinuteStart(buckets[i].Minute, bucket) == buckets[i].Minute);
    if (i > 0) FUZZ_CHECK(buckets[i - 1].Minute < buckets[i].Minute);
    counted += buckets[i].Count;
  }
  FUZZ_CHECK(counted == total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rows = ParseSummaries(text);
  if (!rows) return 0;

  std::size_t lines = 0;
  ForEachCsvRow(text, kSummaryHeader, [&](std::string_view) { ++lines; });
  FUZZ_CHECK(rows->Skipped <= lines);
  const std::size_t read = lines - rows->Skipped;
  // Rows of one minute merge: a summary counts at most every row's most.
  const std::int64_t mostCount = static_cast<std::int64_t>(read) * kMostInARow;

  std::int64_t total = 0;
  for (std::size_t i = 0; i < rows->Summaries.size(); ++i) {
    const TMinuteSummary& s = rows->Summaries[i];
    CheckSummary(s, mostCount);
    FUZZ_CHECK(MinuteStart(s.Minute) == s.Minute);
    FUZZ_CHECK(s.Minute >= TTime(kEarliestTime.time_since_epoch()) &&
               s.Minute < TTime(kLatestTime.time_since_epoch()));
    if (i > 0) FUZZ_CHECK(rows->Summaries[i - 1].Minute < s.Minute);
    total += s.Count;
  }
  FUZZ_CHECK(rows->Summaries.size() <= read);

  // As the store keeps them (hours) and shows them (buckets of days).
  using std::chrono::minutes;
  const auto& all = rows->Summaries;
  for (const minutes bucket : {minutes(60), minutes(1440), minutes(1440 * 400)}) {
    CheckBuckets(Coarsen(all.begin(), all.end(), bucket), bucket, total, mostCount);
  }
  const TSummarySpan span = SummarizeSpan(all.begin(), all.end(), minutes(1440));
  CheckBuckets(span.Buckets, minutes(1440), total, mostCount);
  FUZZ_CHECK(span.Lowest.has_value() == !all.empty());
  if (span.Lowest) FUZZ_CHECK(span.Lowest->Min <= span.Highest->Max);

  // Written back as the store writes them, they read back the same.
  std::string again = std::string(kSummaryHeader) + "\n";
  for (const TMinuteSummary& s : all) again += SummaryRows(s);
  const auto reread = ParseSummaries(again);
  FUZZ_CHECK(reread && reread->Skipped == 0 && reread->Summaries == all);
  return 0;
}
