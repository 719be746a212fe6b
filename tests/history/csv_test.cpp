// The CSV files: local ISO 8601 times, the export, and the running log with
// its failures.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>

#include "history/csv.h"
#include "history/local_time.h"
#include "history_fixture.h"
#include "sensor_link/serial_port.h"

namespace btthermo::history::testing {
namespace {

namespace fs = std::filesystem;

std::string SystemText(int error) {
  return SystemSerialService().SystemErrorText(static_cast<DWORD>(error));
}

TTime Utc(std::chrono::sys_seconds t) {
  return TTime(std::chrono::duration_cast<TClock::duration>(t.time_since_epoch()));
}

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
  for (const char* text : {
           "", "2026-12-15", "2026-12-15 14:03:27+03:00", "2026-12-15T14:03:27",
           "2026-12-15T14:03:27+0300", "2026-12-15T14:03:27+03:00 ",
           "2026-13-15T14:03:27+03:00", "2026-02-30T14:03:27+03:00",
           "2026-12-15T24:03:27+03:00", "2026-12-15T14:3:27+03:00",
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
  EXPECT_EQ(ReadCsv(path), series);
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
  ASSERT_EQ(back->size(), readings.Size());
  EXPECT_TRUE(std::equal(back->begin(), back->end(), readings.All().begin()));
}

TEST(CsvExport, ReportsWhyItCouldNotWrite) {
  const TTempDir dir;
  EXPECT_EQ(ExportCsv(dir / "missing/export.csv", Store(AcrossTheClockChange())),
            SystemText(ENOENT));
  EXPECT_EQ(ExportCsv("/dev/full", Store(AcrossTheClockChange())), SystemText(ENOSPC));
}

TEST(CsvParse, TakesOnlyWellFormedFiles) {
  const std::string row = "2026-12-15T14:03:27+03:00,23";
  const TReading reading{Base(), 23};
  const struct {
    std::string text;
    std::optional<std::vector<TReading>> readings;
  } cases[] = {
      {"time,celsius\n", std::vector<TReading>{}},
      {"time,celsius\n" + row + "\n", std::vector<TReading>{reading}},
      {"time,celsius\r\n" + row + "\r\n", std::vector<TReading>{reading}},
      {"time,celsius\n" + row, std::vector<TReading>{reading}},  // no last line end
      {"", std::nullopt},
      {row + "\n", std::nullopt},  // no header
      {"time,celsius\ntime,celsius\n", std::nullopt},
      {"time,celsius\n" + row + ",1\n", std::nullopt},
      {"time,celsius\n2026-12-15T14:03:27+03:00,256\n", std::nullopt},
      {"time,celsius\n2026-12-15T14:03:27+03:00,-1\n", std::nullopt},
      {"time,celsius\n2026-12-15T14:03:27+03:00,\n", std::nullopt},
      {"time,celsius\n\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCsv(c.text), c.readings) << c.text;
}

// ---- the running log -----------------------------------------------------

TEST(CsvLog, AppendsEachRowAsItComesWithOneHeader) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string path = dir / "журнал.csv";
  const TReading r1{Base(), 23}, r2{Base() + 1s, 24}, r3{Base() + 2s, 0};

  TCsvLog log;
  EXPECT_FALSE(log.IsLogging());
  EXPECT_EQ(log.Append(r1), std::nullopt);  // not logging: nothing written
  ASSERT_EQ(log.Start(path), std::nullopt);
  EXPECT_TRUE(log.IsLogging());
  EXPECT_EQ(log.Path(), path);
  EXPECT_EQ(ReadText(path), "time,celsius\n");
  ASSERT_EQ(log.Append(r1), std::nullopt);
  EXPECT_EQ(ReadText(path), "time,celsius\n2026-12-15T14:03:27+03:00,23\n");
  ASSERT_EQ(log.Append(r2), std::nullopt);
  log.Stop();
  EXPECT_FALSE(log.IsLogging());
  EXPECT_EQ(log.Append(r3), std::nullopt);
  EXPECT_EQ(ReadCsv(path), (std::vector<TReading>{r1, r2}));

  // Started again on the same file: appended, no second header.
  ASSERT_EQ(log.Start(path), std::nullopt);
  ASSERT_EQ(log.Append(r3), std::nullopt);
  EXPECT_EQ(ReadText(path),
            "time,celsius\n"
            "2026-12-15T14:03:27+03:00,23\n"
            "2026-12-15T14:03:28+03:00,24\n"
            "2026-12-15T14:03:29+03:00,0\n");
}

TEST(CsvLog, AddsTheHeaderOnlyToAnEmptyFile) {
  const TTempDir dir;
  const struct {
    const char* before;
    bool header;
  } cases[] = {{"", true}, {"time,celsius\n", false}, {"something else\n", false}};
  for (const auto& c : cases) {
    WriteText(dir / "log.csv", c.before);
    TCsvLog log;
    ASSERT_EQ(log.Start(dir / "log.csv"), std::nullopt);
    ASSERT_EQ(log.Append({Base(), 7}), std::nullopt);
    log.Stop();
    const std::string expected =
        std::string(c.before) + (c.header ? "time,celsius\n" : "") + CsvRow({Base(), 7});
    EXPECT_EQ(ReadText(dir / "log.csv"), expected) << c.before;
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
    EXPECT_EQ(log.Append({Base(), 1}), std::nullopt);
  }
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
       [](const std::string&, const std::string& path) {
         return path;
       },
       EFBIG},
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
    ASSERT_EQ(log.Append(r1), std::nullopt);
    ASSERT_EQ(log.Append(r2), std::nullopt);
    const std::string kept = c.fault(folder, path);
    {
      std::optional<TFileSizeLimit> limit;
      if (c.error == EFBIG) limit.emplace(fs::file_size(path) + 10);
      EXPECT_EQ(log.Append(r3), SystemText(c.error));
    }
    EXPECT_FALSE(log.IsLogging());
    EXPECT_EQ(log.Append(r3), std::nullopt);  // reported once
    EXPECT_EQ(log.Append(r3), std::nullopt);
    if (!kept.empty()) {
      EXPECT_EQ(ReadCsv(kept), (std::vector<TReading>{r1, r2}));  // no part of a row
    }
  }
}

}  // namespace
}  // namespace btthermo::history::testing
