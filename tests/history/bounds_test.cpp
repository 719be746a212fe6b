// What is read back from disk stays within what the program writes: times
// the clocks handle, values 0..255, a summary's count at most what a minute
// holds and its mean between its minimum and maximum.  A row outside is
// skipped and counted as a malformed one is, and a damaged store folder
// opened by the real store neither crashes it nor shows what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "history/csv.h"
#include "history/local_time.h"
#include "history/minute_summary.h"
#include "history/reading_store.h"
#include "history/store_files.h"
#include "history_fixture.h"

namespace btthermo::history::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr auto kWait = 10s;

std::string Rows(const std::vector<TMinuteSummary>& summaries) {
  std::string text;
  for (const TMinuteSummary& s : summaries) text += SummaryRow(s);
  return text;
}

TEST(StoredTimes, AreBoundToWhatTheClocksHandle) {
  const struct {
    const char* text;
    std::optional<sys_seconds> utc;  // nothing: refused
  } cases[] = {
      {"1970-01-01T00:00:00Z", sys_days(1970y / 1 / 1)},
      {"1969-12-31T19:00:00-05:00", sys_days(1970y / 1 / 1)},  // the epoch west of Greenwich
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"1970-01-01T00:59:59+01:00", std::nullopt},
      {"2261-12-31T23:59:59Z", sys_days(2261y / 12 / 31) + 23h + 59min + 59s},
      {"2262-01-01T00:00:00Z", std::nullopt},
      {"2262-01-01T13:59:59+14:00", sys_days(2261y / 12 / 31) + 23h + 59min + 59s},
      {"2262-01-01T14:00:00+14:00", std::nullopt},
      {"2262-04-11T23:47:16Z", std::nullopt},       // where TTime's nanoseconds end
      {"2926-12-15T14:03:27+03:00", std::nullopt},  // read back as 1757 once
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
      {"1000-01-01T00:00:00Z", std::nullopt},
      {"2026-12-15T14:03:27+24:00", sys_days(2026y / 12 / 14) + 14h + 3min + 27s},
      {"2026-12-15T14:03:27-24:00", sys_days(2026y / 12 / 16) + 14h + 3min + 27s},
      {"2026-12-15T14:03:27+24:01", std::nullopt},
      {"2026-12-15T14:03:27-99:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseIsoTime(c.text);
    ASSERT_EQ(parsed.has_value(), c.utc.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, Utc(*c.utc));
    }
  }
}

// A day file's row whose time is out of bounds is skipped and counted.
TEST(StoredTimes, ADayFileRowOutOfBoundsIsSkipped) {
  const std::string row = "2026-12-15T14:03:27+03:00,23";
  const struct {
    const char* bad;
  } cases[] = {
      {"2926-12-15T14:03:27+03:00,23"},  {"1926-12-15T14:03:27+03:00,23"},
      {"2262-01-01T00:00:00Z,23"},       {"2026-12-15T14:03:27+31:00,23"},
      {"2026-12-15T14:03:27+03:00,256"}, {"2026-12-15T14:03:27+03:00,1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    const auto parsed = ParseCsv("time,celsius\n" + row + "\n" + c.bad + "\n" + row + "\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Skipped, 1u);
    EXPECT_EQ(parsed->Readings, (std::vector<TReading>{{Base(), 23}, {Base(), 23}}));
  }
}

TEST(StoredTimes, FileNamesOutOfBoundsAreNoStoreFiles) {
  const struct {
    const char* name;
    bool day, month;  // a day file's name, a month file's
  } cases[] = {
      {"2026-12-15.csv", true, false},  {"2026-12.csv", false, true},
      {"1969-12-31.csv", true, false},  {"1969-12.csv", false, true},
      {"2262-01-01.csv", true, false},  {"2262-01.csv", false, true},
      {"1968-12-31.csv", false, false}, {"1968-12.csv", false, false},
      {"2263-01-01.csv", false, false}, {"2263-01.csv", false, false},
      {"2926-12-15.csv", false, false}, {"2926-12.csv", false, false},
      {"0000-01-01.csv", false, false}, {"9999-12.csv", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateOfDayFile(c.name).has_value(), c.day) << c.name;
    EXPECT_EQ(DateOfMonthFile(c.name).has_value(), c.month) << c.name;
  }
}

