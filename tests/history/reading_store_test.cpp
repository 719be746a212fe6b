// The store of readings kept on disk: day files per local day, minute
// summaries per month, retention, reopening, foreign and torn files, and a
// store that cannot be written.  Real files in a temporary folder; the
// clocks are the readings' own times, set by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "history/csv.h"
#include "history/folders.h"
#include "history/local_time.h"
#include "history/reading_store.h"
#include "history/store_files.h"
#include "history/texts.h"
#include "history_fixture.h"

namespace btthermo::history::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr auto kWait = 10s;
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// A UTC calendar time.
TTime At(sys_days day, seconds time) { return Utc(day + time); }

// The files of a folder (not its subfolders), by name, sorted.
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names of day files, with the lock and the state every store that
// wrote its folder leaves there, sorted as FileNames gives them.
std::vector<std::string> WithStoreFiles(std::vector<std::string> names) {
  names.push_back(kLockFile);
  names.push_back(kStateFile);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Rows(const std::vector<TReading>& readings) {
  std::string text;
  for (const TReading& r : readings)
    text += IsoLocalTime(r.Time) + "," + std::to_string(r.Celsius) + "\n";
  return text;
}

std::string Rows(const std::vector<TMinuteSummary>& summaries) {
  std::string text;
  for (const TMinuteSummary& s : summaries) text += SummaryRow(s);
  return text;
}

// Adds the readings to a store opened at `now` and closes it.
void RunStore(const std::string& folder, TTime now, const std::vector<TReading>& readings,
              TStoreOptions options = {}) {
  TReadingStore store(folder, options);
  store.Open(now);
  for (const TReading& r : readings) store.Add(r);
  ASSERT_TRUE(store.WaitWritten(kWait));
  store.Close();
  EXPECT_FALSE(store.TakeError());
}

TEST(StoreFolders, PortNamesBecomeSafeFolderNames) {
  const struct {
    const char* port;
    const char* folder;
  } cases[] = {
      {"COM3", "COM3"},
      {"COM10", "COM10"},
      {"/dev/rfcomm0", "dev_rfcomm0"},
      {"\\\\.\\COM12", "COM12"},
      {"..", "port"},
      {"", "port"},
      {"../../etc", "etc"},
      {"a:b*c?\"d<e>f|g", "a_b_c__d_e_f_g"},
      {"COM3\n\t", "COM3"},
      {"Датчик 1.", "Датчик 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(PortFolderName(c.port), c.folder) << c.port;
  EXPECT_EQ(PortFolderName(std::string(100, 'x') + "."), std::string(63, 'x'));
  EXPECT_EQ(TReadingStore::PortFolder("/data/btthermo", "/dev/rfcomm0"),
            "/data/btthermo/dev_rfcomm0");
}

TEST(StoreFolders, DataFolderFollowsXdgDataHome) {
  const char* oldHome = std::getenv("HOME");
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const std::string home = oldHome ? oldHome : "", data = oldData ? oldData : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(DataFolder(), "/srv/data/btthermo");
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_EQ(DataFolder(), "/home/someone/.local/share/btthermo");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DataFolder(), "/home/someone/.local/share/btthermo");
  oldHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
  if (oldData) setenv("XDG_DATA_HOME", data.c_str(), 1);
}

// Readings around a local midnight (at a month's end) and both changes of
// daylight saving time go to the files of their local days, in the
// export's format, and come back at the next start.
TEST(ReadingStore, RoundTripsAcrossMidnightAndDaylightSaving) {
  const TZone zone(kBerlin);
  const struct {
    const char* name;
    TTime instant;  // readings 2 s and 1 s before it, and 1 s and 2 s after
    std::vector<std::string> days, months;
    const char* rows;
    const char* summaries;
  } cases[] = {
      {"midnight",
       At(sys_days(2026y / December / 31), 23h),
       {"2026-12-31.csv", "2027-01-01.csv"},
       {"2026-12.csv", "2027-01.csv"},
       "2026-12-31T23:59:58+01:00,20\n2026-12-31T23:59:59+01:00,21\n"
       "2027-01-01T00:00:01+01:00,22\n2027-01-01T00:00:02+01:00,23\n",
       "2026-12-31T23:59:00+01:00,20,21,20.5,2\n2027-01-01T00:00:00+01:00,22,23,22.5,2\n"},
      {"summer time",
       At(sys_days(2026y / March / 29), 1h),
       {"2026-03-29.csv"},
       {"2026-03.csv"},
       "2026-03-29T01:59:58+01:00,20\n2026-03-29T01:59:59+01:00,21\n"
       "2026-03-29T03:00:01+02:00,22\n2026-03-29T03:00:02+02:00,23\n",
       "2026-03-29T01:59:00+01:00,20,21,20.5,2\n2026-03-29T03:00:00+02:00,22,23,22.5,2\n"},
      {"winter time",
       At(sys_days(2026y / October / 25), 1h),
       {"2026-10-25.csv"},
       {"2026-10.csv"},
       "2026-10-25T02:59:58+02:00,20\n2026-10-25T02:59:59+02:00,21\n"
       "2026-10-25T02:00:01+01:00,22\n2026-10-25T02:00:02+01:00,23\n",
       "2026-10-25T02:59:00+02:00,20,21,20.5,2\n2026-10-25T02:00:00+01:00,22,23,22.5,2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TTempDir dir;
    const std::string folder = dir / "COM3";
    const auto readings = Series(c.instant, {-2, -1, 1, 2}, {20, 21, 22, 23});
    RunStore(folder, c.instant - 1h, readings);

    EXPECT_EQ(FileNames(folder), WithStoreFiles(c.days));
    EXPECT_EQ(FileNames(folder + "/summary"), c.months);
    std::string rows;
    for (const std::string& day : c.days) {
      const std::string text = ReadText(folder + "/" + day);
      ASSERT_TRUE(text.starts_with("time,celsius\n")) << day;
      rows += text.substr(13);
    }
    EXPECT_EQ(rows, c.rows);

    // The next start, a day later, shows them and their minutes.
    TReadingStore again(folder);
    again.Open(c.instant + 24h);
    ASSERT_TRUE(again.WaitLoaded(kWait));
    EXPECT_EQ(again.Readings(c.instant - 1h, c.instant + 1h), readings);
    EXPECT_EQ(again.Latest(), readings.back());
    EXPECT_EQ(Rows(again.AllSummaries()), c.summaries);
    EXPECT_TRUE(again.TakeNotes().empty());
  }
}

// The summaries equal the readings they summarise, whether a run wrote
// them or the next start rebuilt them from the day file a crash left.
// Times in Moscow (UTC+3, no daylight saving); minute 0 is 14:03.
TEST(ReadingStore, SummariesEqualTheReadingsTheySummarise) {
  const TZone zone("MSK-3");
  const TTime m0 = MinuteStart(Base());  // 2026-12-15T14:03:00+03:00
  const std::string header = "minute,min,max,mean,count\n";
  const struct {
    const char* name;
    const char* dayFile;               // as an earlier run left it ("" for none)
    const char* summaryFile;           // its summaries ("" for none)
    std::vector<int> seconds, values;  // readings of this run, from m0
    const char* written;               // the summary file afterwards, after its header
    const char* merged;                // as the store shows it (nullptr: as written)
  } cases[] = {
      {"one reading", "", "", {5}, {21}, "2026-12-15T14:03:00+03:00,21,21,21.0,1\n", nullptr},
      {"a gap",
       "",
       "",
       {0, 30, 185},
       {20, 22, 25},
       "2026-12-15T14:03:00+03:00,20,22,21.0,2\n2026-12-15T14:06:00+03:00,25,25,25.0,1\n",
       nullptr},
      {"0 and 255", "", "", {1, 2}, {0, 255}, "2026-12-15T14:03:00+03:00,0,255,127.5,2\n", nullptr},
      {"mean rounded to a tenth",
       "",
       "",
       {1, 2, 3},
       {20, 21, 21},
       "2026-12-15T14:03:00+03:00,20,21,20.7,3\n",
       nullptr},
      {"a minute split by a crash, its last row torn",
       "time,celsius\n2026-12-15T14:02:50+03:00,19\n2026-12-15T14:03:10+03:00,20\n"
       "2026-12-15T14:03:20+03:00,30\n2026-12-15T14:03:3",
       "minute,min,max,mean,count\n2026-12-15T14:02:00+03:00,19,19,19.0,1\n",
       {40, 70},
       {25, 26},
       "2026-12-15T14:02:00+03:00,19,19,19.0,1\n2026-12-15T14:03:00+03:00,20,30,25.0,3\n"
       "2026-12-15T14:04:00+03:00,26,26,26.0,1\n",
       nullptr},
      {"whole minutes lost in a crash",
       "time,celsius\n2026-12-15T14:01:10+03:00,18\n2026-12-15T14:01:20+03:00,19\n"
       "2026-12-15T14:02:10+03:00,21\n",
       "",
       {120},
       {23},
       "2026-12-15T14:01:00+03:00,18,19,18.5,2\n2026-12-15T14:02:00+03:00,21,21,21.0,1\n"
       "2026-12-15T14:05:00+03:00,23,23,23.0,1\n",
       nullptr},
      {"a clean stop, then a start within the same minute",
       "time,celsius\n2026-12-15T14:03:01+03:00,20\n2026-12-15T14:03:02+03:00,22\n",
       "minute,min,max,mean,count\n2026-12-15T14:03:00+03:00,20,22,21.0,2\n",
       {30},
       {27},
       "2026-12-15T14:03:00+03:00,20,22,21.0,2\n2026-12-15T14:03:00+03:00,27,27,27.0,1\n",
       "2026-12-15T14:03:00+03:00,20,27,23.0,3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TTempDir dir;
    const std::string folder = dir / "COM3";
    fs::create_directories(folder + "/summary");
    if (*c.dayFile) WriteText(folder + "/2026-12-15.csv", c.dayFile);
    if (*c.summaryFile) WriteText(folder + "/summary/2026-12.csv", c.summaryFile);

    const auto readings = Series(m0, c.seconds, c.values);
    RunStore(folder, m0, readings);
    EXPECT_EQ(ReadText(folder + "/summary/2026-12.csv"), header + c.written);

    TReadingStore again(folder);
    again.Open(m0 + 1h);
    ASSERT_TRUE(again.WaitLoaded(kWait));
    const std::string shown = Rows(again.AllSummaries());
    EXPECT_EQ(shown, c.merged ? c.merged : c.written);
    // The day file holds every reading, a torn row on a line of its own.
    const auto day = ReadCsv(folder + "/2026-12-15.csv");
    ASSERT_TRUE(day);
    EXPECT_EQ(day->Skipped, std::string(c.dayFile).ends_with(":3") ? 1u : 0u);
    EXPECT_EQ(Rows(std::vector(day->Readings.end() - static_cast<long>(readings.size()),
                               day->Readings.end())),
              Rows(readings));
  }
}

// The cache holds the newest readings: of earlier runs as many as it has
// room for before those of this run, loaded the newest day first.
TEST(ReadingStore, LoadsTheNewestReadingsTheCacheHolds) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string folder = dir / "COM3";
  const auto earlier = Series(Base() - 48h, {0, 1, 86400, 86401, 172800, 172801},
                              {10, 11, 12, 13, 14, 15});  // the 13th, 14th and 15th
  RunStore(folder, Base() - 48h, earlier);
  TReadingStore store(folder, {.CacheCapacity = 4});
  store.Open(Base() + 1h);
  store.Add({Base() + 1h, 16});
  ASSERT_TRUE(store.WaitLoaded(kWait));
  const std::vector<TReading> kept = {earlier[3], earlier[4], earlier[5], {Base() + 1h, 16}};
  EXPECT_EQ(store.Readings(TTime::min(), TTime::max()), kept);
}

// A summary file read back: malformed rows are skipped and counted, two
// rows of one minute (a start within a minute after a clean stop) count as
// one, a file without the header is not a summary file.
TEST(MinuteSummaries, ReadBackSkipsWhatIsMalformed) {
  const TZone zone("MSK-3");
  const char* good = "2026-12-15T14:03:00+03:00,20,22,21.0,2";
  for (const char* bad :
       {"2026-12-15T14:03:30+03:00,20,22,21.0,2",  // not a minute's start
        "2026-12-15T14:03:00+03:00,22,20,21.0,2",  // min above max
        "2026-12-15T14:03:00+03:00,20,256,21.0,2", "2026-12-15T14:03:00+03:00,20,22,21.0,0",
        "2026-12-15T14:03:00+03:00,20,22,2a.0,2", "2026-12-15T14:03:00+03:00,20,22,21.05,2",
        "2026-12-15T14:03:00+03:00,20,22,21.0", "2026-12-15T14:03:00+03:00,20,22,21.0,2,1",
        "2026-12-15T14:03:00+03:00,-1,22,21.0,2", "2026-12-15T14:0"}) {
    const auto rows = ParseSummaries(std::string("minute,min,max,mean,count\r\n") + good + "\n" +
                                     bad + "\n" + good + "\n");
    ASSERT_TRUE(rows) << bad;
    EXPECT_EQ(rows->Skipped, 1u) << bad;
    EXPECT_EQ(Rows(rows->Summaries), "2026-12-15T14:03:00+03:00,20,22,21.0,4\n") << bad;
  }
  EXPECT_FALSE(ParseSummaries(std::string("time,celsius\n") + good + "\n"));
  EXPECT_FALSE(ParseSummaries(""));
}

// Minute summaries asked for a span: only the minutes in it, merged into
// longer buckets for a long span, gaps kept; the minute under way counts.
TEST(ReadingStore, SummariesOfASpanInBuckets) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const TTime m0 = MinuteStart(Base(), 5min);  // 14:00
  TReadingStore store(dir / "COM3");
  store.Open(m0);
  for (const TReading& r : Series(m0, {0, 60, 61, 250, 900, 960}, {20, 24, 22, 30, 10, 12}))
    store.Add(r);
  ASSERT_TRUE(store.WaitWritten(kWait));
  EXPECT_EQ(Rows(store.Summaries(m0 + 1min, m0 + 15min)),
            "2026-12-15T14:01:00+03:00,22,24,23.0,2\n2026-12-15T14:04:00+03:00,30,30,30.0,1\n"
            "2026-12-15T14:15:00+03:00,10,10,10.0,1\n");
  EXPECT_EQ(Rows(store.AllSummaries(5min)),
            "2026-12-15T14:00:00+03:00,20,30,24.0,4\n2026-12-15T14:15:00+03:00,10,12,11.0,2\n");
  EXPECT_EQ(store.Readings(m0 + 1min, m0 + 250s), Series(m0, {60, 61, 250}, {24, 22, 30}));
}

// Day files past keeping go at the start and when the day changes; files
// the store did not make, summaries and the file being written stay.
TEST(ReadingStore, RetentionRemovesOnlyOldFilesOfItsOwn) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string folder = dir / "COM3";
  fs::create_directories(folder + "/summary");
  const std::string day = "time,celsius\n2026-01-01T00:00:00+03:00,20\n";
  const struct {
    const char* name;
    const char* text;
    bool keptAtStart, keptNextDay;
  } files[] = {
      {"2026-12-15.csv", "time,celsius\n", true, true},  // today
      {"2026-11-14.csv", day.c_str(), true, false},      // 31 days before
      {"2026-11-13.csv", day.c_str(), false, false},
      {"2025-06-01.csv", day.c_str(), false, false},
      {"2025-06-02.csv", "my own notes\n", true, true},  // not the store's
      {"2025-06-03.csv", "", true, true},                // empty: not the store's either
      {"2025-06-04.csv.bak", day.c_str(), true, true},
      {"notes.csv", day.c_str(), true, true},
      {"2025-13-01.csv", day.c_str(), true, true},
      {"summary/2020-01.csv", "minute,min,max,mean,count\n", true, true},
  };
  for (const auto& f : files) WriteText(folder + "/" + f.name, f.text);
  const auto kept = [&](bool nextDay) {
    std::vector<std::string> names;
    for (const auto& f : files) {
      if ((nextDay ? f.keptNextDay : f.keptAtStart) && !std::string(f.name).starts_with("summary/"))
        names.push_back(f.name);
    }
    if (nextDay) names.push_back("2026-12-16.csv");
    return WithStoreFiles(names);
  };

  TReadingStore store(folder);
  store.Open(Base());
  ASSERT_TRUE(store.WaitLoaded(kWait));
  EXPECT_EQ(FileNames(folder), kept(false));
  store.Add({Utc(sys_days(2026y / December / 16) + 1s), 21});  // 03:00:01 local: a new day
  ASSERT_TRUE(store.WaitWritten(kWait));
  EXPECT_EQ(FileNames(folder), kept(true));
  // The kept day file's reading, summarised at the start (there was no
  // summary after it), and the old summary: kept.
  EXPECT_EQ(FileNames(folder + "/summary"),
            (std::vector<std::string>{"2020-01.csv", "2026-01.csv"}));

  // Never the file being written, however old.
  const std::string old = folder + "/2026-11-13.csv";
  WriteText(old, day);
  EXPECT_TRUE(RemoveOldDayFiles(folder, Base(), 31, old).empty());
  EXPECT_EQ(RemoveOldDayFiles(folder, Base(), 31, ""), std::vector<std::string>{old});
}

// A file with a day file's name that the store did not make is left as it
// is, with a note; the readings of its day stay in memory and summarised.
TEST(ReadingStore, LeavesAForeignFileAlone) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string folder = dir / "COM3";
  fs::create_directories(folder + "/summary");
  const std::string foreign = folder + "/2026-12-15.csv";
  const std::string foreignSummary = folder + "/summary/2026-11.csv";
  WriteText(foreign, "Temperature log\n14:03 23\n");
  WriteText(foreignSummary, "a,b\n");

  TReadingStore store(folder);
  store.Open(Base());
  const auto readings = Series(Base(), {0, 60}, {23, 24});
  for (const TReading& r : readings) store.Add(r);
  ASSERT_TRUE(store.WaitWritten(kWait));
  EXPECT_EQ(store.Latest(), readings.back());
  EXPECT_EQ(store.Readings(Base(), Base() + 1h), readings);
  std::vector<std::string> notes = store.TakeNotes();
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{std::string(kStoreForeignFile) + foreign,
                                             std::string(kStoreForeignFile) + foreignSummary}));
  EXPECT_TRUE(store.TakeNotes().empty());
  store.Close();
  EXPECT_FALSE(store.TakeError());
  EXPECT_EQ(ReadText(foreign), "Temperature log\n14:03 23\n");
  EXPECT_EQ(ReadText(foreignSummary), "a,b\n");
  EXPECT_EQ(ReadText(folder + "/summary/2026-12.csv"),
            "minute,min,max,mean,count\n2026-12-15T14:03:00+03:00,23,23,23.0,1\n"
            "2026-12-15T14:04:00+03:00,24,24,24.0,1\n");
}

