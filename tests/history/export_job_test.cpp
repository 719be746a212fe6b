// "Сохранить CSV…" on the export job's thread: the window's thread only
// starts it and reads how far it is.  A gate before each chunk of rows
// plays a slow disk, so that each test sees the export under way at a
// point of its choosing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "history/export_job.h"
#include "history/history_view.h"
#include "history/reading_store.h"
#include "history/run_history.h"
#include "history/texts.h"
#include "history_fixture.h"
#include "store_fixture.h"
#include "tests/shared/write_gate.h"

namespace btthermo::history::testing {
namespace {

namespace fs = std::filesystem;
using btthermo::testing::TWriteGate;

std::string SystemText(int error) { return SystemErrorText(static_cast<unsigned long>(error)); }

// A reading a second from Base(): some ten chunks of rows.
TReadings Seconds(int count) {
  TReadings readings(static_cast<std::size_t>(count) + 1);
  for (int i = 0; i < count; ++i) readings.Append(Base() + std::chrono::seconds(i), 20 + i % 7);
  return readings;
}

std::vector<TReading> AllOf(const TReadings& readings) {
  std::vector<TReading> all;
  for (const TReading reading : readings.All()) all.push_back(reading);
  return all;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Under way: the rows of the chunks let through are counted, the chosen
// file keeps its old content, no second export starts; let go, the file
// holds every row.
TEST(ExportJob, WritesOnItsOwnThreadAndCountsTheRowsWritten) {
  const TTempDir dir;
  const std::string path = dir / "export.csv";
  WriteText(path, "old\n");
  const TReadings readings = Seconds(30000);
  auto gate = std::make_shared<TWriteGate>(2);
  TExportJob job;
  job.SetBeforeWrite(TWriteGate::Hook(gate));
  ASSERT_TRUE(job.Start(readings, path));
  ASSERT_TRUE(gate->WaitHeld());  // two chunks written, the third held

  EXPECT_TRUE(job.Running());
  const std::size_t written = job.RowsWritten();
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, readings.Size());
  EXPECT_EQ(job.TakeOutcome(), std::nullopt);
  EXPECT_EQ(ReadText(path), "old\n") << "the chosen file is replaced at the end only";
  EXPECT_FALSE(job.Start(readings, dir / "second.csv")) << "one export at a time";
  EXPECT_FALSE(fs::exists(dir / "second.csv"));

  gate->Allow(1);
  ASSERT_TRUE(gate->WaitHeld());
  EXPECT_GT(job.RowsWritten(), written) << "the count follows the chunks";

  gate->Open();
  ASSERT_TRUE(job.Wait(10s));
  EXPECT_FALSE(job.Running());
  const std::optional<TExportOutcome> outcome = job.TakeOutcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Error, std::nullopt);
  EXPECT_FALSE(outcome->Cancelled);
  EXPECT_EQ(outcome->Rows, readings.Size());
  EXPECT_EQ(job.RowsWritten(), readings.Size());
  EXPECT_EQ(job.TakeOutcome(), std::nullopt) << "taken once";
  EXPECT_EQ(ReadCsv(path)->Readings, AllOf(readings));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"export.csv"});

  // The next one starts once the first has ended.
  ASSERT_TRUE(job.Start(Seconds(3), dir / "second.csv"));
  ASSERT_TRUE(job.Wait(10s));
  EXPECT_EQ(job.TakeOutcome()->Rows, 3u);
}

