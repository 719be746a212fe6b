// The run's readings: the ring buffer, the spans and their minimum and
// maximum.
#include <gtest/gtest.h>

#include <string>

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
  // The ring has wrapped: a range query still sees time order.
  const TReadingRange middle = readings.Between(t0 + 4s, t0 + 6s);
  ASSERT_EQ(middle.size(), 3u);
  EXPECT_EQ(middle.front().Celsius, 24);
  EXPECT_EQ(middle.back().Celsius, 26);
}

TEST(Readings, BetweenIncludesBothEnds) {
  const TTime t0 = Base();
  const TReadings readings = Store(Series(t0, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}));
  const struct {
    TTime from, to;
    std::vector<int> celsius;
  } cases[] = {
      {t0 + 1s, t0 + 3s, {2, 3, 4}},
      {t0 + 1500ms, t0 + 3500ms, {3, 4}},
      {t0 - 10s, t0, {1}},
      {t0 + 4s, t0 + 10s, {5}},
      {t0 + 5s, t0 + 10s, {}},
      {t0 + 3s, t0 + 1s, {}},  // reversed
  };
  for (const auto& c : cases) {
    std::vector<int> got;
    for (const TReading r : readings.Between(c.from, c.to)) got.push_back(r.Celsius);
    EXPECT_EQ(got, c.celsius);
  }
}

TEST(Readings, ClampValuesAndKeepTimeOrderWhenTheClockGoesBack) {
  TReadings readings;
  const TTime t0 = Base();
  readings.Append(t0, 300);
  readings.Append(t0 - 1h, -4);  // the system clock was set back
  readings.Append(t0 + 1s, 20);
  ASSERT_EQ(readings.Size(), 3u);
  EXPECT_EQ(readings[0], (TReading{t0, 255}));
  EXPECT_EQ(readings[1], (TReading{t0, 0}));
  EXPECT_EQ(readings.Between(t0, t0).size(), 2u);
}

TEST(Readings, SevenDaysAtOneHertzFitWellUnderTwentyMegabytes) {
  TReadings readings;
  constexpr int kWeek = 7 * 24 * 60 * 60;
  ASSERT_GE(readings.Capacity(), std::size_t{kWeek});
  const TTime t0 = Base();
  for (int i = 0; i < kWeek; ++i) readings.Append(t0 + std::chrono::seconds(i), i % 256);
  EXPECT_EQ(readings.Size(), std::size_t{kWeek});
  EXPECT_EQ(readings[0], (TReading{t0, 0}));
  EXPECT_LT(readings.MemoryBytes(), 10u * 1000 * 1000);
  // Times are kept to the millisecond.
  readings.Append(t0 + std::chrono::seconds(kWeek) + 1234567us, 1);
  EXPECT_EQ(readings.Latest()->Time, t0 + std::chrono::seconds(kWeek) + 1234ms);
}

TEST(Spans, OfferTheirLabelsWithOneHourFirstSelected) {
  ASSERT_EQ(std::size(kSpans), 3u);
  EXPECT_STREQ(SpanLabel(kSpans[0]), "10 минут");
  EXPECT_STREQ(SpanLabel(kSpans[1]), "1 час");
  EXPECT_STREQ(SpanLabel(kSpans[2]), "Всё время");
  EXPECT_EQ(kDefaultSpan, TSpan::OneHour);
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
      {&readings, TSpan::TenMinutes, now - 10min},
      {&readings, TSpan::OneHour, now - 1h},
      {&readings, TSpan::All, now - 3h},
      {&none, TSpan::All, now - 1min},  // at least a minute
  };
  for (const auto& c : cases) {
    const TTimeRange range = SpanRange(*c.readings, c.span, now);
    EXPECT_EQ(range.From, c.from) << SpanLabel(c.span);
    EXPECT_EQ(range.To, now) << SpanLabel(c.span);
  }
}

TEST(Spans, SummaryGivesCurrentMinimumAndMaximumWithTheirTimes) {
  const TTime now = Base();
  // Seconds before now, and values: 30 and 10 occur twice in the hour.
  const TReadings readings = Store(Series(
      now - 2h, {0, 3600, 4000, 4500, 5000, 6000, 6600, 7200},
      {50, 30, 10, 22, 10, 30, 25, 24}));

  const TSpanSummary hour = Summarize(readings, TSpan::OneHour, now);
  EXPECT_EQ(hour.Current, (TReading{now, 24}));
  EXPECT_EQ(hour.Minimum, (TReading{now - 2h + 4000s, 10}));  // earliest of the two
  EXPECT_EQ(hour.Maximum, (TReading{now - 2h + 3600s, 30}));

  const TSpanSummary all = Summarize(readings, TSpan::All, now);
  EXPECT_EQ(all.Maximum, (TReading{now - 2h, 50}));

  const TSpanSummary tenMinutes = Summarize(readings, TSpan::TenMinutes, now);
  EXPECT_EQ(tenMinutes.Minimum, (TReading{now, 24}));
  EXPECT_EQ(tenMinutes.Maximum, (TReading{now - 2h + 6600s, 25}));

  // The sensor fell silent an hour and a half ago: the current value is
  // still the latest, but the shown span holds nothing.
  const TSpanSummary later = Summarize(readings, TSpan::OneHour, now + 90min);
  EXPECT_EQ(later.Current, (TReading{now, 24}));
  EXPECT_FALSE(later.Minimum);
  EXPECT_FALSE(later.Maximum);

  const TSpanSummary empty = Summarize(TReadings{}, TSpan::All, now);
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
      {TReading{now - 15h, 0}, "0 °C", "14.12 23:03:27"},
      {TReading{now, 255}, "255 °C", "14:03:27"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SummaryValueText(c.reading), c.value);
    EXPECT_EQ(SummaryTimeText(c.reading, now), c.time) << c.value;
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
