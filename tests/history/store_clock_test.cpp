// The reading store with a wrong clock, and with two stores of one folder:
// retention and the rebuild of a crashed minute when the clock was set
// forward or back and then right, and the lock that lets one store write a
// folder.  Real files in a temporary folder; a crash is a child process
// that ends without closing its store.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "history/csv.h"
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
const TDate kToday = 2026y / December / 15;  // Base()'s day in Moscow

// Noon in Moscow, `day` days after kToday.
TTime NoonOf(int day) { return Utc(sys_days(kToday) + days(day) + 9h); }

std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Readings as rows of a day file, by time.
std::string ByTime(std::vector<TReading> readings) {
  std::stable_sort(readings.begin(), readings.end(),
                   [](const TReading& a, const TReading& b) { return a.Time < b.Time; });
  std::string rows;
  for (const TReading& r : readings) rows += CsvRow(r);
  return rows;
}

void RunStore(const std::string& folder, TTime now, const std::vector<TReading>& readings) {
  TReadingStore store(folder);
  store.Open(now);
  for (const TReading& r : readings) store.Add(r);
  ASSERT_TRUE(store.WaitWritten(kWait));
  store.Close();
  EXPECT_FALSE(store.TakeError());
}

// A run that crashes once its readings are written: the child process ends
// without closing its store, the minute under way unsummarised.
void CrashedRun(const std::string& folder, TTime now, const std::vector<TReading>& readings) {
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    TReadingStore store(folder);
    store.Open(now);
    for (const TReading& r : readings) store.Add(r);
    const bool written = store.WaitWritten(kWait) && !store.TakeError();
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the crashed run wrote its readings";
}

// The rows of the summary files that are of this minute.
std::vector<TMinuteSummary> SummaryRowsOf(const std::string& folder, TTime minute) {
  std::vector<TMinuteSummary> rows;
  const std::string start = IsoLocalTime(minute) + ",";
  for (const TStoreFile& month : ListMonthFiles(folder + "/" + kSummaryFolder)) {
    const std::string text = ReadText(month.Path);
    for (std::size_t at = 0, end = 0; at < text.size(); at = end + 1) {
      end = std::min(text.find('\n', at), text.size());
      const std::string_view line = std::string_view(text).substr(at, end - at);
      if (!line.starts_with(start)) continue;
      const auto row = ParseSummaryRow(line);
      EXPECT_TRUE(row) << line;
      if (row) rows.push_back(*row);
    }
  }
  return rows;
}

std::optional<TMinuteSummary> SummaryOf(const TReadingStore& store, TTime minute) {
  for (const TMinuteSummary& s : store.AllSummaries()) {
    if (s.Minute == minute) return s;
  }
  return std::nullopt;
}