// Cancelled at a chunk, or before the first: the chosen file stays as it
// was and no temporary is left beside it.
TEST(ExportJob, ACancelledExportLeavesTheChosenFileAsItWas) {
  for (const std::size_t allowed : {0u, 3u}) {
    SCOPED_TRACE(allowed);
    const TTempDir dir;
    const std::string path = dir / "export.csv";
    WriteText(path, "old\n");
    auto gate = std::make_shared<TWriteGate>(allowed);
    TExportJob job;
    job.SetBeforeWrite(TWriteGate::Hook(gate));
    ASSERT_TRUE(job.Start(Seconds(30000), path));
    ASSERT_TRUE(gate->WaitHeld());
    EXPECT_EQ(Names(dir.Path()).size(), 2u) << "the temporary beside it";
    job.Cancel();
    gate->Open();
    ASSERT_TRUE(job.Wait(10s));
    const std::optional<TExportOutcome> outcome = job.TakeOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->Cancelled);
    EXPECT_EQ(outcome->Error, std::nullopt);
    EXPECT_EQ(ReadText(path), "old\n");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"export.csv"});
  }
}

// A job destroyed while its export runs (the program ends) cancels it.
TEST(ExportJob, DestroyedWhileWritingItCancelsAndLeavesNoFile) {
  const TTempDir dir;
  const std::string path = dir / "export.csv";
  auto gate = std::make_shared<TWriteGate>(1);
  {
    TExportJob job;
    job.SetBeforeWrite(TWriteGate::Hook(gate));
    ASSERT_TRUE(job.Start(Seconds(30000), path));
    ASSERT_TRUE(gate->WaitHeld());
    gate->Allow(1);  // the chunk under way ends; the cancel is seen at the next
  }
  EXPECT_TRUE(Names(dir.Path()).empty());
}

// A write that fails is the outcome, in the system's words; the chosen
// file (none here) is not made.
TEST(ExportJob, AFailureIsTheOutcome) {
  const TTempDir dir;
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir / "missing/export.csv", ENOENT},
      {"/dev/full", ENOSPC},  // the first chunk finds the disk full
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TExportJob job;
    ASSERT_TRUE(job.Start(Seconds(100), c.path));
    ASSERT_TRUE(job.Wait(10s));
    const std::optional<TExportOutcome> outcome = job.TakeOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->Error, SystemText(c.error));
    EXPECT_FALSE(outcome->Cancelled);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// ---- From the store, through the window's model ----

class ExportFromTheStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two days of a reading a second, up to an hour ago.
    bench::GenerateStore(dir / "COM3", end, 48h, 48h);
    store.Open(now.Wall);
    ASSERT_TRUE(store.WaitLoaded(60s));
    history.UseStore(&store);
    dialogs.AskSavePath = [this](const TSaveRequest&) { return std::optional(path); };
    dialogs.ShowError = [this](const TMessage& m) { errors.push_back(m); };
  }
  void TearDown() override { history.UseStore(nullptr); }

  const TTempDir dir;
  const TInstant now = TInstant::FromWall(std::chrono::floor<std::chrono::seconds>(Base()));
  const TTime end = now.Wall - 1h;
  TReadingStore store{dir / "COM3"};
  TRunHistory history;
  std::string path = dir / "week.csv";
  TDialogs dialogs;
  std::vector<TMessage> errors;
};

// What the window shows while the export writes and after.
TEST_F(ExportFromTheStore, TheViewSaysHowFarItIsAndTheButtonWaits) {
  EXPECT_EQ(ExportView(history, dialogs), (TExportView{"", true, false}));
  auto gate = std::make_shared<TWriteGate>(4);
  history.Exporting().SetBeforeWrite(TWriteGate::Hook(gate));
  ExportSpan(history, TSpan::kWeek, now, dialogs);
  ASSERT_TRUE(gate->WaitHeld());

  const TExportView during = ExportView(history, dialogs);
  const std::size_t written = history.Exporting().RowsWritten();
  EXPECT_GT(written, 0u);
  EXPECT_EQ(during.Line, "Сохранение… строк: " + std::to_string(written));
  EXPECT_EQ(during.Line, kExportProgress + std::to_string(written));
  EXPECT_FALSE(during.CanSave);
  EXPECT_TRUE(during.Running);
  int asked = 0;
  TDialogs counting = dialogs;
  counting.AskSavePath = [&](const TSaveRequest&) {
    ++asked;
    return std::optional(dir / "other.csv");
  };
  ExportSpan(history, TSpan::kWeek, now, counting);
  EXPECT_EQ(asked, 0) << "no dialog while an export runs";

  gate->Open();
  ASSERT_TRUE(history.Exporting().Wait(60s));
  EXPECT_EQ(ExportView(history, dialogs), (TExportView{"", true, false}));
  EXPECT_TRUE(errors.empty());
  const auto rows = ReadCsv(path);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->Readings.size(), static_cast<std::size_t>(48 * 3600));
  EXPECT_EQ(rows->Readings.front().Time, end - 48h);
  EXPECT_EQ(rows->Readings.back().Time, end - 1s);
}