TEST(SummaryBounds, ARowOutOfWhatTheProgramWritesIsSkipped) {
  const TZone zone("MSK-3");
  const char* good = "2026-12-15T14:03:00+03:00,20,22,21.0,2";
  const struct {
    const char* row;
    bool read;
  } cases[] = {
      {"2026-12-15T14:03:00+03:00,20,22,21.0,120", true},  // kMostInARow
      {"2026-12-15T14:03:00+03:00,20,22,21.0,121", false},
      {"2026-12-15T14:03:00+03:00,20,22,21.0,999", false},
      {"2026-12-15T14:03:00+03:00,20,22,21.0,0120", false},  // longer than written
      {"2026-12-15T14:03:00+03:00,20,22,21.0,858993459", false},
      {"2026-12-15T14:03:00+03:00,20,22,21.0,4294967296", false},
      {"2026-12-15T14:03:00+03:00,20,22,20.0,2", true},  // the mean at the minimum
      {"2026-12-15T14:03:00+03:00,20,22,22.0,2", true},  // ... at the maximum
      {"2026-12-15T14:03:00+03:00,20,22,19.9,2", false},
      {"2026-12-15T14:03:00+03:00,20,22,22.1,2", false},
      {"2026-12-15T14:03:00+03:00,20,22,999.9,2", false},
      {"2026-12-15T14:03:00+03:00,0,255,255.0,1", true},
      {"2026-12-15T14:03:00+03:00,0,255,255.1,1", false},
      {"2926-12-15T14:03:00+03:00,20,22,21.0,2", false},
      {"2262-01-01T00:00:00Z,20,22,21.0,2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(ParseSummaryRow(c.row).has_value(), c.read);
    const auto rows =
        ParseSummaries(std::string(kSummaryHeader) + "\n" + good + "\n" + c.row + "\n");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->Skipped, c.read ? 0u : 1u);
    for (const TMinuteSummary& s : rows->Summaries) {
      EXPECT_LE(s.Min * 10, s.MeanTenths);
      EXPECT_LE(s.MeanTenths, s.Max * 10);
    }
  }
}

// A minute that had more readings than a row counts is written as several
// rows, which read back as the minute.
TEST(SummaryBounds, AFullerMinuteIsWrittenAsRowsThatMergeBack) {
  const TZone zone("MSK-3");
  const TTime m0 = MinuteStart(Base());
  const struct {
    std::int64_t count;
    int rows;
  } cases[] = {{1, 1}, {120, 1}, {121, 2}, {250, 3}, {100'000, 834}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const TMinuteSummary summary{m0, 20, 23, 214, c.count};
    const std::string text = SummaryRows(summary);
    const auto rows = ParseSummaries(std::string(kSummaryHeader) + "\n" + text);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->Skipped, 0u);
    EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), c.rows);
    EXPECT_EQ(rows->Summaries, std::vector<TMinuteSummary>{summary});
  }
}

// Counts are summed in 64 bits wherever minutes are put together: merged,
// in hours, in the buckets of a long span.
TEST(SummaryBounds, SumsOfCountsDoNotWrap) {
  const TTime m0 = MinuteStart(Base(), 60min);
  const std::int64_t big = std::int64_t{1} << 31;
  const TMinuteSummary a{m0, 20, 22, 210, big}, b{m0, 20, 22, 220, big};
  const TMinuteSummary merged = Merge(a, b);
  EXPECT_EQ(merged.Count, 2 * big);
  EXPECT_EQ(merged.MeanTenths, 215);

  std::vector<TMinuteSummary> minutes;
  for (int i = 0; i < 4; ++i) minutes.push_back({m0 + i * 1min, 20, 22, 210, big});
  const auto buckets = Coarsen(minutes.begin(), minutes.end(), 60min);
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].Count, 4 * big);
  EXPECT_EQ(buckets[0].MeanTenths, 210);
  const TSummarySpan span = SummarizeSpan(minutes.begin(), minutes.end(), 1440min);
  ASSERT_EQ(span.Buckets.size(), 1u);
  EXPECT_EQ(span.Buckets[0].Count, 4 * big);
}

