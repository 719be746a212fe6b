// The CSV files: local ISO 8601 times, the export, and the running log with
// its failures.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "base/error.h"
#include "history/csv.h"
#include "history/local_time.h"
#include "history/texts.h"
#include "history_fixture.h"

namespace btthermo::history::testing {
namespace {

namespace fs = std::filesystem;

std::string SystemText(int error) { return SystemErrorText(static_cast<unsigned long>(error)); }

TEST(CsvTime, IsLocalIso8601WithItsOffset) {
  using namespace std::chrono;
  const struct {
    const char* tz;
    TTime time;
    const char* text;
  } cases[] = {
      {"MSK-3", Base(), "2026-12-15T14:03:27+03:00"},
      {"MSK-3", Base() + 999ms, "2026-12-15T14:03:27+03:00"},  // the fraction is dropped
      {"UTC0", Base(), "2026-12-15T11:03:27+00:00"},
      {"<-0330>3:30", Base(), "2026-12-15T07:33:27-03:30"},
      {"<+1345>-13:45", Base(), "2026-12-16T00:48:27+13:45"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Base(), "2026-12-15T12:03:27+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Base() - days(180), "2026-06-18T13:03:27+02:00"},
  };
  for (const auto& c : cases) {
    const TZone zone(c.tz);
    EXPECT_EQ(IsoLocalTime(c.time), c.text) << c.tz;
    EXPECT_EQ(ParseIsoTime(c.text), floor<seconds>(c.time)) << c.text;
  }
  EXPECT_EQ(ParseIsoTime("2026-12-15T11:03:27Z"), Base());
}

TEST(CsvTime, RejectsWhatIsNotSuchATime) {
  for (const char* text :
       {"", "2026-12-15", "2026-12-15 14:03:27+03:00", "2026-12-15T14:03:27",
        "2026-12-15T14:03:27+0300", "2026-12-15T14:03:27+03:00 ", "2026-13-15T14:03:27+03:00",
        "2026-02-30T14:03:27+03:00", "2026-12-15T24:03:27+03:00", "2026-12-15T14:3:27+03:00",
        "2026-12-15T14:03:27*03:00", "+026-12-15T14:03:27+03:00"}) {
    EXPECT_FALSE(ParseIsoTime(text)) << text;
  }
}

// Readings every half hour over the night summer time ends in Central
// Europe, when 02:00 to 03:00 local comes twice.
std::vector<TReading> AcrossTheClockChange() {
  using namespace std::chrono;
  const auto start = sys_days(2026y / October / 24) + 23h;
  std::vector<TReading> readings;
  const int values[] = {0, 21, 255, 22, 23, 100, 9};
  for (int i = 0; i < 7; ++i) readings.push_back({Utc(start + i * 30min), values[i]});
  return readings;
}

// Lets a file grow no larger than a limit, as a full disk would.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(std::uintmax_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of a signal
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

TEST(CsvExport, WritesEveryReadingAndReadsBackEqual) {
  const TZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const TTempDir dir;
  const std::string path = dir / "журнал температуры.csv";
  WriteText(path, std::string(5000, 'x') + "\n");  // replaced, confirmed by the dialog
  const auto series = AcrossTheClockChange();

  ASSERT_EQ(ExportCsv(path, Store(series)), std::nullopt);
  EXPECT_EQ(ReadText(path),
            "time,celsius\n"
            "2026-10-25T01:00:00+02:00,0\n"
            "2026-10-25T01:30:00+02:00,21\n"
            "2026-10-25T02:00:00+02:00,255\n"
            "2026-10-25T02:30:00+02:00,22\n"
            "2026-10-25T02:00:00+01:00,23\n"
            "2026-10-25T02:30:00+01:00,100\n"
            "2026-10-25T03:00:00+01:00,9\n");
  EXPECT_EQ(ReadCsv(path)->Readings, series);
}

TEST(CsvExport, RoundTripsAWeekOfReadings) {
  const TTempDir dir;
  TReadings readings;
  for (int i = 0; i < 7 * 24 * 3600; i += 7) {
    readings.Append(Base() + std::chrono::seconds(i), (i / 7) % 256);
  }
  ASSERT_EQ(ExportCsv(dir / "week.csv", readings), std::nullopt);
  const auto back = ReadCsv(dir / "week.csv");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Readings.size(), readings.Size());
  EXPECT_EQ(back->Skipped, 0u);
  EXPECT_TRUE(std::equal(back->Readings.begin(), back->Readings.end(), readings.All().begin()));
}

TEST(CsvExport, ReportsWhyItCouldNotWrite) {
  const TTempDir dir;
  EXPECT_EQ(ExportCsv(dir / "missing/export.csv", Store(AcrossTheClockChange())),
            SystemText(ENOENT));
  EXPECT_EQ(ExportCsv("/dev/full", Store(AcrossTheClockChange())), SystemText(ENOSPC));
}

// The disk fills up in the middle of the export: the file it was to replace
// keeps its old content, and no temporary file is left beside it.
TEST(CsvExport, AFailedExportLeavesTheOldFileAsItWas) {
  const TTempDir dir;
  const std::string path = dir / "export.csv";
  const std::string old = "time,celsius\n2026-12-15T14:03:27+03:00,23\n";
  WriteText(path, old);
  TReadings week;
  for (int i = 0; i < 7 * 24 * 3600; i += 60) week.Append(Base() + std::chrono::seconds(i), 20);
  {
    const TFileSizeLimit limit(100000);  // a few thousand rows fit, not all
    EXPECT_EQ(ExportCsv(path, week), SystemText(EFBIG));
  }
  EXPECT_EQ(ReadText(path), old);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"export.csv"});