// Readings handed to the store just before are in the export: it waits
// for the store to write them, on its own thread.
TEST_F(ExportFromTheStore, HoldsWhatWasHandedToTheStoreJustBefore) {
  const TReading latest{end + 5s, 31};
  history.Add(latest.Time, latest.Celsius);
  ExportSpan(history, TSpan::kDay, now, dialogs);
  ASSERT_TRUE(history.Exporting().Wait(60s));
  ExportView(history, dialogs);
  EXPECT_TRUE(errors.empty());
  const auto rows = ReadCsv(path);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Readings.back(), latest);
}

// A failure is told once, as an error box (FileErrorMessage).
TEST_F(ExportFromTheStore, AFailureIsShownOnceInAnErrorBox) {
  path = dir / "no/such/folder/week.csv";
  ExportSpan(history, TSpan::kWeek, now, dialogs);
  ASSERT_TRUE(history.Exporting().Wait(60s));
  EXPECT_EQ(ExportView(history, dialogs), (TExportView{"", true, false}));
  EXPECT_EQ(ExportView(history, dialogs), (TExportView{"", true, false}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], FileErrorMessage(SystemText(ENOENT)));
}

// The program ends meanwhile: the export is cancelled, the file chosen
// never appears, and the store may go (the history lets go of it).
TEST_F(ExportFromTheStore, CancelledWhenTheProgramEndsNoFileIsLeft) {
  auto gate = std::make_shared<TWriteGate>(2);
  history.Exporting().SetBeforeWrite(TWriteGate::Hook(gate));
  ExportSpan(history, TSpan::kWeek, now, dialogs);
  ASSERT_TRUE(gate->WaitHeld());
  CancelExport(history);
  history.UseStore(nullptr);
  gate->Open();
  ASSERT_TRUE(history.Exporting().Wait(60s));
  EXPECT_TRUE(history.Exporting().TakeOutcome()->Cancelled);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"COM3"});
}

// The history window closes meanwhile: the export writes on.  While a
// window follows it, the main window's tick (ReportExport) leaves its end
// to that window; once none does, the tick takes the end: a failure is
// shown once in the main window's error box, success says nothing.
TEST_F(ExportFromTheStore, WritesOnWhenTheWindowClosesAndTheMainWindowReportsItsEnd) {
  struct TCase {
    const char* name;
    std::string file;  // under dir
    bool fails;
  };
  const TCase cases[] = {
      {"written", "closed.csv", false},
      {"failed", "no/such/folder/closed.csv", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    path = dir / c.file;
    auto gate = std::make_shared<TWriteGate>(2);
    history.Exporting().SetBeforeWrite(TWriteGate::Hook(gate));
    FollowExport(history);  // the history window is open
    ExportSpan(history, TSpan::kWeek, now, dialogs);
    if (c.fails) {
      ASSERT_TRUE(history.Exporting().Wait(60s));  // it never got to write
    } else {
      ASSERT_TRUE(gate->WaitHeld());
    }
    ReportExport(history, dialogs);
    EXPECT_TRUE(errors.empty()) << "the window that follows it says how it ended";
    FollowExport(history);  // a window opened again before the first was gone
    LeaveExport(history);
    ReportExport(history, dialogs);
    EXPECT_TRUE(errors.empty()) << "the window opened again follows it";

    LeaveExport(history);  // that window closes too
    gate->Open();
    ASSERT_TRUE(history.Exporting().Wait(60s));
    ReportExport(history, dialogs);
    ReportExport(history, dialogs);
    if (c.fails) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], FileErrorMessage(SystemText(ENOENT)));
    } else {
      EXPECT_TRUE(errors.empty()) << "success says nothing";
      const auto rows = ReadCsv(path);
      ASSERT_TRUE(rows) << "the file complete under the chosen name";
      EXPECT_EQ(rows->Readings.size(), static_cast<std::size_t>(48 * 3600));
    }
    EXPECT_EQ(history.Exporting().TakeOutcome(), std::nullopt) << "taken by the tick";
  }
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"COM3", "closed.csv"}))
      << "no temporary is left";
}