// The last bucket a clock can hold ends with it: a minute near the end of
// the times a file may give, in buckets of many days.
TEST(SummaryBounds, BucketsAtTheEndOfTheClock) {
  const TTime last = MinuteStart(Utc(kLatestTime) - 1min);
  const std::vector<TMinuteSummary> kept = {{last - 2min, 20, 22, 210, 60},
                                            {last, 24, 24, 240, 30}};
  for (const minutes bucket : {1440min, 100 * 1440min, 400 * 1440min, 100'000 * 1440min}) {
    SCOPED_TRACE(bucket.count());
    const auto buckets = Coarsen(kept.begin(), kept.end(), bucket);
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_EQ(buckets[0].Minute, MinuteStart(last, bucket));
    EXPECT_EQ(buckets[0].Count, 90);
    EXPECT_EQ(buckets[0].MeanTenths, 220);
  }
}

// The summary file that once crashed the program at every start: five rows
// of one minute whose counts add up to 2^32 (an int summing them wrapped to
// 0, which the hours' means were divided by), then a mean above the
// maximum.  The real store, opened on a real folder, skips those rows and
// keeps the rest.
TEST(SummaryBounds, ADamagedSummaryFileIsSkippedByTheStore) {
  const TZone zone("CET-1");
  const TTempDir dir;
  const std::string folder = dir / "COM3";
  fs::create_directories(folder + "/summary");
  std::string text = std::string(kSummaryHeader) + "\n";
  for (int i = 0; i < 4; ++i) text += "2026-12-15T14:03:00+01:00,20,22,21.0,858993459\n";
  text += "2026-12-15T14:03:00+01:00,20,22,21.0,858993460\n";
  text += "2026-12-15T14:04:00+01:00,20,22,25.0,60\n";
  text += "2926-12-15T14:04:00+01:00,20,22,21.0,60\n";
  const std::string good = "2026-12-15T14:05:00+01:00,20,22,21.4,60\n";
  text += good;
  WriteText(folder + "/summary/2026-12.csv", text);
  const auto parsed = ParseSummaries(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Skipped, 7u);

  const TTime m0 = *ParseIsoTime("2026-12-15T14:03:00+01:00");
  TReadingStore store(folder);
  store.Open(m0 + 1h);
  ASSERT_TRUE(store.WaitLoaded(kWait));
  EXPECT_EQ(Rows(store.AllSummaries()), good);
  EXPECT_EQ(Rows(store.AllSummaries(60min)), "2026-12-15T14:00:00+01:00,20,22,21.4,60\n");
  const TSummarySpan span = store.SummarizeSpan(m0 - 400 * 24h, m0 + 1h, 1440min);
  ASSERT_EQ(span.Buckets.size(), 1u);
  EXPECT_EQ(span.Buckets[0].Count, 60);
  EXPECT_EQ(span.Buckets[0].MeanTenths, 214);
  EXPECT_TRUE(store.TakeNotes().empty()) << "the file is the store's own";
  store.Close();
  EXPECT_EQ(ReadText(folder + "/summary/2026-12.csv"), text) << "left as it was";
}

// Readings faster than one a second: the store writes the minute in rows
// of at most kMostInARow, and the next start shows the whole minute.
TEST(SummaryBounds, TheStoreWritesAFullerMinuteInRowsItReadsBack) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string folder = dir / "COM3";
  const TTime m0 = MinuteStart(Base());
  {
    TReadingStore store(folder);
    store.Open(m0);
    for (int i = 0; i < 250; ++i) store.Add({m0 + i * 200ms, i % 2 == 0 ? 20 : 22});
    store.Add({m0 + 1min, 25});
    ASSERT_TRUE(store.WaitWritten(kWait));
    store.Close();
  }
  EXPECT_EQ(ReadText(folder + "/summary/2026-12.csv"),
            std::string(kSummaryHeader) + "\n" +
                "2026-12-15T14:03:00+03:00,20,22,21.0,120\n"
                "2026-12-15T14:03:00+03:00,20,22,21.0,120\n"
                "2026-12-15T14:03:00+03:00,20,22,21.0,10\n"
                "2026-12-15T14:04:00+03:00,25,25,25.0,1\n");
  TReadingStore again(folder);
  again.Open(m0 + 1h);
  ASSERT_TRUE(again.WaitLoaded(kWait));
  EXPECT_EQ(Rows(again.AllSummaries()),
            "2026-12-15T14:03:00+03:00,20,22,21.0,250\n"
            "2026-12-15T14:04:00+03:00,25,25,25.0,1\n");
}

}  // namespace
}  // namespace btthermo::history::testing
