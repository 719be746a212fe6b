// The alarm monitor with both clocks turned by hand: what each run of
// readings, ticks and limit changes raises, step by step.
#include "alarms/alarm_monitor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "alarms/texts.h"
#include "history/history_fixture.h"

namespace btthermo::alarms {
namespace {

using namespace std::chrono_literals;
using history::testing::Base;
using history::testing::SteadyBase;
using history::testing::TZone;

// One step of a run, at `at` seconds after the monitor's start: a reading,
// a tick of the window's timer, or new limits.
struct TTick {};
struct TStep {
  // Seconds from the start, not from the step before. Play copies it straight into the clocks, so
  // a run must list its steps in time order or time would go backwards.
  int at;
  std::variant<int, TTick, TAlarmLimits> what;
};

// Each event as "step: summary | body | urgency", kWithdrawn as
// "step: withdrawn <kind>"; and whether an alarm held after each step.
struct TRun {
  // A step may add no entry or several, so the step number in the text is what ties an event to
  // its step.
  std::vector<std::string> events;
  // Play adds one entry per step, so alarmed[i] is the state once step i has been handled.
  std::vector<bool> alarmed;
};

// The number is the step's index in the run, not its second. The two agree only while a run has
// one step a second from 0; in the case with a gap, the reading at 40 s is step 11.
std::string Describe(std::size_t step, const TAlarmEvent& e) {
  // For a withdrawal only the kind is written out, so these tests don't compare its summary, body
  // or urgency.
  if (e.type == TAlarmEventType::kWithdrawn) {
    return std::to_string(step) + ": withdrawn " + KindKey(e.kind);
  }
  // The urgency goes in as its number: the expected texts have 2 for an alarm or its reminder and
  // 1 for its end.
  return std::to_string(step) + ": " + e.summary + " | " + e.body + " | " +
         std::to_string(static_cast<int>(e.urgency));
}

// Runs the steps with the wall clock at Base() (14:03:27 in Moscow) plus the
// same seconds as the steady clock.
TRun Play(const TAlarmLimits& limits, const std::vector<TStep>& steps) {
  const auto steady0 = SteadyBase();
  // Both clock lambdas capture this by reference, so one assignment moves the steady and the wall
  // clock together.
  int at = 0;
  TAlarmMonitor monitor({[&] { return steady0 + std::chrono::seconds(at); },
                         [&] { return Base() + std::chrono::seconds(at); }});
  // The handler is attached only after this call, so the run would not record an event raised by
  // the first limits.
  EXPECT_TRUE(monitor.SetLimits(limits));
  TRun run;
  std::size_t step = 0;
  // The step is captured by reference: an event raised inside a call gets the number of the step
  // being played at that moment.
  monitor.OnEvent = [&](const TAlarmEvent& e) { run.events.push_back(Describe(step, e)); };
  for (; step < steps.size(); ++step) {
    const TStep& s = steps[step];
    // The clocks must move before the call below, because the monitor may read them while it
    // handles the step.
    at = s.at;
    if (const int* value = std::get_if<int>(&s.what)) {
      monitor.OnReading({Base() + std::chrono::seconds(at), *value});
    } else if (std::holds_alternative<TTick>(s.what)) {
      monitor.Tick();
    } else {
      // Limits used as a step have to be valid ones; if they are refused, the test fails here but
      // the run goes on.
      EXPECT_TRUE(monitor.SetLimits(std::get<TAlarmLimits>(s.what)));
    }
    run.alarmed.push_back(monitor.Alarmed());
  }
  return run;
}

// Readings of `value` once a second from `from` to `to` seconds.
std::vector<TStep> Hold(int value, int from, int to) {
  // Both ends are included: Hold(31, 0, 10) gives 11 readings, and the one at 10 s is step 10. If
  // `from` is greater than `to`, the result is empty.
  std::vector<TStep> steps;
  for (int t = from; t <= to; ++t) steps.push_back({t, value});
  return steps;
}

// Joins two runs without shifting or sorting their times, so `b` has to start after `a` ends. Step
// numbers run on: Hold(31, 0, 10) followed by Hold(10, 11, 21) gives steps 0 to 21, again equal to
// the seconds.
std::vector<TStep> Then(std::vector<TStep> a, const std::vector<TStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The text without its step number, which the cases put in front. It names the limit 30 as well as
// the value, so it fits only cases with that upper limit.
const std::string kHigh31 = "Температура выше нормы: 31 °C | Верхняя граница 30 °C | 2";

// Shared by the temperature and the reminder tables. Only the state after the last step is
// compared; what happens between shows through the numbered events.
struct TCase {
  const char* name;
  TAlarmLimits limits;
  std::vector<TStep> steps;
  std::vector<std::string> events;
  bool alarmedAtEnd;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of TCase.
// Without it a failure would print the parameter's raw bytes.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

class TemperatureTable : public ::testing::TestWithParam<TCase> {};

TEST_P(TemperatureTable, RaisesWhatItShould) {
  const TCase& c = GetParam();
  // In a POSIX zone string the sign is reversed, so "MSK-3" is three hours ahead of UTC. The
  // object is a named local so that it lasts until the test ends.
  TZone zone("MSK-3");
  const TRun run = Play(c.limits, c.steps);
  EXPECT_EQ(run.events, c.events);
  // An ASSERT, not an EXPECT: it leaves the test on an empty run, where back() in the next line
  // would be undefined.
  ASSERT_FALSE(run.alarmed.empty());
  EXPECT_EQ(run.alarmed.back(), c.alarmedAtEnd);
}

// The values are upper limit, lower limit and minutes of silence. The fourth, the minutes between
// reminders, is left at its default here.
const TAlarmLimits kUpper30{30, std::nullopt, std::nullopt};
const TAlarmLimits kLower15{std::nullopt, 15, std::nullopt};
const TAlarmLimits kBoth{30, 15, std::nullopt};

// Most numbers rest on two rules: 10 s outside raises, and 1 °C inside ends. With the limit 30, a
// reading of 30 neither raises nor ends an alarm, while 29 ends it. After the gap, the count
// starts at 30 s (step 1), so the alarm comes at 40 s (step 11). Going from 31 to 10, the count
// for the lower limit starts at 11 s and the new alarm comes at 21 s. A limit changed to 25 at 6 s
// is first applied to the reading at 7 s, so the alarm comes at 17 s.
INSTANTIATE_TEST_SUITE_P(
    Alarms, TemperatureTable,
    ::testing::Values(
        // Steps count from 0; a value outside from step 0 (0 s) raises at
        // 10 s, step 10, and never again while it stays outside.
        TCase{"above for 10 s raises once", kUpper30, Hold(31, 0, 30), {"10: " + kHigh31}, true},
        TCase{"at the limit is inside", kUpper30, Hold(30, 0, 30), {}, false},
        TCase{"back inside before 10 s raises nothing",
              kUpper30,
              Then(Hold(31, 0, 9), Then({{10, 30}}, Hold(32, 11, 20))),
              // the count starts again at 11 s: 21 s would be the alarm
              {},
              false},
        TCase{"the count starts again after going back",
              kUpper30,
              Then(Hold(31, 0, 9), Then({{10, 30}}, Hold(31, 11, 21))),
              {"21: " + kHigh31},
              true},
        TCase{"within 1 °C of the limit the alarm holds",
              kUpper30,
              Then(Hold(31, 0, 10), Hold(30, 11, 20)),
              {"10: " + kHigh31},
              true},
        TCase{"1 °C inside ends it once",
              kUpper30,
              Then(Hold(31, 0, 10), Then({{11, 30}}, Hold(29, 12, 20))),
              {"10: " + kHigh31, "12: Температура в норме: 29 °C | Верхняя граница 30 °C | 1"},
              false},
        TCase{"below the lower limit, and back",
              kLower15,
              Then(Hold(12, 0, 10), Then({{11, 15}}, Hold(16, 12, 14))),
              {"10: Температура ниже нормы: 12 °C | Нижняя граница 15 °C | 2",
               "12: Температура в норме: 16 °C | Нижняя граница 15 °C | 1"},
              false},
        TCase{"from above straight to below: no normal between",
              kBoth,
              Then(Hold(31, 0, 10), Hold(10, 11, 21)),
              {"10: " + kHigh31, "21: Температура ниже нормы: 10 °C | Нижняя граница 15 °C | 2"},
              true},
        TCase{"a gap in the readings starts the count again",
              kUpper30,
              Then({{0, 31}}, Hold(31, 30, 40)),
              {"11: " + kHigh31},
              true},
        TCase{"no limits, no alarms",
              TAlarmLimits{},
              Then(Hold(255, 0, 20), Hold(0, 21, 40)),
              {},
              false},
        TCase{"the widest limits never trip",
              TAlarmLimits{255, 0, std::nullopt},
              Then(Hold(255, 0, 20), Hold(0, 21, 40)),
              {},
              false},
        TCase{"a raised limit: back to normal at the next reading",
              kUpper30,
              Then(Hold(31, 0, 10), {{11, TAlarmLimits{40, std::nullopt, std::nullopt}}, {12, 31}}),
              {"10: " + kHigh31, "12: Температура в норме: 31 °C | Верхняя граница 40 °C | 1"},
              false},
        TCase{"a lowered limit: judged from the next reading",
              kUpper30,
              Then(Hold(27, 0, 5),
                   Then({{6, TAlarmLimits{25, std::nullopt, std::nullopt}}}, Hold(27, 7, 17))),
              {"17: Температура выше нормы: 27 °C | Верхняя граница 25 °C | 2"},
              true},
        TCase{"a removed limit ends its alarm quietly",
              kBoth,
              Then(Hold(31, 0, 10),
                   Then({{11, TAlarmLimits{std::nullopt, 15, std::nullopt}}}, Hold(31, 12, 30))),
              {"10: " + kHigh31, "11: withdrawn temperature"},
              false},
        TCase{"a removed limit drops its pending alarm",
              kUpper30,
              Then(Hold(31, 0, 5), Then({{6, TAlarmLimits{}}}, Hold(31, 7, 30))),
              {},
              false},
        TCase{"the other limit's change leaves the alarm",
              kBoth,
              Then(Hold(31, 0, 10),
                   Then({{11, TAlarmLimits{30, 10, std::nullopt}}}, Hold(31, 12, 20))),
              {"10: " + kHigh31},
              true}),
    [](const auto& info) {
      std::string name = info.param.name;
      // GoogleTest accepts only letters, digits and underscores in a test name, and names must be
      // unique within the suite, so two cases may not differ in punctuation alone.
      for (char& ch : name) {
        // The cast matters for "°": its bytes can be negative as plain char, and isalnum is
        // undefined for such values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// ---- the ends of the range ----

// An alarm at either end of the range ends too: the value, out for 10 s,
// walks back one degree a second; it ends at the first value 1 °C inside,
// or at the limit itself where no value lies beyond it.
struct TEndCase {
  TAlarmLimits limits;
  int outside;            // held from 0 to 10 s: the alarm at 10 s
  std::vector<int> back;  // then one a second from 11 s
  // Must occur in `back`, and its first occurrence counts: the search in the test uses at(), which
  // throws if the value isn't found.
  int endsAt;             // the value of the one kBackToNormal
};

// This table has no name generator, so its tests are only numbered; the printed limits tell which
// case failed.
void PrintTo(const TEndCase& c, std::ostream* os) {
  *os << "upper " << (c.limits.upper ? std::to_string(*c.limits.upper) : "-") << " lower "
      << (c.limits.lower ? std::to_string(*c.limits.lower) : "-");
}

class RangeEndTable : public ::testing::TestWithParam<TEndCase> {};

TEST_P(RangeEndTable, TheAlarmEndsWhenTheValueComesBack) {
  const TEndCase& c = GetParam();
  TZone zone("MSK-3");
  std::vector<TStep> steps = Hold(c.outside, 0, 10);
  for (std::size_t i = 0; i < c.back.size(); ++i) {
    // back[i] is played at 11 + i seconds and is also step 11 + i, since the eleven readings
    // before it are steps 0 to 10.
    steps.push_back({11 + static_cast<int>(i), c.back[i]});
  }
  const TRun run = Play(c.limits, steps);
  // Tells which limit was crossed. With limits 0 and 0, the value 3 is above; with 255 and 255,
  // the value 252 is below. Where no upper limit is set, kMaxLimit takes its place, so the values
  // in this table count as below.
  const bool above = c.outside > (c.limits.upper ? *c.limits.upper : kMaxLimit);
  // Only the chosen branch is evaluated, so the optional of a limit that isn't set is not
  // dereferenced. The same text closes both the alarm and its end.
  const std::string limit = above ? std::string(kUpperLimit) + " " + CelsiusText(*c.limits.upper)
                                  : std::string(kLowerLimit) + " " + CelsiusText(*c.limits.lower);
  // For {2, 1, 0} with endsAt 1 this stops at index 1, so the end is expected at step 12.
  std::size_t end = 0;
  while (c.back.at(end) != c.endsAt) ++end;
  const std::vector<std::string> expected = {
      "10: " + std::string(above ? kTooHigh : kTooLow) + ": " + CelsiusText(c.outside) + " | " +
          limit + " | 2",
      std::to_string(11 + end) + ": " + kBackToNormal + ": " + CelsiusText(c.endsAt) + " | " +
          limit + " | 1"};
  EXPECT_EQ(run.events, expected);
  for (std::size_t i = 0; i < c.back.size(); ++i) {
    // Checks the values after the end too: with {2, 1, 0} and endsAt 1, step 11 is still alarmed,
    // while steps 12 and 13 are not.
    EXPECT_EQ(run.alarmed.at(11 + i), i < end) << "at " << c.back[i];
  }
}

const std::optional<int> kNone;

// Several runs go past the value that ends the alarm, or stop on the limit first, to pin the exact
// degree. For the upper limit 2, the value 2 still holds the alarm, 1 ends it, and 0 must not
// start or end anything more.
INSTANTIATE_TEST_SUITE_P(
    Alarms, RangeEndTable,
    ::testing::Values(
        // An upper limit of 0 ends at 0; from 1 up, 1 °C inside.
        TEndCase{{0, kNone, kNone}, 1, {0}, 0}, TEndCase{{0, kNone, kNone}, 255, {1, 0}, 0},
        TEndCase{{0, 0, kNone}, 3, {2, 1, 0}, 0}, TEndCase{{1, kNone, kNone}, 2, {1, 0}, 0},
        TEndCase{{2, kNone, kNone}, 3, {2, 1, 0}, 1},
        TEndCase{{254, kNone, kNone}, 255, {254, 253}, 253},
        TEndCase{{254, 0, kNone}, 255, {254, 253}, 253},
        // A lower limit of 255 ends at 255; from 254 down, 1 °C inside.
        TEndCase{{kNone, 255, kNone}, 254, {255}, 255},
        TEndCase{{kNone, 255, kNone}, 0, {254, 255}, 255},
        TEndCase{{255, 255, kNone}, 252, {253, 254, 255}, 255},
        TEndCase{{kNone, 254, kNone}, 253, {254, 255}, 255},
        TEndCase{{kNone, 253, kNone}, 252, {253, 254, 255}, 254},
        TEndCase{{kNone, 1, kNone}, 0, {1, 2}, 2}, TEndCase{{255, 1, kNone}, 0, {1, 2}, 2}));

// ---- silence ----

const TAlarmLimits kSilence1{std::nullopt, std::nullopt, 1};

// The silence must be longer than its limit: the tick at 60 s raises nothing, the one at 61 s
// does. Later ticks don't repeat the event, and a single reading ends the alarm at once, with no
// 10 s delay. With no reading yet, the text gives the monitor's start time.
TEST(SilenceAlarm, CountsFromTheStartBeforeAnyReading) {
  TZone zone("MSK-3");
  const TRun run = Play(kSilence1, {{30, TTick{}},
                                    {60, TTick{}},
                                    {61, TTick{}},
                                    {62, TTick{}},
                                    {90, TTick{}},
                                    {95, 23},
                                    {96, TTick{}}});
  EXPECT_EQ(run.events,
            (std::vector<std::string>{"2: Нет данных от датчика | Показаний не было с 14:03:27 | 2",
                                      "5: Данные снова поступают | Температура 23 °C | 1"}));
  EXPECT_EQ(run.alarmed, (std::vector<bool>{false, false, true, true, true, false, false}));
}

// The reading at 3 s is 14:03:30. At 303 s exactly 5 minutes have passed and nothing is raised; at
// 304 s it is 301 s, and the alarm comes.
TEST(SilenceAlarm, NamesTheLastReadingsTime) {
  TZone zone("MSK-3");
  const TRun run = Play(TAlarmLimits{std::nullopt, std::nullopt, 5},
                        {{3, 23}, {303, TTick{}}, {304, TTick{}}, {305, TTick{}}});
  EXPECT_EQ(
      run.events,
      (std::vector<std::string>{"2: Нет данных от датчика | Последнее показание в 14:03:30 | 2"}));
}

// Setting limits doesn't raise a silence alarm by itself. At 201 s the silence is already longer
// than the new 2 minutes, yet step 4 stays without an alarm until the tick at 202 s. Taking the
// limit away doesn't reset the time of the last reading either, so the second alarm names the same
// 14:03:27.
TEST(SilenceAlarm, ARemovedTimeEndsItQuietlyAndANewOneCountsOn) {
  TZone zone("MSK-3");
  const TRun run = Play(kSilence1, {{0, 20},
                                    {61, TTick{}},
                                    {62, TAlarmLimits{}},
                                    {200, TTick{}},
                                    {201, TAlarmLimits{std::nullopt, std::nullopt, 2}},
                                    {202, TTick{}},
                                    {203, 21}});
  EXPECT_EQ(run.events, (std::vector<std::string>{
                            "1: Нет данных от датчика | Последнее показание в 14:03:27 | 2",
                            "2: withdrawn silence",
                            // the sensor is still silent: 202 s > 2 min
                            "5: Нет данных от датчика | Последнее показание в 14:03:27 | 2",
                            "6: Данные снова поступают | Температура 21 °C | 1"}));
  EXPECT_EQ(run.alarmed, (std::vector<bool>{false, true, false, false, false, true, false}));
}

// The arguments are the last reading, the start and the current time; the start is used only when
// there was no reading. What decides is the calendar day in local time, not the hours passed: 15
// hours back is already yesterday and gets its date.
TEST(SilenceAlarm, TheBodyGivesTheDateWhenNotToday) {
  TZone zone("MSK-3");
  const TWallTime now = Base();  // 15.12, 14:03:27 in Moscow
  EXPECT_EQ(SilenceBody(now - 1h, now, now), "Последнее показание в 13:03:27");
  EXPECT_EQ(SilenceBody(now - 24h, now, now), "Последнее показание 14.12 в 14:03:27");
  EXPECT_EQ(SilenceBody(now - 15h, now, now),  // 23:03:27 the day before
            "Последнее показание 14.12 в 23:03:27");
  EXPECT_EQ(SilenceBody(std::nullopt, now - 48h, now), "Показаний не было с 13.12 в 14:03:27");
  EXPECT_EQ(SilenceBody(std::nullopt, now - 2min, now), "Показаний не было с 14:01:27");
}

TEST(Alarms, EitherAlarmTurnsTheValueRed) {
  TZone zone("MSK-3");
  // The tick at 80 s is step 11, 70 s after the last reading and so past the 1 minute limit. At
  // step 12 the value 30 ends the silence but not the temperature alarm, so the state stays true
  // through that step.
  const TRun run = Play(TAlarmLimits{30, std::nullopt, 1},
                        Then(Hold(31, 0, 10), {{80, TTick{}}, {81, 30}, {82, 29}}));
  // The reading at 81 s ends the silence; the temperature alarm holds
  // until the value is 1 °C inside.
  EXPECT_EQ(run.alarmed, (std::vector<bool>{false, false, false, false, false, false, false, false,
                                            false, false, true, true, true, false}));
  EXPECT_EQ(run.events,
            (std::vector<std::string>{
                "10: " + kHigh31, "11: Нет данных от датчика | Последнее показание в 14:03:37 | 2",
                "12: Данные снова поступают | Температура 30 °C | 1",
                "13: Температура в норме: 29 °C | Верхняя граница 30 °C | 1"}));
}

// Each event carries the monitor's wall time when it happened; the starts
// of alarms (not their ends) are what the history's chart marks.
TEST(Alarms, EachEventCarriesItsTimeAndTheStartsAreKnown) {
  const auto steady0 = SteadyBase();
  int at = 0;
  // Set up by hand instead of through Play, because Play keeps only texts and this test needs the
  // type and time of the events.
  TAlarmMonitor monitor({[&] { return steady0 + std::chrono::seconds(at); },
                         [&] { return Base() + std::chrono::seconds(at); }});
  ASSERT_TRUE(monitor.SetLimits({30, 10, 1}));
  std::vector<std::pair<TAlarmEventType, TWallTime>> events;
  monitor.OnEvent = [&](const TAlarmEvent& e) { events.push_back({e.type, e.time}); };
  // The loop variable is the clock itself, so the clocks have already moved when a reading is
  // handed over.
  for (at = 0; at <= 10; ++at) monitor.OnReading({Base() + std::chrono::seconds(at), 31});
  at = 11;
  monitor.OnReading({Base() + 11s, 20});
  at = 100;
  monitor.Tick();
  at = 101;
  // One reading does two things: it ends the silence at once, and it starts the 10 s count below
  // the lower limit 10. The reading at 111 s completes that count; a space of 10 s between
  // readings doesn't restart it, as the 30 s one in the temperature table does.
  monitor.OnReading({Base() + 101s, 5});
  at = 111;
  monitor.OnReading({Base() + 111s, 5});
  using T = TAlarmEventType;
  // An alarm's time is the moment it was raised, not when the value first went outside: 10 s, not
  // 0 s.
  EXPECT_EQ(events,
            (std::vector<std::pair<TAlarmEventType, TWallTime>>{{T::kTooHigh, Base() + 10s},
                                                                {T::kBackToNormal, Base() + 11s},
                                                                {T::kNoData, Base() + 100s},
                                                                {T::kDataAgain, Base() + 101s},
                                                                {T::kTooLow, Base() + 111s}}));
  for (const T type : {T::kTooHigh, T::kTooLow, T::kNoData}) EXPECT_TRUE(StartsAlarm(type));
  for (const T type : {T::kBackToNormal, T::kDataAgain, T::kWithdrawn, T::kReminder}) {
    EXPECT_FALSE(StartsAlarm(type));
  }
}

// ---- reminders ----

// While an alarm holds, its notification is shown again every reminder
// minutes, counted from when it was last shown, at the tick that finds it
// due; the temperature's with the latest value.
class ReminderTable : public ::testing::TestWithParam<TCase> {};

TEST_P(ReminderTable, ShowsTheAlarmAgainWhileItHolds) {
  const TCase& c = GetParam();
  TZone zone("MSK-3");
  const TRun run = Play(c.limits, c.steps);
  EXPECT_EQ(run.events, c.events);
  ASSERT_FALSE(run.alarmed.empty());
  EXPECT_EQ(run.alarmed.back(), c.alarmedAtEnd);
}

// The fourth value asks for a reminder every minute; the rest equals kUpper30, so that switching
// between the two changes nothing but the reminder.
const TAlarmLimits kUpper30Remind1{30, std::nullopt, std::nullopt, 1};
// The text expected of a reminder after the value has moved from 31 to 33 while the alarm holds.
const std::string kHigh33 = "Температура выше нормы: 33 °C | Верхняя граница 30 °C | 2";
// The silence reminder repeats the same last reading's time, since no reading has come in between.
const std::string kNoDataSince27 = "Нет данных от датчика | Последнее показание в 14:03:27 | 2";

// A reminder is due at exactly its interval, unlike silence, which must exceed its limit. In the
// first case the alarm is shown at 10 s, then at 70 s and 130 s, which are steps 13 and 16. When
// the reminder is set at 30 s, it still comes at 70 s, not 90 s. In the last case the tick at 362
// s is exactly 60 s after the reading, so no new silence alarm starts.
INSTANTIATE_TEST_SUITE_P(
    Alarms, ReminderTable,
    ::testing::Values(
        // Steps 0..10 are the readings of Hold(31, 0, 10).
        TCase{"every minute while the temperature alarm holds, then no more",
              kUpper30Remind1,
              Then(Hold(31, 0, 10), {{40, 33},
                                     {69, TTick{}},  // 59 s after it was shown
                                     {70, TTick{}},  // 60 s: shown again
                                     {100, TTick{}},
                                     {129, TTick{}},
                                     {130, TTick{}},  // 60 s after the reminder
                                     {131, 29},
                                     {300, TTick{}}}),
              {"10: " + kHigh31, "13: " + kHigh33, "16: " + kHigh33,
               "17: Температура в норме: 29 °C | Верхняя граница 30 °C | 1"},
              false},
        TCase{"no reminder: shown once",
              kUpper30,
              Then(Hold(31, 0, 10), {{70, TTick{}}, {130, TTick{}}, {5000, TTick{}}}),
              {"10: " + kHigh31},
              true},
        TCase{"set while the alarm holds: counted from when it was shown; removed: no more",
              kUpper30,
              Then(Hold(31, 0, 10), {{30, kUpper30Remind1},
                                     {69, TTick{}},
                                     {70, TTick{}},
                                     {71, kUpper30},
                                     {500, TTick{}}}),
              {"10: " + kHigh31, "13: " + kHigh31},
              true},
        TCase{"the silence alarm again every two minutes, until data comes",
              TAlarmLimits{std::nullopt, std::nullopt, 1, 2},
              {{0, 20},
               {61, TTick{}},   // no data: shown
               {180, TTick{}},  // 119 s after
               {181, TTick{}},  // 120 s: again
               {301, TTick{}},  // and again
               {302, 21},
               {362, TTick{}}},
              {"1: " + kNoDataSince27, "3: " + kNoDataSince27, "4: " + kNoDataSince27,
               "5: Данные снова поступают | Температура 21 °C | 1"},
              false}),
    [](const ::testing::TestParamInfo<TCase>& info) {
      std::string name;
      for (const char* c = info.param.name; *c != '\0'; ++c) {
        // Replaces bytes one for one, as in the temperature table, so the names here have to stay
        // unique in the same way.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// ---- limits ----

TEST(AlarmLimits, OnlyValidLimitsAreTaken) {
  struct Case {
    TAlarmLimits limits;
    bool valid;
  };
  const std::optional<int> none;
  // Upper, lower, silence, reminder, with omitted values unset. The temperature limits run from 0
  // to 255 and the minutes from 1 to 1440, with both ends tested, and the upper limit may equal
  // the lower but not lie under it.
  const Case cases[] = {
      {{}, true},
      {{0, 0, 1}, true},
      {{255, 255, 1440}, true},
      {{30, 15, 5}, true},
      {{30, 30, none}, true},
      {{256, none, none}, false},
      {{-1, none, none}, false},
      {{none, -1, none}, false},
      {{none, 256, none}, false},
      {{none, none, 0}, false},
      {{none, none, 1441}, false},
      {{15, 30, none}, false},
      {{none, none, none, 1}, true},
      {{none, none, none, 1440}, true},
      {{none, none, none, 0}, false},
      {{none, none, none, 1441}, false},
  };
  for (const Case& c : cases) {
    // A new monitor for each case, so that limits accepted in one can't hide a refusal in the
    // next.
    TAlarmMonitor monitor;
    // Equal to none of the cases, so the last check can tell limits that were taken from limits
    // that were kept.
    const TAlarmLimits before{40, 10, 3};
    ASSERT_TRUE(monitor.SetLimits(before));
    EXPECT_EQ(ValidLimits(c.limits), c.valid);
    EXPECT_EQ(monitor.SetLimits(c.limits), c.valid);
    // Refused limits must leave the former ones whole, with no field changed.
    EXPECT_EQ(monitor.Limits(), c.valid ? c.limits : before);
  }
}

// ---- events to notifications ----

class TRecordingNotifier final : public TNotifier {
 public:
  // Both methods write to this one list, so a test can also check the order in which notifications
  // are shown and withdrawn.
  std::vector<std::string> calls;
  bool Show(const std::string& key, const std::string& summary, const std::string& body,
            TUrgency urgency) override {
    calls.push_back("show " + key + " " + summary + " / " + body + " / " +
                    std::to_string(static_cast<int>(urgency)));
    return true;
  }
  // Returns false where Show returns true, so the results collected from Notify reveal that it
  // passes on the answer of the call it made.
  bool Withdraw(const std::string& key) override {
    calls.push_back("withdraw " + key);
    return false;
  }
};

TEST(Notify, EachKindHasItsKeyAndAWithdrawnAlarmTakesItsNotificationAway) {
  TZone zone("MSK-3");
  const auto steady0 = SteadyBase();
  int at = 0;
  TAlarmMonitor monitor({[&] { return steady0 + std::chrono::seconds(at); },
                         [&] { return Base() + std::chrono::seconds(at); }});
  TRecordingNotifier notifier;
  std::vector<bool> results;
  monitor.OnEvent = [&](const TAlarmEvent& e) { results.push_back(Notify(notifier, e)); };
  ASSERT_TRUE(monitor.SetLimits({30, std::nullopt, 1}));
  // The last reading is at 10 s, which is where the 14:03:37 in the silence text comes from.
  for (; at <= 10; ++at) monitor.OnReading({Base() + std::chrono::seconds(at), 31});
  at = 100;
  monitor.Tick();
  // Empty limits end both alarms within this one call, the temperature's first and then the
  // silence's.
  ASSERT_TRUE(monitor.SetLimits({}));
  EXPECT_EQ(notifier.calls,
            (std::vector<std::string>{
                "show temperature Температура выше нормы: 31 °C / Верхняя граница 30 °C / 2",
                "show silence Нет данных от датчика / Последнее показание в 14:03:37 / 2",
                "withdraw temperature", "withdraw silence"}));
  EXPECT_EQ(results, (std::vector<bool>{true, true, false, false}));
  EXPECT_FALSE(monitor.Alarmed());
}

// A reminder is no new alarm (the chart marks none), and goes to the
// notification of its kind's key, which it replaces.
TEST(Reminder, IsAKindOfItsOwnShownUnderItsAlarmsKey) {
  TZone zone("MSK-3");
  const auto steady0 = SteadyBase();
  int at = 0;
  TAlarmMonitor monitor({[&] { return steady0 + std::chrono::seconds(at); },
                         [&] { return Base() + std::chrono::seconds(at); }});
  // One minute of silence raises the alarm; the 5 is the reminder interval in minutes, shared by
  // both kinds but counted for each from its own last showing.
  ASSERT_TRUE(monitor.SetLimits({30, std::nullopt, 1, 5}));
  std::vector<TAlarmEventType> types;
  TRecordingNotifier notifier;
  monitor.OnEvent = [&](const TAlarmEvent& e) {
    types.push_back(e.type);
    Notify(notifier, e);
  };
  for (; at <= 10; ++at) monitor.OnReading({Base() + std::chrono::seconds(at), 31});
  at = 80;  // silent since 10 s
  monitor.Tick();
  // Only the temperature reminder is due: the silence alarm was shown at 80 s, just 230 s ago.
  at = 310;  // 300 s after the temperature alarm was shown
  monitor.Tick();
  // Now only the silence reminder is due, as the temperature's was shown again 70 s ago.
  at = 380;  // 300 s after the silence alarm was shown
  monitor.Tick();
  using T = TAlarmEventType;
  EXPECT_EQ(types, (std::vector<T>{T::kTooHigh, T::kNoData, T::kReminder, T::kReminder}));
  ASSERT_EQ(notifier.calls.size(), 4u);
  // The value is still 31 and the last reading is still the one at 10 s, so a reminder gives the
  // same call as the first showing.
  EXPECT_EQ(notifier.calls[2], notifier.calls[0]);
  EXPECT_EQ(notifier.calls[3], notifier.calls[1]);
  // Searching back from position 0 can match only at the start, so a result of 0 means that the
  // text begins with this prefix.
  EXPECT_EQ(notifier.calls[3].rfind("show silence ", 0), 0u);
  EXPECT_TRUE(monitor.Alarmed());
}

// A timer that runs a little fast: readings every 990 ms raise the alarm
// at the tenth tick after the first reading outside (9.9 s), not the
// eleventh; ticks of 700 ms still need the whole delay.
TEST(Alarms, TenTicksOfAFastTimerAreTheDelay) {
  struct Case {
    int periodMs;
    int alarmAtReading;  // counted from 0, the first reading outside
  };
  // Reading 10 falls at 9.9 s for 990 ms and at 10 s for 1000 ms. For 700 ms, reading 13 at 9.1 s
  // must raise nothing, and reading 14 at 9.8 s must raise the alarm.
  for (const Case c : {Case{990, 10}, Case{1000, 10}, Case{700, 14}}) {
    // Adds the period to a failure message, since all three cases share the same lines.
    SCOPED_TRACE(c.periodMs);
    const auto steady0 = SteadyBase();
    // The clocks here count milliseconds, because whole seconds couldn't express these periods.
    int ms = 0;
    TAlarmMonitor monitor({[&] { return steady0 + std::chrono::milliseconds(ms); },
                           [&] { return Base() + std::chrono::milliseconds(ms); }});
    ASSERT_TRUE(monitor.SetLimits({25, std::nullopt, std::nullopt}));
    // Stays -1 if no alarm comes within the 21 readings, which no case expects, so a missing alarm
    // fails the check.
    int raisedAt = -1;
    int reading = 0;
    monitor.OnEvent = [&](const TAlarmEvent&) { raisedAt = reading; };
    // The loop stops after the first event. The counter has then moved on by one, which is why the
    // handler saves its value at the moment of the event.
    for (; reading <= 20 && raisedAt < 0; ++reading) {
      ms = reading * c.periodMs;
      monitor.OnReading({Base() + std::chrono::milliseconds(ms), 30});
    }
    EXPECT_EQ(raisedAt, c.alarmAtReading);
  }
}

}  // namespace
}  // namespace btthermo::alarms
