// The history's Windows parts, run under Wine: local times through the C
// runtime, the CSV files opened by UTF-8 paths as wide names, the data
// folder and the store of readings in it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/win.h"
#include "check.h"
#include "history/csv.h"
#include "history/folders.h"
#include "history/reading_store.h"
#include "history/store_files.h"
#include "history/local_time.h"
#include "history/texts.h"

namespace {

using btthermo::TError;
using btthermo::TReading;
using namespace btthermo::history;
using namespace std::chrono_literals;

// 2026-12-15 11:03:27 UTC.
TTime Base() {
  using namespace std::chrono;
  return TTime(duration_cast<TClock::duration>(
      (sys_days(2026y / December / 15) + 11h + 3min + 27s).time_since_epoch()));
}

std::string Utf8(const std::wstring& wide) {
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(length - 1));
  return utf8;
}

// A fresh folder in the temporary folder, removed with its files after.
class TTempDir {
 public:
  TTempDir() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"btthermo-history-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TTempDir() {
    WIN32_FIND_DATAW found;
    const HANDLE find = ::FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        ::DeleteFileW((path_ + L"\\" + found.cFileName).c_str());
      } while (::FindNextFileW(find, &found));
      ::FindClose(find);
    }
    ::RemoveDirectoryW(path_.c_str());
  }
  std::wstring Wide(const std::wstring& name) const { return path_ + L"\\" + name; }
  const std::wstring& Folder() const { return path_; }
  std::string operator/(const std::wstring& name) const { return Utf8(Wide(name)); }

 private:
  std::wstring path_;
};

// The file's bytes as they are.
std::string RawText(const std::string& path) {
  std::string text;
  if (ReadWholeFile(path, text)) return "(unreadable)";
  return text;
}

void WriteRaw(const std::wstring& path, const std::string& text) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

// The names of the files in the folder.
std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return names;
}

void LocalTimesFollowTheZone() {
  const struct {
    const char* tz;
    const char* text;
  } cases[] = {
      {"TZ=MSK-3", "2026-12-15T14:03:27+03:00"},
      {"TZ=UTC0", "2026-12-15T11:03:27+00:00"},
      {"TZ=NST3:30", "2026-12-15T07:33:27-03:30"},
  };
  for (const auto& c : cases) {
    _putenv(c.tz);
    _tzset();
    CHECK_EQ(IsoLocalTime(Base()), std::string(c.text));
    CHECK(ParseIsoTime(c.text) == Base());
  }
  CHECK_EQ(ClockText(Base()), std::string("07:33:27"));
  CHECK_EQ(DateText(Base()), std::string("15.12"));
  _putenv("TZ=");
  _tzset();
}

void ExportToACyrillicPathReadsBackEqual() {
  const TTempDir dir;
  std::vector<TReading> series;
  TReadings readings;
  for (int i = 0; i < 100; ++i) {
    series.push_back({Base() + std::chrono::seconds(i), (i * 37) % 256});
    readings.Append(series.back());
  }
  const std::wstring name = L"журнал температуры.csv";
  const TError error = ExportCsv(dir / name, readings);
  CHECK_EQ(error.value_or("(none)"), std::string("(none)"));
  CHECK(::GetFileAttributesW(dir.Wide(name).c_str()) != INVALID_FILE_ATTRIBUTES);
  const auto read = ReadCsv(dir / name);
  CHECK(read && read->Readings == series && read->Skipped == 0);
}

