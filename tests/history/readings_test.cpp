// The run's readings: the ring buffer, the spans and their minimum and
// maximum.
#include <gtest/gtest.h>

#include <string>

#include "history/chart.h"
#include "history/run_history.h"
#include "history/span.h"
#include "history/texts.h"
#include "history_fixture.h"

namespace btthermo::history::testing {
namespace {

TEST(Readings, KeepTheNewestWhenFullDroppingTheOldestFirst) {
  TReadings readings(5);
  const TTime t0 = Base();
  for (int i = 0; i < 8; ++i) readings.Append(t0 + std::chrono::seconds(i), 20 + i);

  ASSERT_EQ(readings.Size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(readings[i], (TReading{t0 + std::chrono::seconds(3 + i), 23 + int(i)}));
  }
  EXPECT_EQ(readings.Latest(), (TReading{t0 + 7s, 27}));
  // The ring has wrapped: a range query still sees arrival order.
  const TReadingRange middle =
      readings.ArrivedBetween(SteadyFromWall(t0 + 4s), SteadyFromWall(t0 + 6s));
  ASSERT_EQ(middle.size(), 3u);
  EXPECT_EQ(middle.front().Celsius, 24);
  EXPECT_EQ(middle.back().Celsius, 26);
}

TEST(Readings, ArrivedBetweenGoesByTheSteadyTimeAndIncludesBothEnds) {
  // The wall clock was set back an hour after the third reading.
  const TTime t0 = Base();
  const TSteadyTime s0 = SteadyBase();
  TReadings readings;
  for (int i = 0; i < 5; ++i) {
    readings.Append(t0 + std::chrono::seconds(i) - (i >= 3 ? 1h : 0h), i + 1,
                    s0 + std::chrono::seconds(i));
  }
  const struct {
    TSteadyTime from, to;
    std::vector<int> celsius;
  } cases[] = {
      {s0 + 1s, s0 + 3s, {2, 3, 4}}, {s0 + 1500ms, s0 + 3500ms, {3, 4}},
      {s0 - 10s, s0, {1}},           {s0 + 4s, s0 + 10s, {5}},
      {s0 + 5s, s0 + 10s, {}},       {s0 + 3s, s0 + 1s, {}},  // reversed
  };
  for (const auto& c : cases) {
    std::vector<int> got;
    for (const TReading r : readings.ArrivedBetween(c.from, c.to)) got.push_back(r.Celsius);
    EXPECT_EQ(got, c.celsius);
  }
}

TEST(Readings, KeepTrueWallTimesWhenTheClockGoesBackAndClampValues) {
  TReadings readings;
  const TTime t0 = Base();
  const TSteadyTime s0 = SteadyBase();
  readings.Append(t0, 300, s0);
  readings.Append(t0 - 1h, -4, s0 + 1s);  // the system clock was set back
  readings.Append(t0 - 1h + 1s, 20, s0 + 2s);
  // Read back from elsewhere without a steady time: its wall time's
  // stand-in is before the latest, so the latest's steady time is kept.
  readings.Append(t0 - 2h, 21);
  ASSERT_EQ(readings.Size(), 4u);
  EXPECT_EQ(readings[0], (TReading{t0, 255, s0}));
  EXPECT_EQ(readings[1], (TReading{t0 - 1h, 0, s0 + 1s}));
  EXPECT_EQ(readings[2], (TReading{t0 - 1h + 1s, 20, s0 + 2s}));
  EXPECT_EQ(readings[3], (TReading{t0 - 2h, 21, s0 + 2s}));
  EXPECT_EQ(readings.ArrivedBetween(s0 + 1s, s0 + 2s).size(), 3u);

  // Readings without steady times in wall order keep none.
  const TReadings plain = Store(Series(t0, {0, 1}, {1, 2}));
  EXPECT_EQ(plain[1], (TReading{t0 + 1s, 2}));
  EXPECT_EQ(plain[1].SteadyTime(), SteadyFromWall(t0 + 1s));
}

TEST(Readings, EightDaysAtOneHertzFitInTwelveMegabytes) {
  TReadings readings;
  ASSERT_EQ(readings.Capacity(), std::size_t{8 * 24 * 60 * 60});
  const TTime t0 = Base();
  const TSteadyTime s0 = SteadyBase();
  const int count = static_cast<int>(readings.Capacity());
  for (int i = 0; i < count; ++i) {
    readings.Append(t0 + std::chrono::seconds(i), i % 256, s0 + std::chrono::seconds(i));
  }
  EXPECT_EQ(readings.Size(), readings.Capacity());
  EXPECT_EQ(readings[0], (TReading{t0, 0, s0}));
  EXPECT_LT(readings.MemoryBytes(), 12u * 1000 * 1000);
  // Full: the next drops the oldest.  Times are kept to the millisecond.
  readings.Append(t0 + std::chrono::seconds(count) + 1234567us, 1,
                  s0 + std::chrono::seconds(count) + 7654321us);
  EXPECT_EQ(readings.Size(), readings.Capacity());
  EXPECT_EQ(readings[0].Time, t0 + 1s);
  EXPECT_EQ(readings.Latest()->Time, t0 + std::chrono::seconds(count) + 1234ms);
  EXPECT_EQ(readings.Latest()->Steady, s0 + std::chrono::seconds(count) + 7654ms);
}

TEST(Spans, OfferTheirLabelsWithOneHourFirstSelected) {
  const char* labels[] = {"10 минут", "1 час", "Сутки", "Неделя", "Месяц", "Год", "Всё время"};
  ASSERT_EQ(std::size(kSpans), std::size(labels));
  for (std::size_t i = 0; i < std::size(labels); ++i) EXPECT_STREQ(SpanLabel(kSpans[i]), labels[i]);
  EXPECT_EQ(kDefaultSpan, TSpan::kOneHour);
}

TEST(Spans, ReachBackFromNow) {
  const TTime now = Base();
  const TReadings readings = Store(Series(now - 3h, {0, 7200}, {20, 21}));
  const TReadings none;
  const struct {
    const TReadings* readings;
    TSpan span;
    TTime from;
  } cases[] = {
      {&readings, TSpan::kTenMinutes, now - 10min},
      {&readings, TSpan::kOneHour, now - 1h},
      {&readings, TSpan::kAll, now - 3h},
      {&none, TSpan::kAll, now - 1min},  // at least a minute
  };
  for (const auto& c : cases) {
    const TTimeRange range = SpanRange(*c.readings, c.span, TInstant::FromWall(now));
    EXPECT_EQ(range.From, c.from) << SpanLabel(c.span);
    EXPECT_EQ(range.To, now) << SpanLabel(c.span);
  }
}

TEST(Spans, SummaryGivesCurrentMinimumAndMaximumWithTheirTimes) {
  const TTime now = Base();
  // Seconds before now, and values: 30 and 10 occur twice in the hour.
  const TReadings readings = Store(Series(now - 2h, {0, 3600, 4000, 4500, 5000, 6000, 6600, 7200},
                                          {50, 30, 10, 22, 10, 30, 25, 24}));

  const TSpanSummary hour = Summarize(readings, TSpan::kOneHour, TInstant::FromWall(now));
  EXPECT_EQ(hour.Current, (TReading{now, 24}));
  EXPECT_EQ(hour.Minimum, (TReading{now - 2h + 4000s, 10}));  // earliest of the two
  EXPECT_EQ(hour.Maximum, (TReading{now - 2h + 3600s, 30}));

  const TSpanSummary all = Summarize(readings, TSpan::kAll, TInstant::FromWall(now));
  EXPECT_EQ(all.Maximum, (TReading{now - 2h, 50}));

  const TSpanSummary tenMinutes = Summarize(readings, TSpan::kTenMinutes, TInstant::FromWall(now));
  EXPECT_EQ(tenMinutes.Minimum, (TReading{now, 24}));
  EXPECT_EQ(tenMinutes.Maximum, (TReading{now - 2h + 6600s, 25}));

  // The sensor fell silent an hour and a half ago: the current value is
  // still the latest, but the shown span holds nothing.
  const TSpanSummary later = Summarize(readings, TSpan::kOneHour, TInstant::FromWall(now + 90min));
  EXPECT_EQ(later.Current, (TReading{now, 24}));
  EXPECT_FALSE(later.Minimum);
  EXPECT_FALSE(later.Maximum);

  const TSpanSummary empty = Summarize(TReadings{}, TSpan::kAll, TInstant::FromWall(now));
  EXPECT_FALSE(empty.Current || empty.Minimum || empty.Maximum);
}

TEST(Spans, SummaryTextsGiveTheValueAndWhenWithTheDateWhenNotToday) {
  const TZone moscow("MSK-3");
  const TTime now = Base();  // 14:03:27 on 15.12 in Moscow
  const struct {
    std::optional<TReading> reading;
    const char* value;
    const char* time;
  } cases[] = {
      {std::nullopt, "—", ""},
      {TReading{now - 3h, 23}, "23 °C", "11:03:27"},
      {TReading{now - 15h, 0}, "0 °C", "14.12 23:03"},
      {TReading{now, 255}, "255 °C", "14:03:27"},
      // Another year than now's says it: day and month alone would be this
      // year's.
      {TReading{now - 348 * 24h, 7}, "7 °C", "01.01 14:03"},
      {TReading{now - 349 * 24h, 8}, "8 °C", "31.12.2025 14:03"},
      {TReading{now - 365 * 24h, 9}, "9 °C", "15.12.2025 14:03"},
      {TReading{now - 1000 * 24h, 10}, "10 °C", "20.03.2024 14:03"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SummaryValueText(c.reading), c.value);
    EXPECT_EQ(SummaryTimeText(c.reading, TInstant::FromWall(now)), c.time) << c.value;
  }
  // Seen from the first of January, the day before was last year.
  const TTime newYear = now + 17 * 24h;  // 01.01.2027
  EXPECT_EQ(SummaryTimeText(TReading{newYear - 24h, 20}, TInstant::FromWall(newYear)),
            "31.12.2026 14:03");
  EXPECT_EQ(SummaryTimeText(TReading{newYear, 20}, TInstant::FromWall(newYear + 24h)),
            "01.01 14:03");
}

// ---- clock changes -------------------------------------------------------

// Two hours of readings a second apart; five minutes before now the wall
// clock was set by `step`.  Values are 20 but for a few marked readings.
struct TSteppedRun {
  static constexpr int kCount = 7200, kStepAt = kCount - 300;
  TTime wall0;
  TSteadyTime steady0;
  std::chrono::seconds step;

