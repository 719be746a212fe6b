// The run's history as the window keeps it: each reading shown is kept and,
// while logging, on disk; a log that fails says so once and stops.
#include <filesystem>

#include <gtest/gtest.h>

#include "history/run_history.h"
#include "history_fixture.h"

namespace btthermo::history::testing {
namespace {

namespace fs = std::filesystem;

TEST(RunHistory, KeepsEveryReadingAndLogsThoseShownWhileLogging) {
  TTempDir dir;
  const std::string path = dir / "журнал.csv";
  TRunHistory history;
  int added = 0;
  history.OnAdded = [&] { ++added; };
  EXPECT_STREQ(history.LogMenuText(), "Записывать в файл…");

  const auto series = Series(Base(), {0, 1, 2, 3}, {20, 21, 22, 23});
  EXPECT_FALSE(history.Add(series[0].Time, series[0].Celsius));
  ASSERT_FALSE(history.StartLog(path));
  EXPECT_TRUE(history.Logging());
  EXPECT_STREQ(history.LogMenuText(), "Остановить запись");
  for (int i = 1; i < 3; ++i) {
    EXPECT_FALSE(history.Add(series[i].Time, series[i].Celsius));
    // On disk once the log's thread has written it.
    ASSERT_TRUE(history.WaitForLog());
    const auto logged = ReadCsv(path);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->Readings.size(), static_cast<std::size_t>(i));
  }
  history.StopLog();
  EXPECT_STREQ(history.LogMenuText(), "Записывать в файл…");
  EXPECT_FALSE(history.Add(series[3].Time, series[3].Celsius));

  EXPECT_EQ(ReadCsv(path)->Readings, (std::vector<TReading>{series[1], series[2]}));
  EXPECT_EQ(history.Size(), 4u);
  EXPECT_EQ(added, 4);

  const std::string exported = dir / "export.csv";
  ASSERT_FALSE(history.Export(TTime::min(), TTime::max(), exported));
  EXPECT_EQ(ReadCsv(exported)->Readings, series);
}

TEST(RunHistory, AFailedLogIsReportedOnceAndTheRunGoesOn) {
  TTempDir dir;
  const std::string path = dir / "log.csv";
  TRunHistory history;
  ASSERT_FALSE(history.StartLog(path));
  const auto series = Series(Base(), {0, 1, 2}, {20, 21, 22});
  EXPECT_FALSE(history.Add(series[0].Time, series[0].Celsius));
  fs::remove(path);

  // The write fails on the log's thread; the failure is handed over once,
  // by TakeLogError (the window's tick) or by the next Add.
  EXPECT_FALSE(history.Add(series[1].Time, series[1].Celsius));
  ASSERT_TRUE(history.WaitForLog());
  EXPECT_FALSE(history.Logging());
  const TError error = history.TakeLogError();
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  EXPECT_FALSE(history.TakeLogError()) << "said once";
  EXPECT_FALSE(history.Add(series[2].Time, series[2].Celsius)) << "said once";
  EXPECT_EQ(history.Size(), 3u) << "the readings are kept all the same";
}

}  // namespace
}  // namespace btthermo::history::testing

namespace btthermo::history::testing {
namespace {

// A log whose write fails while the next reading comes in: Add hands the
// failure over then, if the tick has not taken it before.
TEST(RunHistory, AddHandsOverAFailureNotYetTaken) {
  TTempDir dir;
  const std::string path = dir / "log.csv";
  TRunHistory history;
  ASSERT_FALSE(history.StartLog(path));
  std::filesystem::remove(path);
  EXPECT_FALSE(history.Add(Base(), 20));
  ASSERT_TRUE(history.WaitForLog());
  const TError error = history.Add(Base() + 1s, 21);
  ASSERT_TRUE(error);
  EXPECT_FALSE(history.TakeLogError());
}

// The chart's marks: the limits in force and the alarm starts, the latest
// kMostAlarmStarts of them.  Each change is told to the window; limits set
// again unchanged are not.
TEST(RunHistory, KeepsTheLimitsAndTheAlarmStartsForTheChart) {
  TRunHistory history;
  int told = 0;
  history.OnAdded = [&] { ++told; };
  EXPECT_FALSE(history.Marks().UpperLimit);
  EXPECT_FALSE(history.Marks().LowerLimit);
  EXPECT_TRUE(history.Marks().AlarmStarts.empty());

  history.SetLimits(30, 15);
  EXPECT_EQ(history.Marks().UpperLimit, 30);
  EXPECT_EQ(history.Marks().LowerLimit, 15);
  EXPECT_EQ(told, 1);
  history.SetLimits(30, 15);
  EXPECT_EQ(told, 1);
  history.SetLimits(std::nullopt, 15);
  EXPECT_FALSE(history.Marks().UpperLimit);
  EXPECT_EQ(told, 2);

  const std::size_t most = TRunHistory::kMostAlarmStarts;
  for (std::size_t i = 0; i < most + 2; ++i) {
    history.AddAlarmStart(Base() + std::chrono::seconds(i));
  }
  EXPECT_EQ(told, static_cast<int>(most + 4));
  const std::vector<TTime>& starts = history.Marks().AlarmStarts;
  ASSERT_EQ(starts.size(), most);
  EXPECT_EQ(starts.front(), Base() + 2s);
  EXPECT_EQ(starts.back(), Base() + std::chrono::seconds(most + 1));
}

}  // namespace
}  // namespace btthermo::history::testing