// The export replaces its file in one step: the old content stays whole
// when the new cannot take its place (here the file is held open by a
// program that lets nobody remove it), and no temporary file is left.
void ExportKeepsTheOldFileWhenItCannotReplaceIt() {
  const TTempDir dir;
  const std::wstring name = L"экспорт.csv";
  const std::string old = "time,celsius\n2026-12-15T14:03:27+03:00,23\n";
  WriteRaw(dir.Wide(name), old);
  TReadings readings;
  for (int i = 0; i < 100; ++i) readings.Append(Base() + std::chrono::seconds(i), 30);

  const HANDLE held = ::CreateFileW(dir.Wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(held != INVALID_HANDLE_VALUE);
  const TError error = ExportCsv(dir / name, readings);
  ::CloseHandle(held);
  CHECK(error.has_value());
  CHECK_EQ(RawText(dir / name), old);
  CHECK(Names(dir.Folder()) == std::vector<std::wstring>{name});

  // Let go, it is replaced whole.
  CHECK_EQ(ExportCsv(dir / name, readings).value_or("(none)"), std::string("(none)"));
  const auto read = ReadCsv(dir / name);
  CHECK(read && read->Readings.size() == 100u);
  CHECK(Names(dir.Folder()) == std::vector<std::wstring>{name});
}

void RunningLogAppendsWithOneHeader() {
  const TTempDir dir;
  const std::string path = dir / L"лог.csv";
  const TReading r1{Base(), 23}, r2{Base() + 1s, 24}, r3{Base() + 2s, 25};
  TCsvLog log;
  CHECK(!log.Start(path));
  log.Append(r1);
  CHECK(log.WaitWritten(std::chrono::seconds(10)));
  CHECK_EQ(RawText(path), std::string("time,celsius\n") + CsvRow(r1));  // read while open
  // The file is held: removing it while logging is refused, so no row is
  // written into a file nobody can find.
  CHECK(!::DeleteFileW(dir.Wide(L"лог.csv").c_str()));
  log.Append(r2);
  log.Stop();
  CHECK(!log.Start(path));
  log.Append(r3);
  log.Stop();
  CHECK(!log.TakeError());
  CHECK_EQ(RawText(path), "time,celsius\n" + CsvRow(r1) + CsvRow(r2) + CsvRow(r3));
}

// What the log resumes into: a torn last row is ended first, a file that
// is no log is refused untouched.
void RunningLogResumesOnlyALog() {
  const TTempDir dir;
  const std::string header = "time,celsius\r\n";
  const std::string row = "2026-03-10T12:00:01+00:00,23\r\n";
  const TReading next{Base(), 24};
  const struct {
    const char* name;
    std::string before;
    bool refused;
    std::string after;  // before the new row
    std::size_t readings, skipped;
  } cases[] = {
      {"CRLF header and a row", header + row, false, header + row, 2, 0},
      {"torn last row", header + row + "2026-03-10T12:00:0", false,
       header + row + "2026-03-10T12:00:0\n", 2, 1},
      {"torn header", "time,c", false, "time,celsius\n", 1, 0},
      {"notes", "Купить: молоко\r\n", true, "", 0, 0},
  };
  for (const auto& c : cases) {
    std::printf("    %s\n", c.name);
    WriteRaw(dir.Wide(L"журнал.csv"), c.before);
    TCsvLog log;
    const TError started = log.Start(dir / L"журнал.csv");
    if (c.refused) {
      CHECK_EQ(started.value_or("(none)"), std::string(kLogNotACsvLog));
      CHECK(!log.IsLogging());
      CHECK_EQ(RawText(dir / L"журнал.csv"), c.before);
      continue;
    }
    CHECK(!started);
    log.Append(next);
    log.Stop();
    CHECK_EQ(RawText(dir / L"журнал.csv"), c.after + CsvRow(next));
    const auto read = ReadCsv(dir / L"журнал.csv");
    CHECK(read && read->Readings.size() == c.readings && read->Skipped == c.skipped);
  }
}

void FailuresGiveTheSystemText() {
  const TTempDir dir;
  const std::string expected = btthermo::SystemErrorText(ERROR_PATH_NOT_FOUND);
  CHECK(!expected.empty());
  TCsvLog log;
  CHECK_EQ(log.Start(dir / L"нет\\log.csv").value_or("(none)"), expected);
  CHECK(!log.IsLogging());
  log.Append({Base(), 1});
  CHECK(!log.TakeError());
  TReadings readings;
  readings.Append(Base(), 1);
  CHECK_EQ(ExportCsv(dir / L"нет\\export.csv", readings).value_or("(none)"), expected);
}

// The data folder is %LOCALAPPDATA%\\btthermo (the known folder).
void DataFolderIsInLocalAppData() {
  const std::string folder = DataFolder();
  CHECK(folder.ends_with("\\btthermo"));
  wchar_t local[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH) > 0) {
    CHECK_EQ(folder, Utf8(local) + "\\btthermo");
  }
  const std::string parent = folder.substr(0, folder.size() - 9);
  CHECK(::GetFileAttributesW(
            std::filesystem::path(std::u8string(parent.begin(), parent.end())).c_str()) !=
        INVALID_FILE_ATTRIBUTES);
}

// A port's folder never has a device's name, which Windows would open as
// the device.
void PortFoldersAvoidDeviceNames() {
  const struct {
    const char* port;
    const char* folder;
  } cases[] = {
      {"COM3", "COM3_"},      {"com10", "com10"},        {"lpt1.txt", "lpt1_.txt"}, {"NUL", "NUL_"},
      {"CONSOLE", "CONSOLE"}, {"\\\\.\\COM12", "COM12"}, {"AUX.", "AUX_"},
  };
  for (const auto& c : cases) CHECK_EQ(PortFolderName(c.port), std::string(c.folder));
}

