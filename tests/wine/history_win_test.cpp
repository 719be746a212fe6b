// The history's Windows parts, run under Wine: local times through the C
// runtime, and the CSV files opened by UTF-8 paths as wide names.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "check.h"
#include "history/csv.h"
#include "history/local_time.h"
#include "sensor_link/serial_port.h"

namespace {

using namespace btthermo::history;
using namespace std::chrono_literals;

// 2026-12-15 11:03:27 UTC.
TTime Base() {
  using namespace std::chrono;
  // The sum is a count of UTC seconds, cast to TClock's own tick. No time zone enters it, so one
  // instant serves every zone case below.
  return TTime(duration_cast<TClock::duration>(
      (sys_days(2026y / December / 15) + 11h + 3min + 27s).time_since_epoch()));
}

std::string Utf8(const std::wstring& wide) {
  // A length of -1 makes the call count the terminating null too: "C" gives 2. The buffer needs
  // room for that null, and the resize to length - 1 then drops it.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0,
                                           nullptr, nullptr);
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
    // GetTempPathW ends its path with a backslash, so none is added. The process id keeps parallel
    // runs apart, but two TTempDir objects alive in one process would share a folder.
    path_ = std::wstring(temp) + L"btthermo-history-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(path_.c_str(), nullptr);
  }
  // RemoveDirectoryW takes only an empty folder, so the files go first and the search handle is
  // closed before it. A file still held open would keep the folder in place.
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
  std::string operator/(const std::wstring& name) const { return Utf8(Wide(name)); }

 private:
  std::wstring path_;
};

// The text is rebuilt from the parsed readings, with the header put in front here, so comparisons
// are of rows and not of the file's raw bytes.
std::string ReadText(const std::string& path) {
  const auto readings = ReadCsv(path);
  std::string text;
  if (!readings) return "(unreadable)";
  text = std::string(kCsvHeader) + "\n";
  for (const TReading& r : *readings) text += CsvRow(r);
  return text;
}

// The sign in TZ counts hours west of UTC, the reverse of the ISO offset: MSK-3 turns 11:03 into
// 14:03+03:00, and NST3:30 gives 07:33-03:30.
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
  // The zone is still that of the last case, NST3:30, so reordering the cases changes this
  // expected time.
  CHECK_EQ(ClockText(Base()), std::string("07:33:27"));
  CHECK_EQ(DateText(Base()), std::string("15.12"));
  // An empty value removes TZ from the environment, so later tests don't inherit the last case's
  // zone.
  _putenv("TZ=");
  _tzset();
}

void ExportToACyrillicPathReadsBackEqual() {
  const TTempDir dir;
  std::vector<TReading> series;
  TReadings readings;
  for (int i = 0; i < 100; ++i) {
    // As 37 is odd, the 100 values all differ; they wrap at 256, so i = 7 gives 259 % 256 = 3.
    series.push_back({Base() + std::chrono::seconds(i), (i * 37) % 256});
    readings.Append(series.back());
  }
  const std::wstring name = L"журнал температуры.csv";
  const TError error = ExportCsv(dir / name, readings);
  CHECK_EQ(error.value_or("(none)"), std::string("(none)"));
  // Asking by the wide name catches a file made under a garbled name, which a read through the
  // same UTF-8 path could still find.
  CHECK(::GetFileAttributesW(dir.Wide(name).c_str()) != INVALID_FILE_ATTRIBUTES);
  CHECK(ReadCsv(dir / name) == series);
}

void RunningLogAppendsWithOneHeader() {
  const TTempDir dir;
  const std::string path = dir / L"лог.csv";
  const TReading r1{Base(), 23}, r2{Base() + 1s, 24}, r3{Base() + 2s, 25};
  TCsvLog log;
  CHECK(!log.Start(path));
  CHECK(!log.Append(r1));
  CHECK_EQ(ReadText(path), std::string("time,celsius\n") + CsvRow(r1));  // read while open
  // The file is held: removing it while logging is refused, so no row is
  // written into a file nobody can find.
  CHECK(!::DeleteFileW(dir.Wide(L"лог.csv").c_str()));
  CHECK(!log.Append(r2));
  log.Stop();
  // Starting again on the existing file must keep its two rows and add r3 after them.
  CHECK(!log.Start(path));
  CHECK(!log.Append(r3));
  log.Stop();
  CHECK_EQ(ReadText(path), "time,celsius\n" + CsvRow(r1) + CsvRow(r2) + CsvRow(r3));
}

void FailuresGiveTheSystemText() {
  const TTempDir dir;
  const std::string expected =
      btthermo::SystemSerialService().SystemErrorText(ERROR_PATH_NOT_FOUND);
  CHECK(!expected.empty());
  TCsvLog log;
  // The folder "нет" is not created, so the open fails on the path, not on the file name.
  CHECK_EQ(log.Start(dir / L"нет\\log.csv").value_or("(none)"), expected);
  CHECK(!log.IsLogging());
  CHECK(!log.Append({Base(), 1}));
  TReadings readings;
  readings.Append(Base(), 1);
  CHECK_EQ(ExportCsv(dir / L"нет\\export.csv", readings).value_or("(none)"), expected);
}

}  // namespace

int main() {
  check::Run("local times follow the zone", LocalTimesFollowTheZone);
  check::Run("export to a Cyrillic path reads back equal", ExportToACyrillicPathReadsBackEqual);
  check::Run("running log appends with one header", RunningLogAppendsWithOneHeader);
  check::Run("failures give the system text", FailuresGiveTheSystemText);
  return check::Summary();
}
