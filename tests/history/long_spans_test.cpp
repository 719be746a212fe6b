// The spans beyond a day: drawn from the minute summaries as a band from
// the lowest to the highest value with the mean as the line, from the
// store on disk or, without one, from the readings in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "history/chart.h"
#include "history/csv.h"
#include "history/history_view.h"
#include "history/reading_store.h"
#include "history/run_history.h"
#include "history/span.h"
#include "history/texts.h"
#include "history_fixture.h"
#include "store_fixture.h"

namespace btthermo::history::testing {
namespace {

using namespace std::chrono;

TEST(SummaryBucket, GivesAtMostOneBucketPerColumn) {
  const struct {
    seconds range;
    int columns;
    minutes bucket;
  } cases[] = {
      {24h, 2000, 1min},        // a day at 2000 pixels: every minute
      {7 * 24h, 640, 30min},    // 10080 minutes: 15 would give 672
      {30 * 24h, 640, 120min},  // 43200 minutes: 60 would give 720
      {365 * 24h, 640, 1440min}, {365 * 24h, 100, 4 * 1440min},  // beyond the table: whole days
      {30s, 640, 1min},                                          // at least a minute
      {24h, 0, 1440min},                                         // no room: one column
  };
  for (const auto& c : cases) {
    const minutes bucket = SummaryBucket(c.range, c.columns);
    EXPECT_EQ(bucket, c.bucket) << c.range.count() << "s at " << c.columns;
    const auto count = (ceil<minutes>(c.range) + bucket - 1min) / bucket;
    EXPECT_LE(count, std::max(c.columns, 1));
  }
}

TEST(SummaryChart, ABandPerRunOfBucketsAndTheMeanAsItsLine) {
  const TTime from = Utc(sys_days{2026y / 12 / 1} + 0h);
  const TTime to = from + 10min;
  // Minutes 0..2 together, nothing in minute 3 and 4, minute 5 alone.
  const std::vector<TMinuteSummary> buckets = {{from, 20, 24, 220, 60},
                                               {from + 1min, 21, 25, 230, 60},
                                               {from + 2min, 19, 23, 210, 60},
                                               {from + 5min, 10, 30, 200, 60}};
  const TChartLayout layout = LayOutSummaryChart(buckets, 1min, from, to, 640, 360);
  ASSERT_EQ(layout.Bands.size(), 2u) << "the gap breaks the band";
  ASSERT_EQ(layout.Lines.size(), 2u) << "and the line";
  EXPECT_LE(layout.CelsiusLow, 10);
  EXPECT_GE(layout.CelsiusHigh, 30);

  const double minute = layout.Plot.Width / 10.0;
  const auto y = [&](double celsius) {
    return layout.Plot.Bottom() - (celsius - layout.CelsiusLow) * layout.Plot.Height /
                                      (layout.CelsiusHigh - layout.CelsiusLow);
  };
  // The first band: along the highest values left to right, then back
  // along the lowest; each bucket spans its minute.
  const std::vector<TPointF>& band = layout.Bands[0];
  ASSERT_EQ(band.size(), 12u);
  EXPECT_DOUBLE_EQ(band.front().X, layout.Plot.Left);
  EXPECT_DOUBLE_EQ(band.front().Y, y(24));
  EXPECT_NEAR(band[5].X, layout.Plot.Left + 3 * minute, 1e-9);
  EXPECT_DOUBLE_EQ(band[5].Y, y(23));
  EXPECT_NEAR(band[6].X, layout.Plot.Left + 3 * minute, 1e-9);
  EXPECT_DOUBLE_EQ(band[6].Y, y(19));
  EXPECT_DOUBLE_EQ(band.back().Y, y(20));
  // The means through the buckets' middles.
  const std::vector<TPointF>& mean = layout.Lines[0];
  ASSERT_EQ(mean.size(), 3u);
  EXPECT_NEAR(mean[1].X, layout.Plot.Left + 1.5 * minute, 1e-9);
  EXPECT_DOUBLE_EQ(mean[1].Y, y(23.0));
  // A lone bucket: its band and its mean span the minute.
  EXPECT_NEAR(layout.Lines[1].front().X, layout.Plot.Left + 5 * minute, 1e-9);
  EXPECT_NEAR(layout.Lines[1].back().X, layout.Plot.Left + 6 * minute, 1e-9);
  EXPECT_DOUBLE_EQ(layout.Lines[1].front().Y, y(20.0));
}

TEST(SummaryChart, NothingKeptGivesTheAxesAlone) {
  const TTime to = Base();
  const TChartLayout layout = LayOutSummaryChart({}, 1440min, to - 365 * 24h, to, 640, 360);
  EXPECT_TRUE(layout.Bands.empty());
  EXPECT_TRUE(layout.Lines.empty());
  EXPECT_FALSE(layout.TimeTicks.empty());
  EXPECT_EQ(layout.CelsiusLow, 0);
  EXPECT_EQ(layout.CelsiusHigh, 40);
}

// A store as a long run leaves it (the benchmark's generator): a reading a
// second for two days, a summary a minute for forty days, up to an hour
// before now; opened as at a start.
class LongSpans : public ::testing::Test {
 protected:
  void SetUp() override {
    bench::GenerateStore(dir.Path(), end, 48h, 40 * 24h);
    store.Open(now.Wall);
    ASSERT_TRUE(store.WaitLoaded(60s));
    ASSERT_TRUE(store.TakeNotes().empty());
    history.UseStore(&store);
  }
  void TearDown() override { history.UseStore(nullptr); }