// Readings across a local midnight go to their days' files in a port's
// folder, with their summaries, and come back.
void StoreRoundTripsInAPortFolder() {
  _putenv("TZ=MSK-3");
  _tzset();
  const TTempDir dir;
  const std::string folder = TReadingStore::PortFolder(dir / L"данные", "COM3");
  const TTime midnight = Base() + 9h + 56min + 33s;  // 00:00:00 on the 16th, Moscow
  std::vector<TReading> series;
  for (const int s : {-2, -1, 1, 2}) series.push_back({midnight + std::chrono::seconds(s), 20 + s});
  {
    TReadingStore store(folder);
    store.Open(midnight - 1h);
    for (const TReading& r : series) store.Add(r);
    CHECK(store.WaitWritten(std::chrono::seconds(10)));
    store.Close();
    CHECK_EQ(store.TakeError().value_or("(none)"), std::string("(none)"));
  }
  CHECK_EQ(RawText(folder + "/2026-12-15.csv"),
           "time,celsius\n" + CsvRow(series[0]) + CsvRow(series[1]));
  CHECK_EQ(RawText(folder + "/2026-12-16.csv"),
           "time,celsius\n" + CsvRow(series[2]) + CsvRow(series[3]));
  CHECK_EQ(RawText(folder + "/summary/2026-12.csv"),
           std::string("minute,min,max,mean,count\n"
                       "2026-12-15T23:59:00+03:00,18,19,18.5,2\n"
                       "2026-12-16T00:00:00+03:00,21,22,21.5,2\n"));
  TReadingStore again(folder);
  again.Open(midnight + 1min);
  CHECK(again.WaitLoaded(std::chrono::seconds(10)));
  CHECK(again.Readings(midnight - 1h, midnight + 1h) == series);
  CHECK_EQ(again.AllSummaries().size(), 2u);
  again.Close();
  std::error_code ignored;
  std::filesystem::remove_all(dir.Wide(L"данные"), ignored);
  _putenv("TZ=");
  _tzset();
}

// Two stores of one port's folder, as two copies of the program: the one
// that opened first holds the lock file and writes; the other writes
// nothing, says why, and keeps its readings in memory.  Once both are
// closed the next store writes again.
void ASecondStoreOfAFolderWritesNothing() {
  _putenv("TZ=MSK-3");
  _tzset();
  const TTempDir dir;
  const std::string folder = TReadingStore::PortFolder(dir / L"копии", "COM3");
  const std::vector<TReading> theirs = {{Base(), 20}, {Base() + 1s, 21}};
  const std::vector<TReading> mine = {{Base() + 2s, 30}};
  {
    TReadingStore first(folder);
    first.Open(Base());
    first.Add(theirs[0]);
    CHECK(first.WaitWritten(std::chrono::seconds(10)));
    TReadingStore second(folder);
    second.Open(Base() + 1s);
    CHECK(second.WaitLoaded(std::chrono::seconds(10)));
    second.Add(mine[0]);
    CHECK(second.WaitWritten(std::chrono::seconds(10)));
    CHECK_EQ(second.TakeError().value_or("(none)"), std::string(kStoreOpenElsewhere));
    CHECK_EQ(second.Failing().value_or("(none)"), std::string(kStoreOpenElsewhere));
    CHECK(second.Readings(Base(), Base() + 1min) == (std::vector<TReading>{theirs[0], mine[0]}));
    first.Add(theirs[1]);
    CHECK(first.WaitWritten(std::chrono::seconds(10)));
    CHECK_EQ(first.TakeError().value_or("(none)"), std::string("(none)"));
    second.Close();
    first.Close();
  }
  CHECK_EQ(RawText(folder + "/2026-12-15.csv"),
           "time,celsius\n" + CsvRow(theirs[0]) + CsvRow(theirs[1]));
  CHECK_EQ(RawText(folder + "/summary/2026-12.csv"),
           std::string("minute,min,max,mean,count\n2026-12-15T14:03:00+03:00,20,21,20.5,2\n"));
  {
    TReadingStore next(folder);
    next.Open(Base() + 1min);
    next.Add({Base() + 1min, 22});
    CHECK(next.WaitWritten(std::chrono::seconds(10)));
    next.Close();
    CHECK_EQ(next.TakeError().value_or("(none)"), std::string("(none)"));
  }
  CHECK_EQ(RawText(folder + "/2026-12-15.csv"),
           "time,celsius\n" + CsvRow(theirs[0]) + CsvRow(theirs[1]) + CsvRow({Base() + 1min, 22}));
  std::error_code ignored;
  std::filesystem::remove_all(dir.Wide(L"копии"), ignored);
  _putenv("TZ=");
  _tzset();
}