// A month of daily runs (the default days kept: today and the 31 before,
// of which 31 have files), then one start with the clock set wrong that
// crashes, then starts with the clock right: today and on the three days
// after.  Nothing a correct clock keeps is removed, the readings of the
// wrong clock are stored and read back, and the crashed minute is
// summarised once.
TEST(StoreClock, AWrongClockThenRightLosesNothing) {
  const TZone zone("MSK-3");
  const struct {
    const char* name;
    TTime wrongNow;
    bool stateLost;  // no state file at the wrong start (an older version's store)
  } cases[] = {
      {"forward 40 days", Base() + days(40), false},
      {"forward an hour", Base() + 1h, false},
      {"back an hour", Base() - 1h, false},
      {"back 40 days", Base() - days(40), false},
      {"forward 40 days, no state file", Base() + days(40), true},
      {"back 40 days, no state file", Base() - days(40), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TTempDir dir;
    const std::string folder = dir / "COM3";
    std::vector<TReading> stored;
    std::vector<TDate> dayFiles;
    const auto run = [&](TTime now, const std::vector<TReading>& readings) {
      RunStore(folder, now, readings);
      stored.insert(stored.end(), readings.begin(), readings.end());
      for (const TReading& r : readings) dayFiles.push_back(LocalDate(r.Time));
    };
    for (int day = -30; day < 0; ++day) run(NoonOf(day), {{NoonOf(day), 20 + day % 5}});
    run(Base(), {{Base(), 21}});                    // 14:03:27
    ASSERT_EQ(FileNames(folder).size(), 31u + 2u);  // and the lock and the state
    if (c.stateLost) {
      ASSERT_TRUE(fs::remove(folder + "/" + kStateFile));
    }

    // The wrong clock: minute w0 summarised, w1 under way at the crash.
    const TTime w0 = MinuteStart(c.wrongNow), w1 = w0 + 1min;
    const auto wrong = Series(c.wrongNow, {0, 1, 40, 41, 42}, {30, 31, 32, 33, 34});
    CrashedRun(folder, c.wrongNow, wrong);
    stored.insert(stored.end(), wrong.begin(), wrong.end());
    dayFiles.push_back(LocalDate(c.wrongNow));
    EXPECT_EQ(SummaryRowsOf(folder, w0).size(), 1u);
    EXPECT_TRUE(SummaryRowsOf(folder, w1).empty()) << "lost in the crash";
    {
      std::vector<std::string> all = {kLockFile, kStateFile};
      for (const TDate date : dayFiles) {
        if (std::find(all.begin(), all.end(), DayFileName(date)) == all.end()) {
          all.push_back(DayFileName(date));
        }
      }
      std::sort(all.begin(), all.end());
      EXPECT_EQ(FileNames(folder), all) << "the wrong clock removed nothing";
    }

    // The clock right again, ten minutes after the first run's reading.
    run(Base() + 10min, {{Base() + 10min, 22}});
    std::string wrongRows;
    for (const TReading& r : wrong) wrongRows += CsvRow(r);
    EXPECT_NE(ReadText(folder + "/" + DayFileName(LocalDate(c.wrongNow))).find(wrongRows),
              std::string::npos)
        << "the wrong clock's readings are stored";
    {
      // The history: the readings of the day files kept (a file dated 40
      // days back goes as an old one does, its minutes kept), every minute.
      TReadingStore again(folder);
      again.Open(Base() + 11min);
      ASSERT_TRUE(again.WaitLoaded(kWait));
      const auto oldest = sys_days(kToday) - days(TStoreOptions::kDefaultKeepDays);
      // Without a state the wrong start's day is where age was judged
      // from: its file is kept until a day of the right clock's passes.
      std::vector<TReading> kept;
      for (const TReading& r : stored) {
        if (sys_days(LocalDate(r.Time)) >= oldest || c.stateLost) kept.push_back(r);
      }
      const bool oldRemoved = c.wrongNow < Base() - days(31) && !c.stateLost;
      EXPECT_EQ(kept.size(), stored.size() - (oldRemoved ? 5 : 0));
      EXPECT_EQ(ByTime(again.Readings(TTime::min(), TTime::max())), ByTime(kept));
      if (c.wrongNow > Base() - TReadingStore::kMinutesKept) {  // minutes in memory
        const auto first = SummaryOf(again, w0), crashed = SummaryOf(again, w1);
        ASSERT_TRUE(first && crashed);
        EXPECT_EQ(first->Count, 2);
        EXPECT_EQ(crashed->Count, 3);
      }
      again.Close();
      EXPECT_FALSE(again.TakeError());
    }
    const auto rebuilt = SummaryRowsOf(folder, w1);
    ASSERT_EQ(rebuilt.size(), 1u) << "rebuilt once";
    EXPECT_EQ(SummaryRow(rebuilt[0]), IsoLocalTime(w1) + ",32,34,33.0,3\n");

    // The days after: retention goes on as with a clock never wrong, a
    // file dated in the future left for its own day.
    for (int day = 1; day <= 3; ++day) {
      SCOPED_TRACE(day);
      run(NoonOf(day), {{NoonOf(day), 25}});
      const auto oldest = sys_days(kToday) + days(day) - days(TStoreOptions::kDefaultKeepDays);
      std::vector<std::string> expected = {kLockFile, kStateFile};
      for (const TDate date : dayFiles) {
        const std::string name = DayFileName(date);
        if (sys_days(date) >= oldest &&
            std::find(expected.begin(), expected.end(), name) == expected.end()) {
          expected.push_back(name);
        }
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(FileNames(folder), expected);
    }
    EXPECT_EQ(SummaryRowsOf(folder, w1).size(), 1u) << "and never again";
    EXPECT_EQ(SummaryRowsOf(folder, w0).size(), 1u);
  }
}

// Retention's day moves at most a day each time the clock's date moves
// forward, never past the clock's date, and never back.
TEST(StoreClock, RetentionDayMovesADayAtATime) {
  const TDate d = kToday;
  const auto plus = [](TDate date, int n) { return TDate(sys_days(date) + days(n)); };
  TStoreState state;
  const struct {
    TDate today;
    TDate judged, keptFrom;
  } passes[] = {
      {d, d, d},                                 // the first run: from the clock
      {d, d, d},                                 // again that day
      {plus(d, 1), plus(d, 1), plus(d, 1)},      // the next day
      {plus(d, 41), plus(d, 2), plus(d, 2)},     // set 40 days forward
      {plus(d, 41), plus(d, 2), plus(d, 2)},     // started again: no further
      {plus(d, 42), plus(d, 3), plus(d, 3)},     // a day on
      {plus(d, 2), plus(d, 2), plus(d, 3)},      // set right
      {plus(d, 3), plus(d, 3), plus(d, 3)},      // a day on: in step again
      {plus(d, -37), plus(d, -37), plus(d, 3)},  // set 40 days back
      {plus(d, 3), plus(d, 3), plus(d, 3)},      // set right
      {plus(d, 4), plus(d, 4), plus(d, 4)},
  };
  int pass = 0;
  for (const auto& p : passes) {
    SCOPED_TRACE(pass++);
    EXPECT_EQ(NextRetentionDay(state, p.today), p.judged);
    EXPECT_EQ(state.KeptFrom, p.keptFrom);
    EXPECT_EQ(state.ClockDate, p.today);
  }
  // Kept between runs in the folder.
  const TTempDir dir;
  state.Writing = DayFileName(d);
  ASSERT_FALSE(WriteStoreState(dir.Path(), state));
  EXPECT_EQ(ReadStoreState(dir.Path()), state);
  // A damaged file is not trusted, not even in part.
  for (const char* damaged : {
           "kept_from=2026-02-30\nwriting=../x.csv\n",
           "kept_from=2026-12-15\nclock_date=2026-13-01\n",
           "kept_from=1000-01-01\nclock_date=2026-12-15\n",
           "kept_from=9999-01-01\nclock_date=2026-12-15\n",
           "kept_from=2026-12-15\nclock_date=2026-12-15\nkept_from=2026-01-01\n",
           "kept_from=2026-12-15\nclock_date=2026-12-15\nwriting=../x.csv\n",
           "kept_from=2026-12-15\nclock_date=2026-12-15\nrm -rf\n",
       }) {
    SCOPED_TRACE(damaged);
    WriteText(dir / kStateFile, damaged);
    EXPECT_EQ(ReadStoreState(dir.Path()), TStoreState{});
  }
  WriteText(dir / kStateFile, "kept_from=2026-12-15\r\nclock_date=2026-12-16\r\n");
  EXPECT_EQ(ReadStoreState(dir.Path()), (TStoreState{kToday, plus(kToday, 1), ""}));
  WriteText(dir / kStateFile, std::string(kMostStateBytes + 1, '\n'));
  EXPECT_EQ(ReadStoreState(dir.Path()), TStoreState{}) << "too long";
}

// Without a state (the first run, an older version's store): age is judged
// from the clock's date, unless that keeps none of the store's own day
// files: then from a day after the newest of them on or before the clock's
// date, so a clock set forward before it costs what it would after.
TEST(StoreClock, RetentionWithoutAStateStartsFromTheNewestDayFile) {
  const auto plus = [](TDate date, int n) { return TDate(sys_days(date) + days(n)); };
  const TDate d = kToday;
  const struct {
    const char* name;
    std::vector<int> files;  // day files, days after kToday
    bool foreignNewest;      // a day file after them that the store did not make
    int today;
    int judged;
  } cases[] = {
      {"no files", {}, false, 40, 40},
      {"newest yesterday", {-3, -1}, false, 0, 0},
      {"newest today", {-1, 0}, false, 0, 0},
      {"newest within the days kept", {-10}, false, 0, 0},
      {"clock 40 days forward", {-30, -1, 0}, false, 40, 1},
      {"clock 40 days back", {-30, 0}, false, -40, -40},
      {"a file in the future", {-2, 0, 50}, false, 45, 1},
      {"a foreign file", {-5}, true, 40, -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TTempDir dir;
    for (const int n : c.files) WriteText(dir / DayFileName(plus(d, n)), "time,celsius\n");
    if (c.foreignNewest) WriteText(dir / DayFileName(plus(d, 5)), "not the store's\n");
    TStoreState state;
    const TDate today = plus(d, c.today);
    EXPECT_EQ(NextRetentionDay(state, today, NewestOwnDayFile(dir.Path(), today),
                               TStoreOptions::kDefaultKeepDays),
              plus(d, c.judged));
    EXPECT_EQ(state.KeptFrom, plus(d, c.judged));
    EXPECT_EQ(state.ClockDate, today);
  }
}

// Age judged from a day behind the clock's: of the files the clock calls
// old only those past the newest kept days of the store's own go, so a
// folder left alone for weeks keeps as many days as it should, no more.
TEST(StoreClock, RetentionKeepsTheNewestDaysWhateverTheClock) {
  const TZone zone("MSK-3");
  const auto dayOf = [](int n) { return TDate(sys_days(kToday) + days(n)); };
  const struct {
    const char* name;
    std::vector<int> files;  // days before kToday
    int keptFrom;            // the day age is judged from
    int oldestLeft;          // of the store's files
  } cases[] = {
      {"forty days, judged from the oldest", {}, -40, -31},
      {"two old days, judged from the oldest", {-40, -35}, -40, -40},
      {"forty days, judged from the clock", {}, 0, -31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TTempDir dir;
    std::vector<int> files = c.files;
    if (files.empty()) {
      for (int n = -40; n < 0; ++n) files.push_back(n);
    }
    for (const int n : files) {
      WriteText(dir / DayFileName(dayOf(n)), "time,celsius\n");
    }
    WriteText(dir / DayFileName(dayOf(-45)), "not the store's\n");
    RemoveOldDayFiles(dir.Path(), dayOf(c.keptFrom), kToday, TStoreOptions::kDefaultKeepDays, "");
    std::vector<std::string> expected = {DayFileName(dayOf(-45))};
    for (const int n : files) {
      if (n >= c.oldestLeft) expected.push_back(DayFileName(dayOf(n)));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FileNames(dir.Path()), expected);
  }
}

// One open of the lock file holds it: a second open, in this process or
// another, does not, until the holder lets go.
TEST(StoreLock, HeldByOneOpenAtATime) {
  const TTempDir dir;
  const std::string path = dir / kLockFile;
  TFileLock first, second;
  bool elsewhere = true;
  ASSERT_FALSE(first.Take(path, elsewhere));
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(first.Held());
  ASSERT_FALSE(second.Take(path, elsewhere));
  EXPECT_TRUE(elsewhere);
  EXPECT_FALSE(second.Held());

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    TFileLock other;
    bool held = false;
    const TError error = other.Take(path, held);
    ::_exit(!error && held && !other.Held() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "held for another process too";

  first.Release();
  ASSERT_FALSE(second.Take(path, elsewhere));
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(second.Held());
  EXPECT_TRUE(first.Take(dir / "no/such/lock", elsewhere));  // the system's failure
  EXPECT_FALSE(elsewhere);
}

// A lock file that is read-only (restored from a backup, copied from
// another user) still locks: the store writes, and a second store of the
// folder does not.  Run in a child process, as a user other than root
// (root writes read-only files): the folder is that user's, the lock file
// root's, readable by all.
TEST(StoreLock, AReadOnlyLockFileStillLocks) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string folder = dir / "COM3";
  ASSERT_FALSE(MakeFolders(folder));
  const std::string lock = folder + "/" + kLockFile;
  WriteText(lock, "");
  fs::permissions(lock, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root) {
    ASSERT_EQ(::chown(dir.Path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  }
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    if (::access(lock.c_str(), W_OK) == 0) ::_exit(3);  // not read-only to this user
    TReadingStore first(folder);
    first.Open(Base());
    first.Add({Base(), 21});
    if (!first.WaitWritten(kWait) || first.TakeError() || first.Failing()) ::_exit(4);
    TReadingStore second(folder);
    second.Open(Base() + 1min);
    if (!second.WaitLoaded(kWait) || second.Failing() != std::string(kStoreOpenElsewhere)) {
      ::_exit(5);
    }
    second.Add({Base() + 1min, 22});
    if (!second.WaitWritten(kWait)) ::_exit(6);
    second.Close();
    first.Close();
    const auto read = ReadCsv(folder + "/" + DayFileName(kToday));
    ::_exit(read && read->Readings == std::vector<TReading>{{Base(), 21}} ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: no other user, 3: the lock file writable, 4: the first store failed, "
         "5: the second store not excluded, 6: not written, 7: the day file wrong";
}

// A replace of the state file killed midway leaves its temporary: the
// store that writes the folder clears it at its start; one that does not
// hold the lock leaves it.
TEST(StoreLock, TheWriterRemovesAStaleStateTemporary) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string folder = dir / "COM3";
  RunStore(folder, Base(), {{Base(), 20}});
  const std::string stale = folder + "/.state.999999999-0.tmp";
  const std::string other = folder + "/.notes.999999999-0.tmp";
  WriteText(stale, "kept_from=2026-12-");
  WriteText(other, "not the state's");

  TReadingStore first(folder);
  TFileLock held;
  bool elsewhere = false;
  ASSERT_FALSE(held.Take(folder + "/" + kLockFile, elsewhere));
  first.Open(Base() + 1min);
  ASSERT_TRUE(first.WaitLoaded(kWait));
  first.Close();
  EXPECT_TRUE(fs::exists(stale)) << "not the writer";
  held.Release();

  RunStore(folder, Base() + 2min, {{Base() + 2min, 21}});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(FileNames(folder),
            (std::vector<std::string>{".notes.999999999-0.tmp", DayFileName(kToday), kLockFile,
                                      kStateFile}));
}

// Two stores of one folder (two copies of the program): the second writes,
// removes and rebuilds nothing, says why, and shows the readings on disk
// and its own; the first's minute under way is summarised once, by it.
TEST(StoreLock, ASecondStoreOfAFolderWritesNothing) {
  const TZone zone("MSK-3");
  const TTempDir dir;
  const std::string folder = dir / "COM3";
  const auto earlier = Series(Base(), {0, 1}, {20, 21});  // minute 14:03
  RunStore(folder, Base(), earlier);
  const std::string old = folder + "/" + DayFileName(LocalDate(Base() - days(40)));

  TReadingStore first(folder);
  first.Open(Base() + 1min);
  const auto firstOwn = Series(Base(), {60, 61, 62, 63}, {22, 23, 24, 25});  // 14:04
  for (std::size_t i = 0; i < 3; ++i) first.Add(firstOwn[i]);
  ASSERT_TRUE(first.WaitWritten(kWait));
  WriteText(old, "time,celsius\n");  // past keeping: a store that writes removes it at its start

  TReadingStore second(folder);
  second.Open(Base() + 2min);
  ASSERT_TRUE(second.WaitLoaded(kWait));
  EXPECT_EQ(second.TakeError(), std::string(kStoreOpenElsewhere));
  EXPECT_FALSE(second.TakeError()) << "told once";
  EXPECT_EQ(second.Failing(), std::string(kStoreOpenElsewhere));
  const auto secondOwn = Series(Base(), {120, 121}, {30, 31});  // 14:05
  for (const TReading& r : secondOwn) second.Add(r);
  ASSERT_TRUE(second.WaitWritten(kWait));
  EXPECT_EQ(second.Failing(), std::string(kStoreOpenElsewhere)) << "while it is open";
  // What is on disk, and its own readings and minutes.
  std::vector<TReading> shown = earlier;
  shown.insert(shown.end(), firstOwn.begin(), firstOwn.begin() + 3);
  shown.insert(shown.end(), secondOwn.begin(), secondOwn.end());
  EXPECT_EQ(second.Readings(TTime::min(), TTime::max()), shown);
  const auto secondMinutes = second.AllSummaries();
  ASSERT_EQ(secondMinutes.size(), 2u) << "not the first store's minute under way";
  EXPECT_EQ(secondMinutes[0].Count, 2);
  EXPECT_EQ(secondMinutes[1].Minute, MinuteStart(secondOwn[0].Time));
  EXPECT_EQ(secondMinutes[1].Count, 2);
  EXPECT_TRUE(fs::exists(old)) << "nothing removed";

  first.Add(firstOwn[3]);
  ASSERT_TRUE(first.WaitWritten(kWait));
  first.Close();
  EXPECT_FALSE(first.TakeError());
  EXPECT_FALSE(first.Failing());
  second.Close();

  std::vector<TReading> written = earlier;
  written.insert(written.end(), firstOwn.begin(), firstOwn.end());
  EXPECT_EQ(ReadCsv(folder + "/" + DayFileName(kToday))->Readings, written);
  EXPECT_EQ(ReadText(folder + "/summary/2026-12.csv"),
            "minute,min,max,mean,count\n2026-12-15T14:03:00+03:00,20,21,20.5,2\n"
            "2026-12-15T14:04:00+03:00,22,25,23.5,4\n");

  // Both closed: the next store writes again.
  RunStore(folder, Base() + 3min, {{Base() + 3min, 26}});
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace btthermo::history::testing