// A store whose folder cannot be made (its parent is a file: this stops
// root too) says so once, keeps the readings in memory, and writes them
// all once it can, at the first reading a pause after the failure.  A
// later failure is told again.
TEST(ReadingStore, ReportsAFailureOnceAndResumes) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string blocker = dir / "data";
  const std::string folder = blocker + "/COM3";
  WriteText(blocker, "a file where the folder should be\n");

  TReadingStore store(folder);
  store.Open(Base());
  const auto readings =
      Series(Base(), {0, 1, 2, TReadingStore::kRetryPause.count() + 1}, {20, 21, 22, 23});
  store.Add(readings[0]);
  ASSERT_TRUE(store.WaitWritten(kWait));
  const TError error = store.TakeError();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, SystemFailure(ENOTDIR));
  store.Add(readings[1]);
  ASSERT_TRUE(store.WaitWritten(kWait));
  EXPECT_FALSE(store.TakeError()) << "told once";

  fs::remove(blocker);
  store.Add(readings[2]);  // within the pause: not tried yet
  ASSERT_TRUE(store.WaitWritten(kWait));
  EXPECT_FALSE(fs::exists(folder));
  store.Add(readings[3]);
  ASSERT_TRUE(store.WaitWritten(kWait));
  EXPECT_FALSE(store.TakeError());
  EXPECT_EQ(ReadText(folder + "/2026-12-15.csv"), "time,celsius\n" + Rows(readings));
  EXPECT_EQ(store.Readings(Base(), Base() + 1h), readings);

  // The folder goes: the next write fails and says so.
  fs::remove_all(blocker);
  WriteText(blocker, "");
  store.Add({Base() + 1min, 24});
  ASSERT_TRUE(store.WaitWritten(kWait));
  EXPECT_TRUE(store.TakeError());
  EXPECT_EQ(store.Latest(), (TReading{Base() + 1min, 24}));
}

// The export of a span from the day files: the readings of the span, from
// every day it covers, in the export's format.
TEST(ReadingStore, ExportsASpanFromTheDayFiles) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string folder = dir / "COM3";
  const TTime midnight = Utc(sys_days(2026y / December / 15) + 21h);  // 00:00 on the 16th
  const auto readings = Series(midnight, {-7200, -2, -1, 1, 2, 7200}, {18, 19, 20, 21, 22, 23});
  RunStore(folder, midnight - 3h, readings);
  TReadingStore store(folder);
  const std::string target = dir / "export.csv";
  WriteText(target, "old\n");
  ASSERT_FALSE(store.Export(midnight - 2s, midnight + 2s, target));
  EXPECT_EQ(ReadText(target),
            "time,celsius\n" + Rows(std::vector(readings.begin() + 1, readings.end() - 1)));
  EXPECT_TRUE(store.Export(midnight, midnight + 1s, dir / "no/such/folder/x.csv"));
}

}  // namespace
}  // namespace btthermo::history::testing