  // With room again, the same export replaces it whole.
  ASSERT_EQ(ExportCsv(path, week), std::nullopt);
  EXPECT_EQ(ReadCsv(path)->Readings.size(), week.Size());
}

// The new file takes the old one's place as the user sees it: through a
// link to it, and with its permissions.
TEST(CsvExport, ReplacesTheFileALinkPointsToAndKeepsItsPermissions) {
  const TTempDir dir;
  const std::string file = dir / "data.csv", link = dir / "link.csv";
  WriteText(file, "old\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(file, link);
  ASSERT_EQ(ExportCsv(link, Store(AcrossTheClockChange())), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadCsv(file)->Readings, AcrossTheClockChange());
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(CsvParse, SkipsMalformedRowsAndNeedsTheHeader) {
  const std::string row = "2026-12-15T14:03:27+03:00,23";
  const TReading reading{Base(), 23};
  const std::vector<TReading> one{reading};
  const struct {
    std::string text;
    bool read;  // false: not such a file at all
    std::vector<TReading> readings;
    std::size_t skipped;
  } cases[] = {
      {"time,celsius\n", true, {}, 0},
      {"time,celsius\n" + row + "\n", true, one, 0},
      {"time,celsius\r\n" + row + "\r\n", true, one, 0},
      {"time,celsius\n" + row, true, one, 0},  // no last line end
      {"time,celsius\ntime,celsius\n", true, {}, 1},
      {"time,celsius\n" + row + ",1\n", true, {}, 1},
      {"time,celsius\n2026-12-15T14:03:27+03:00,256\n" + row + "\n", true, one, 1},
      {"time,celsius\n2026-12-15T14:03:27+03:00,-1\n", true, {}, 1},
      {"time,celsius\n2026-12-15T14:03:27+03:00,\n", true, {}, 1},
      {"time,celsius\n\n" + row + "\n", true, one, 1},
      // A row torn by a crash, the next one on a line of its own.
      {"time,celsius\n" + row + "\n2026-12-15T14:0\n" + row + "\n", true, {reading, reading}, 1},
      // ... and glued onto it.
      {"time,celsius\n2026-12-15T14:0" + row + "\n" + row + "\n", true, one, 1},
      {"", false, {}, 0},
      {row + "\n", false, {}, 0},  // no header
      {"time,cel", false, {}, 0},
      {"notes\ntime,celsius\n", false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseCsv(c.text);
    ASSERT_EQ(parsed.has_value(), c.read);
    if (!parsed) continue;
    EXPECT_EQ(parsed->Readings, c.readings);
    EXPECT_EQ(parsed->Skipped, c.skipped);
  }
}

// ---- the running log -----------------------------------------------------

TEST(CsvLog, AppendsEachRowAsItComesWithOneHeader) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string path = dir / "журнал.csv";
  const TReading r1{Base(), 23}, r2{Base() + 1s, 24}, r3{Base() + 2s, 0};

  TCsvLog log;
  EXPECT_FALSE(log.IsLogging());
  log.Append(r1);  // not logging: nothing written
  ASSERT_EQ(log.Start(path), std::nullopt);
  EXPECT_TRUE(log.IsLogging());
  EXPECT_EQ(log.Path(), path);
  EXPECT_EQ(ReadText(path), "time,celsius\n");
  log.Append(r1);
  ASSERT_TRUE(log.WaitWritten(10s));
  EXPECT_EQ(ReadText(path), "time,celsius\n2026-12-15T14:03:27+03:00,23\n");
  log.Append(r2);
  log.Stop();  // writes what was handed over first
  EXPECT_FALSE(log.IsLogging());
  log.Append(r3);
  EXPECT_EQ(ReadCsv(path)->Readings, (std::vector<TReading>{r1, r2}));

  // Started again on the same file: appended, no second header.
  ASSERT_EQ(log.Start(path), std::nullopt);
  log.Append(r3);
  log.Stop();
  EXPECT_EQ(ReadText(path),
            "time,celsius\n"
            "2026-12-15T14:03:27+03:00,23\n"
            "2026-12-15T14:03:28+03:00,24\n"
            "2026-12-15T14:03:29+03:00,0\n");
  EXPECT_EQ(log.TakeError(), std::nullopt);
}

// What a log resumes into: a header only where there is none, a torn last
// line ended first, and nothing at all written into a file that is no log.
TEST(CsvLog, ResumesOnlyALogAndNeverGluesOntoATornRow) {
  const TTempDir dir;
  const std::string header = "time,celsius\n";
  const std::string row = CsvRow({Base() - 1h, 19});
  const std::string torn = row.substr(0, 20);  // a power cut inside the row
  const TReading next{Base(), 7};
  const struct {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    bool refused;
    std::string after;               // before the new row
    std::vector<TReading> readings;  // read back, the new row included
    std::size_t skipped;
  } cases[] = {
      {"missing file", std::nullopt, false, header, {next}, 0},
      {"empty file", "", false, header, {next}, 0},
      {"header", header, false, header, {next}, 0},
      {"header and rows", header + row, false, header + row, {{Base() - 1h, 19}, next}, 0},
      {"torn last row",
       header + row + torn,
       false,
       header + row + torn + "\n",
       {{Base() - 1h, 19}, next},
       1},
      {"header without its line end", "time,celsius", false, header, {next}, 0},
      {"torn header", "time,cel", false, header, {next}, 0},
      {"CRLF lines",
       "time,celsius\r\n" + row.substr(0, row.size() - 1) + "\r\n",
       false,
       "time,celsius\r\n" + row.substr(0, row.size() - 1) + "\r\n",
       {{Base() - 1h, 19}, next},
       0},
      {"notes", "shopping: milk, bread\n", true, "", {}, 0},
      {"header not first", "notes\n" + header + row, true, "", {}, 0},
      {"longer first line", "time,celsius,humidity\n", true, "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "log.csv";
    fs::remove(path);
    if (c.before) WriteText(path, *c.before);
    TCsvLog log;
    const TError started = log.Start(path);
    if (c.refused) {
      EXPECT_EQ(started, std::string(kLogNotACsvLog));
      EXPECT_FALSE(log.IsLogging());
      log.Append(next);
      EXPECT_EQ(ReadText(path), *c.before) << "left untouched";
      continue;
    }
    ASSERT_EQ(started, std::nullopt);
    log.Append(next);
    log.Stop();
    EXPECT_EQ(ReadText(path), c.after + CsvRow(next));
    const auto read = ReadCsv(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Readings, c.readings);
    EXPECT_EQ(read->Skipped, c.skipped);
  }
}

TEST(CsvLog, ThatCannotStartSaysWhy) {
  const TTempDir dir;
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir / "missing/log.csv", ENOENT},
      {dir.Path(), EISDIR},
      {"/dev/full", ENOSPC},  // the header finds the disk full
  };
  for (const auto& c : cases) {
    TCsvLog log;
    EXPECT_EQ(log.Start(c.path), SystemText(c.error)) << c.path;
    EXPECT_FALSE(log.IsLogging());
    log.Append({Base(), 1});
    EXPECT_EQ(log.TakeError(), std::nullopt);
  }
}

// The disk is slow: Append returns while the write is held, the row is on
// the disk once the write is let go, and Stop waits for what is pending.
TEST(CsvLog, WritesOnItsOwnThread) {
  const TTempDir dir;
  const std::string path = dir / "slow.csv";
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> writes{0};
  TCsvLog log;
  log.SetBeforeWrite([&] {
    ++writes;
    released.wait();
  });
  ASSERT_EQ(log.Start(path), std::nullopt);
  const TReading r1{Base(), 21}, r2{Base() + 1s, 22};
  log.Append(r1);
  while (writes == 0) std::this_thread::yield();  // the thread holds r1's write
  log.Append(r2);                                 // returns although the disk does not take r1 yet
  EXPECT_FALSE(log.WaitWritten(50ms));
  EXPECT_EQ(ReadText(path), "time,celsius\n");
  go.set_value();
  ASSERT_TRUE(log.WaitWritten(10s));
  EXPECT_EQ(ReadCsv(path)->Readings, (std::vector<TReading>{r1, r2}));
  EXPECT_EQ(writes, 2);  // r2 waited for r1, then went alone
  log.Stop();
  EXPECT_EQ(log.TakeError(), std::nullopt);
}

// A disk that does not answer: Stop gives up after kStopWait instead of
// holding the window for good; the row being written when the disk comes
// back stays whole, and the rows still waiting are dropped.
TEST(CsvLog, StopDoesNotWaitForAStuckDiskForever) {
  const TTempDir dir;
  const std::string path = dir / "stuck.csv";
  // Shared with the log's thread, which may outlive the log.
  auto stuck = std::make_shared<std::promise<void>>();
  auto entered = std::make_shared<std::atomic<bool>>(false);
  std::shared_future<void> released = stuck->get_future().share();
  const TReading r1{Base(), 21}, r2{Base() + 1s, 22};
  {
    TCsvLog log;
    log.SetBeforeWrite([released, entered] {
      *entered = true;
      released.wait();
    });
    ASSERT_EQ(log.Start(path), std::nullopt);
    log.Append(r1);
    while (!*entered) std::this_thread::yield();
    log.Append(r2);
    log.Stop();  // returns with the disk still stuck
    EXPECT_FALSE(log.IsLogging());
  }  // the log is gone; its thread still waits for the disk
  EXPECT_EQ(ReadText(path), "time,celsius\n");
  stuck->set_value();
  std::optional<TCsvRows> read;
  for (int i = 0; i < 1000; ++i) {
    read = ReadCsv(path);
    if (read && !read->Readings.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Readings, std::vector<TReading>{r1});
  EXPECT_EQ(read->Skipped, 0u);
}

TEST(CsvLog, StopsAtTheFirstFailedWriteAndReportsItOnce) {
  const struct {
    const char* name;
    // Makes the next row fail; gives the file that keeps the rows, if any.
    std::function<std::string(const std::string& folder, const std::string& path)> fault;
    int error;
  } cases[] = {
      {"the file was removed",
       [](const std::string&, const std::string& path) {
         fs::remove(path);
         return std::string();
       },
       ENOENT},
      {"its folder was removed",
       [](const std::string& folder, const std::string&) {
         fs::remove_all(folder);
         return std::string();
       },
       ENOENT},
      {"the file was moved away",
       [](const std::string& folder, const std::string& path) {
         fs::rename(path, folder + "/moved.csv");
         return folder + "/moved.csv";
       },
       ENOENT},
      {"another file took its place",
       [](const std::string& folder, const std::string& path) {
         fs::rename(path, folder + "/old.csv");
         WriteText(path, "");
         return folder + "/old.csv";
       },
       ENOENT},
      {"the disk is full",  // the next row fits only in part
       [](const std::string&, const std::string& path) { return path; }, EFBIG},
  };
  const TReading r1{Base(), 23}, r2{Base() + 1s, 24}, r3{Base() + 2s, 25};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TTempDir dir;
    const std::string folder = dir / "logs";
    fs::create_directory(folder);
    const std::string path = folder + "/log.csv";

    TCsvLog log;
    ASSERT_EQ(log.Start(path), std::nullopt);
    log.Append(r1);
    log.Append(r2);
    ASSERT_TRUE(log.WaitWritten(10s));
    const std::string kept = c.fault(folder, path);
    {
      std::optional<TFileSizeLimit> limit;
      if (c.error == EFBIG) limit.emplace(fs::file_size(path) + 10);
      log.Append(r3);
      ASSERT_TRUE(log.WaitWritten(10s));
    }
    EXPECT_FALSE(log.IsLogging());
    EXPECT_EQ(log.TakeError(), SystemText(c.error));
    EXPECT_EQ(log.TakeError(), std::nullopt);  // reported once
    log.Append(r3);
    log.Stop();
    EXPECT_EQ(log.TakeError(), std::nullopt);
    if (!kept.empty()) {
      const auto read = ReadCsv(kept);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->Readings, (std::vector<TReading>{r1, r2}));
      EXPECT_EQ(read->Skipped, 0u);  // no part of a row
    }
  }
}

}  // namespace
}  // namespace btthermo::history::testing