// A write held by the disk for good: the job's end does not wait for it
// (its destructor returns; the bound only fails the test instead of
// hanging it).  Once the write returns, the thread finds the cancel and
// removes its temporary: the chosen file never appears.
TEST(ExportJob, ItsEndDoesNotWaitForAWriteThatHangs) {
  const TTempDir dir;
  const std::string path = dir / "export.csv";
  auto gate = std::make_shared<TWriteGate>(1);
  auto job = std::make_unique<TExportJob>();
  job->SetBeforeWrite(TWriteGate::Hook(gate));
  ASSERT_TRUE(job->Start(Seconds(30000), path));
  ASSERT_TRUE(gate->WaitHeld());

  auto ended = std::async(std::launch::async, [&job] { job.reset(); });
  const bool returned = ended.wait_for(60s) == std::future_status::ready;
  gate->Open();  // the disk comes back: the thread may leave
  ended.wait();
  EXPECT_TRUE(returned) << "the destructor waited for the held write";
  EXPECT_FALSE(job);

  for (int i = 0; i < 1000 && !Names(dir.Path()).empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{}) << "no temporary, no file";
}

// A store that has not written what it was handed (never opened, here):
// the export waits for it on its own thread, and the store may go
// meanwhile: handed back (UseStore), it is not touched again, and the
// export writes what the day files hold.
TEST(ExportFromAStoreThatGoes, TheExportLetsGoOfIt) {
  const TTempDir dir;
  TRunHistory history;
  auto store = std::make_unique<TReadingStore>(dir / "COM3");
  history.UseStore(store.get());
  history.Add(Base(), 20);
  ASSERT_TRUE(history.StartExport(Base() - 1h, Base() + 1h, dir / "export.csv"));
  history.UseStore(nullptr);
  store.reset();
  ASSERT_TRUE(history.Exporting().Wait(10s));
  const auto outcome = history.Exporting().TakeOutcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Error, std::nullopt);
  EXPECT_EQ(outcome->Rows, 0u);
  EXPECT_EQ(ReadText(dir / "export.csv"), "time,celsius\n");
}

// Without a store, the readings in memory of the span are exported.
TEST(ExportFromMemory, TheSpansReadingsInMemory) {
  const TTempDir dir;
  TRunHistory history;
  const TInstant now = TInstant::Now();
  const auto series = Series(now.Wall - 30min, {0, 1, 2}, {20, 21, 22});
  for (const TReading& r : series) history.Add(r.Time, r.Celsius);
  TDialogs dialogs;
  dialogs.AskSavePath = [&](const TSaveRequest&) { return std::optional(dir / "run.csv"); };
  ExportSpan(history, TSpan::kOneHour, now, dialogs);
  ASSERT_TRUE(history.Exporting().Wait(10s));
  EXPECT_EQ(history.Exporting().TakeOutcome()->Rows, 3u);
  const auto rows = ReadCsv(dir / "run.csv");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->Readings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows->Readings[i].Time, std::chrono::floor<std::chrono::seconds>(series[i].Time));
    EXPECT_EQ(rows->Readings[i].Celsius, series[i].Celsius);
  }
}

}  // namespace
}  // namespace btthermo::history::testing