// A lock file with the read-only attribute (restored from a backup, copied
// from another user) still locks: the store writes, and a second store of
// the folder does not.
void AReadOnlyLockFileStillLocks() {
  _putenv("TZ=MSK-3");
  _tzset();
  const TTempDir dir;
  const std::string folder = TReadingStore::PortFolder(dir / L"только-чтение", "COM3");
  CHECK(!MakeFolders(folder));
  const std::string lockPath = folder + "/lock";
  const std::wstring lock =
      std::filesystem::path(std::u8string(lockPath.begin(), lockPath.end())).wstring();
  {
    const HANDLE made = ::CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_READONLY, nullptr);
    CHECK_EQ(made != INVALID_HANDLE_VALUE ? 0 : static_cast<int>(::GetLastError()), 0);
    if (made != INVALID_HANDLE_VALUE) ::CloseHandle(made);
  }
  {
    TReadingStore first(folder);
    first.Open(Base());
    first.Add({Base(), 21});
    CHECK(first.WaitWritten(std::chrono::seconds(10)));
    CHECK_EQ(first.Failing().value_or("(none)"), std::string("(none)"));
    TReadingStore second(folder);
    second.Open(Base() + 1s);
    CHECK(second.WaitLoaded(std::chrono::seconds(10)));
    CHECK_EQ(second.Failing().value_or("(none)"), std::string(kStoreOpenElsewhere));
    second.Add({Base() + 1s, 22});
    CHECK(second.WaitWritten(std::chrono::seconds(10)));
    second.Close();
    first.Close();
    CHECK_EQ(first.TakeError().value_or("(none)"), std::string("(none)"));
  }
  CHECK_EQ(RawText(folder + "/2026-12-15.csv"), "time,celsius\n" + CsvRow({Base(), 21}));
  ::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_NORMAL);
  std::error_code ignored;
  std::filesystem::remove_all(dir.Wide(L"только-чтение"), ignored);
  _putenv("TZ=");
  _tzset();
}

// A replace of the state file killed midway leaves its temporary: the
// store that writes the folder clears it at its start.  A temporary of a
// process still running (this one), and one of another file, stay.
void TheWriterRemovesAStaleStateTemporary() {
  _putenv("TZ=MSK-3");
  _tzset();
  const TTempDir dir;
  const std::string folder = TReadingStore::PortFolder(dir / L"temp", "COM3");
  CHECK(!MakeFolders(folder));
  const auto in = [&](const std::wstring& name) {
    return std::filesystem::path(std::u8string(folder.begin(), folder.end())).wstring() + L"\\" +
           name;
  };
  const std::wstring running = L".state." + std::to_wstring(::GetCurrentProcessId()) + L"-7.tmp";
  WriteRaw(in(L".state.999999991-0.tmp"), "kept_from=2026-");
  WriteRaw(in(running), "kept_from=2026-12-15\n");
  WriteRaw(in(L".notes.999999991-0.tmp"), "not the state's");
  {
    TReadingStore store(folder);
    store.Open(Base());
    store.Add({Base(), 21});
    CHECK(store.WaitWritten(std::chrono::seconds(10)));
    store.Close();
    CHECK_EQ(store.TakeError().value_or("(none)"), std::string("(none)"));
  }
  std::vector<std::wstring> names =
      Names(std::filesystem::path(std::u8string(folder.begin(), folder.end())).wstring());
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const std::wstring& name : names) listed += Utf8(name) + " ";
  CHECK_EQ(listed, std::string(".notes.999999991-0.tmp ") + Utf8(running) +
                       " 2026-12-15.csv lock state summary ");
  std::error_code ignored;
  std::filesystem::remove_all(dir.Wide(L"temp"), ignored);
  _putenv("TZ=");
  _tzset();
}

}  // namespace

int main() {
  check::Run("local times follow the zone", LocalTimesFollowTheZone);
  check::Run("export to a Cyrillic path reads back equal", ExportToACyrillicPathReadsBackEqual);
  check::Run("export keeps the old file when it cannot replace it",
             ExportKeepsTheOldFileWhenItCannotReplaceIt);
  check::Run("running log appends with one header", RunningLogAppendsWithOneHeader);
  check::Run("running log resumes only a log", RunningLogResumesOnlyALog);
  check::Run("failures give the system text", FailuresGiveTheSystemText);
  check::Run("the data folder is in LocalAppData", DataFolderIsInLocalAppData);
  check::Run("port folders avoid device names", PortFoldersAvoidDeviceNames);
  check::Run("the store round-trips in a port's folder", StoreRoundTripsInAPortFolder);
  check::Run("a second store of a folder writes nothing", ASecondStoreOfAFolderWritesNothing);
  check::Run("a read-only lock file still locks", AReadOnlyLockFileStillLocks);
  check::Run("the writer removes a stale state temporary", TheWriterRemovesAStaleStateTemporary);
  return check::Summary();
}