  TTime Wall(int i) const { return wall0 + std::chrono::seconds(i) + (i >= kStepAt ? step : 0s); }
  TSteadyTime Steady(int i) const { return steady0 + std::chrono::seconds(i); }
  TInstant Now() const { return {Wall(kCount - 1), Steady(kCount - 1)}; }
  static int Celsius(int i) {
    switch (kCount - i) {
      case 7100:
        return 1;  // all time's minimum
      case 7000:
        return 90;  // all time's maximum
      case 3000:
        return 75;  // the hour's maximum
      case 1800:
        return 3;  // the hour's minimum
      case 301:
        return 5;  // ten minutes' minimum, the last before the step
      case 100:
        return 70;  // ten minutes' maximum, after the step
      default:
        return 20;
    }
  }
};

TEST(ClockChanges, SpansShowTheElapsedTimeWithTrueTimesAndTheChartBreaksAtTheStep) {
  const struct {
    TSpan span;
    int shown, minimum, maximum;  // readings shown; indices of the extremes
  } spans[] = {
      {TSpan::kTenMinutes, 601, TSteppedRun::kCount - 301, TSteppedRun::kCount - 100},
      {TSpan::kOneHour, 3601, TSteppedRun::kCount - 1800, TSteppedRun::kCount - 3000},
      {TSpan::kAll, TSteppedRun::kCount, TSteppedRun::kCount - 7100, TSteppedRun::kCount - 7000},
  };
  for (const std::chrono::seconds step : {-3600s, -300s, 3600s, 86400s}) {
    const TSteppedRun run{Base(), SteadyBase(), step};
    TReadings readings;
    for (int i = 0; i < TSteppedRun::kCount; ++i) {
      readings.Append(run.Wall(i), TSteppedRun::Celsius(i), run.Steady(i));
    }
    const TInstant now = run.Now();
    for (const auto& c : spans) {
      SCOPED_TRACE(std::to_string(step.count()) + " s, " + SpanLabel(c.span));
      const int first = TSteppedRun::kCount - c.shown;

      // The readings of the elapsed span, each at its true time.
      const TReadingRange shown = ShownReadings(readings, c.span, now);
      ASSERT_EQ(shown.size(), std::size_t(c.shown));
      TTime earliest = now.Wall, latest = now.Wall;
      for (int i = first; i < TSteppedRun::kCount; ++i) {
        ASSERT_EQ(shown[std::size_t(i - first)].Time, run.Wall(i)) << i;
        earliest = std::min(earliest, run.Wall(i));
        latest = std::max(latest, run.Wall(i));
      }
      const TSpanSummary summary = Summarize(readings, c.span, now);
      ASSERT_TRUE(summary.Current && summary.Minimum && summary.Maximum);
      EXPECT_EQ(summary.Current->Time, now.Wall);
      EXPECT_EQ(summary.Minimum->Time, run.Wall(c.minimum));
      EXPECT_EQ(summary.Minimum->Celsius, TSteppedRun::Celsius(c.minimum));
      EXPECT_EQ(summary.Maximum->Time, run.Wall(c.maximum));
      EXPECT_EQ(summary.Maximum->Celsius, TSteppedRun::Celsius(c.maximum));

      // The axis holds every shown reading; the line breaks at the step,
      // and neither part runs backwards.
      const TChartLayout layout = LayOutChart(readings, c.span, now, 640, 360);
      EXPECT_LE(layout.From, earliest);
      EXPECT_GE(layout.To, latest);
      ASSERT_EQ(layout.Lines.size(), 2u);
      for (const auto& line : layout.Lines) {
        for (std::size_t i = 1; i < line.size(); ++i) ASSERT_LE(line[i - 1].X, line[i].X);
      }
      const auto xOf = [&](TTime t) {
        return layout.Plot.Left +
               std::chrono::duration<double>(t - layout.From).count() * layout.Plot.Width /
                   std::chrono::duration<double>(layout.To - layout.From).count();
      };
      EXPECT_NEAR(layout.Lines[0].back().X, xOf(run.Wall(TSteppedRun::kStepAt - 1)), 1e-6);
      EXPECT_NEAR(layout.Lines[1].front().X, xOf(run.Wall(TSteppedRun::kStepAt)), 1e-6);
    }
  }
}

TEST(ClockChanges, TheLogAndTheExportKeepTheTrueTimes) {
  // The wall clock goes back an hour after the second reading.
  const TTime t0 = Base();
  const TSteadyTime s0 = SteadyBase();
  const std::vector<TReading> run = {{t0, 20, s0},
                                     {t0 + 1s, 21, s0 + 1s},
                                     {t0 - 1h + 2s, 22, s0 + 2s},
                                     {t0 - 1h + 3s, 23, s0 + 3s}};
  const TTempDir dir;
  TRunHistory history;
  ASSERT_FALSE(history.StartLog(dir / "log.csv"));
  for (const TReading& r : run) ASSERT_FALSE(history.Add(r.Time, r.Celsius, r.Steady));
  history.StopLog();
  ASSERT_FALSE(history.Export(TTime::min(), TTime::max(), dir / "export.csv"));

  std::vector<TReading> written;  // as a file holds them: no steady time
  for (const TReading& r : run) written.push_back({r.Time, r.Celsius});
  for (const std::string file : {"log.csv", "export.csv"}) {
    const auto rows = ReadCsv(dir / file);
    ASSERT_TRUE(rows) << file;
    EXPECT_EQ(rows->Readings, written) << file;
    EXPECT_EQ(rows->Skipped, 0u) << file;
  }
}

TEST(Texts, EllipsesAreOneCharacter) {
  for (const std::string text : {kMenuHistory, kMenuStartLog, kSaveCsv}) {
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), "\xE2\x80\xA6") << text;  // U+2026
  }
}

}  // namespace
}  // namespace btthermo::history::testing