  // The lowest and highest values of the summary files' minutes in
  // from..to, read from the files themselves.
  std::pair<int, int> Extremes(TTime from, TTime to) const {
    std::pair<int, int> extremes{1000, -1000};
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "/summary")) {
      std::ifstream in(entry.path());
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      const std::optional<TSummaryRows> rows = ParseSummaries(text);
      if (!rows) continue;
      for (const TMinuteSummary& s : rows->Summaries) {
        if (s.Minute < from || s.Minute > to) continue;
        extremes.first = std::min(extremes.first, s.Min);
        extremes.second = std::max(extremes.second, s.Max);
      }
    }
    return extremes;
  }

  const TInstant now = TInstant::FromWall(floor<minutes>(Base()));
  const TTime end = now.Wall - 1h;
  TTempDir dir;
  TReadingStore store{dir.Path(), {}};
  TRunHistory history;
};

TEST_F(LongSpans, EachSpanDrawsItsKind) {
  for (const TSpan span : kSpans) {
    SCOPED_TRACE(SpanLabel(span));
    const TChartLayout layout = ChartView(history, span, now, 640, 360, {});
    const bool summaries = span == TSpan::kWeek || span == TSpan::kMonth || span == TSpan::kYear ||
                           span == TSpan::kAll;
    EXPECT_EQ(!layout.Bands.empty(), summaries);
    if (span == TSpan::kTenMinutes || span == TSpan::kOneHour) {
      EXPECT_TRUE(layout.Lines.empty()) << "nothing came in the last hour";
      continue;
    }
    EXPECT_FALSE(layout.Lines.empty());
    for (const auto* shapes : {&layout.Bands, &layout.Lines}) {
      for (const auto& shape : *shapes) {
        for (const TPointF& p : shape) {
          EXPECT_GE(p.X, layout.Plot.Left);
          EXPECT_LE(p.X, layout.Plot.Right());
          EXPECT_GE(p.Y, layout.Plot.Top);
          EXPECT_LE(p.Y, layout.Plot.Bottom());
        }
      }
    }
    if (!summaries) continue;
    EXPECT_EQ(layout.Lines.size(), layout.Bands.size());
    const TTimeRange range = ShownRange(history, span, now);
    const auto [low, high] = Extremes(range.From, range.To);
    const TSummaryView summary = SummaryView(history, span, now);
    EXPECT_EQ(summary.Minimum.Value, std::to_string(low) + " °C");
    EXPECT_EQ(summary.Maximum.Value, std::to_string(high) + " °C");
  }
  // "Всё время" reaches back to the first hour kept (beyond a month the
  // store keeps hours, not minutes); "Год" a year.
  EXPECT_EQ(ShownRange(history, TSpan::kAll, now).From, MinuteStart(end - 40 * 24h, 60min));
  EXPECT_EQ(ShownRange(history, TSpan::kYear, now).From, now.Wall - 365 * 24h);
}

TEST_F(LongSpans, TheExportHoldsTheShownSpanFromTheDayFiles) {
  const std::string path = dir.Path() + "/../export.csv";
  TDialogs dialogs;
  dialogs.AskSavePath = [&](const TSaveRequest&) { return std::optional(path); };
  dialogs.ShowError = [](const TMessage& m) { FAIL() << m.Text; };
  ExportSpan(history, TSpan::kDay, now, dialogs);
  ASSERT_TRUE(history.Exporting().Wait(60s));
  const auto outcome = history.Exporting().TakeOutcome();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->Error);
  EXPECT_EQ(outcome->Rows, static_cast<std::size_t>(23 * 3600));
  const auto rows = ReadCsv(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(rows);
  ASSERT_FALSE(rows->Readings.empty());
  EXPECT_EQ(rows->Readings.front().Time, now.Wall - 24h);
  EXPECT_EQ(rows->Readings.back().Time, end - 1s);
  EXPECT_EQ(rows->Readings.size(), static_cast<std::size_t>(23 * 3600));
}

TEST(StoreLine, SaysTheFailureWhileItLasts) {
  TTempDir dir;
  const std::string file = dir.Path() + "/file";
  std::ofstream(file) << "not a folder\n";
  TReadingStore store(file + "/COM3", {});
  TRunHistory history;
  EXPECT_EQ(StoreLine(history), "");
  history.UseStore(&store);
  store.Open(Base());
  ASSERT_FALSE(history.Add(Base(), 20));
  ASSERT_TRUE(store.WaitWritten(10s));
  EXPECT_EQ(StoreLine(history), std::string(kStoreNotWritten) + ": Not a directory");
  EXPECT_TRUE(store.TakeError()) << "told once in a box as well";
  EXPECT_EQ(StoreLine(history), std::string(kStoreNotWritten) + ": Not a directory")
      << "the line stays while the failure lasts";
  history.UseStore(nullptr);
}

TEST(RunHistoryWithAStore, TheReadingsLiveInTheStoresCacheOnly) {
  TTempDir dir;
  TReadingStore store(dir.Path() + "/COM3", {});
  store.Open(Base());
  TRunHistory history;
  history.UseStore(&store);
  ASSERT_FALSE(history.Add(Base(), 20));
  ASSERT_FALSE(history.Add(Base() + 1s, 21));
  EXPECT_EQ(history.Size(), 2u);
  EXPECT_EQ(history.Latest()->Celsius, 21);
  std::size_t cached = 0;
  store.ReadCache([&](const TReadings& r) { cached = r.Size(); });
  EXPECT_EQ(cached, 2u);
  history.UseStore(nullptr);
  EXPECT_EQ(history.Size(), 0u) << "nothing kept twice: the store had them";
}

}  // namespace
}  // namespace btthermo::history::testing
