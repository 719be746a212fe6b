#include "store_files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "csv.h"
#include "folders.h"
#include "local_time.h"

namespace btthermo::history {

namespace fs = std::filesystem;

namespace {

// UTF-8 paths to the library's and back (wide on Windows).
fs::path FsPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<int> Digits(std::string_view text) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<TStoreFile> ListFiles(const std::string& folder,
                                  std::optional<TDate> (*dateOf)(std::string_view)) {
  std::vector<TStoreFile> files;
  std::error_code error;
  for (fs::directory_iterator it(FsPath(folder), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = Utf8(it->path().filename());
    const auto date = dateOf(name);
    if (date && it->is_regular_file(error)) files.push_back({*date, folder + "/" + name});
  }
  std::sort(files.begin(), files.end(),
            [](const TStoreFile& a, const TStoreFile& b) { return a.Date < b.Date; });
  return files;
}

}  // namespace

std::string PortFolderName(std::string_view port) {
  std::string name;
  for (const char c : port) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unsafe = byte < 0x20 || byte == 0x7F ||
                        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    name.push_back(unsafe ? '_' : c);
  }
  const std::size_t first = name.find_first_not_of("_. ");
  if (first == std::string::npos) return "port";
  name = name.substr(first, 63);
  return ReservedNameSafe(name.substr(0, name.find_last_not_of("_. ") + 1));
}

TDate LocalDate(TTime time) {
  const TLocalTime local = LocalTime(time);
  return std::chrono::year(local.Year) / local.Month / local.Day;
}

std::string DayFileName(TDate date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u.csv", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string MonthFileName(TDate date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u.csv", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()));
  return text;
}

std::optional<TDate> DateOfDayFile(std::string_view name) {
  if (name.size() != 14 || name[4] != '-' || name[7] != '-' || !name.ends_with(".csv")) {
    return std::nullopt;
  }
  const auto year = Digits(name.substr(0, 4)), month = Digits(name.substr(5, 2)),
             day = Digits(name.substr(8, 2));
  if (!year || !month || !day || *year < kEarliestLocalYear || *year > kLatestLocalYear) {
    return std::nullopt;
  }
  const TDate date = std::chrono::year(*year) / *month / *day;
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<TDate> DateOfMonthFile(std::string_view name) {
  if (name.size() != 11 || name[4] != '-' || !name.ends_with(".csv")) return std::nullopt;
  const auto year = Digits(name.substr(0, 4)), month = Digits(name.substr(5, 2));
  if (!year || !month || *year < kEarliestLocalYear || *year > kLatestLocalYear) {
    return std::nullopt;
  }
  const TDate date = std::chrono::year(*year) / *month / 1;
  if (!date.ok()) return std::nullopt;
  return date;
}

std::vector<TStoreFile> ListDayFiles(const std::string& folder) {
  return ListFiles(folder, &DateOfDayFile);
}

std::vector<TStoreFile> ListMonthFiles(const std::string& folder) {
  return ListFiles(folder, &DateOfMonthFile);
}

TError MakeFolders(const std::string& folder) {
  std::error_code error;
  fs::create_directories(FsPath(folder), error);
  if (error) return error.message();
  return std::nullopt;
}

bool StartsWithHeader(const std::string& path, std::string_view header) {
  std::ifstream file(FsPath(path), std::ios::binary);
  std::string head(header.size() + 2, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  if (!head.starts_with(header)) return false;
  const std::string_view rest = std::string_view(head).substr(header.size());
  return rest.starts_with('\n') || rest.starts_with("\r\n");
}

std::vector<std::string> RemoveOldDayFiles(const std::string& folder, TTime now, int keepDays,
                                           const std::string& writing) {
  const TDate today = LocalDate(now);
  return RemoveOldDayFiles(folder, today, today, keepDays, writing);
}

std::vector<std::string> RemoveOldDayFiles(const std::string& folder, TDate keptFrom, TDate today,
                                           int keepDays, const std::string& writing) {
  using std::chrono::sys_days;
  const auto oldestJudged = sys_days(std::min(keptFrom, today)) - std::chrono::days(keepDays);
  const auto oldestByClock = sys_days(today) - std::chrono::days(keepDays);
  const std::vector<TStoreFile> files = ListDayFiles(folder);
  std::vector<const TStoreFile*> own;  // the store's files dated before today
  for (const TStoreFile& file : files) {
    if (file.Date < today && StartsWithHeader(file.Path, kCsvHeader)) own.push_back(&file);
  }
  // Beyond the newest keepDays of them (own is oldest first).
  const std::size_t beyond = own.size() - std::min(own.size(), std::size_t(keepDays));
  std::vector<std::string> removed;
  for (const TStoreFile& file : files) {
    if (sys_days(file.Date) >= oldestByClock) break;
    if (file.Path == writing || !StartsWithHeader(file.Path, kCsvHeader)) continue;
    const auto pastNewest = own.begin() + static_cast<std::ptrdiff_t>(beyond);
    const bool notNewest = std::find(own.begin(), pastNewest, &file) != pastNewest;
    if (sys_days(file.Date) >= oldestJudged && !notNewest) continue;
    std::error_code error;
    if (fs::remove(FsPath(file.Path), error)) removed.push_back(file.Path);
  }
  return removed;
}

namespace {

std::optional<TDate> DateOfText(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return DateOfDayFile(std::string(text) + ".csv");
}

std::string TextOfDate(TDate date) {
  const std::string name = DayFileName(date);
  return name.substr(0, name.size() - 4);
}

constexpr std::string_view kKeptFromKey = "kept_from=", kClockDateKey = "clock_date=",
                           kWritingKey = "writing=";

}  // namespace

std::optional<TStoreState> ParseStoreState(std::string_view text) {
  if (text.size() > kMostStateBytes) return std::nullopt;
  TStoreState state;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Each line once, each value one this program writes: a damaged file
    // is not half trusted.
    if (line.starts_with(kKeptFromKey) && !state.KeptFrom) {
      state.KeptFrom = DateOfText(line.substr(kKeptFromKey.size()));
      if (!state.KeptFrom) return std::nullopt;
    } else if (line.starts_with(kClockDateKey) && !state.ClockDate) {
      state.ClockDate = DateOfText(line.substr(kClockDateKey.size()));
      if (!state.ClockDate) return std::nullopt;
    } else if (line.starts_with(kWritingKey) && state.Writing.empty()) {
      const std::string_view name = line.substr(kWritingKey.size());
      if (!DateOfDayFile(name)) return std::nullopt;  // a day file's name, nothing else
      state.Writing = name;
    } else {
      return std::nullopt;
    }
  }
  return state;
}

TStoreState ReadStoreState(const std::string& folder) {
  std::string text;
  if (ReadWholeFile(folder + "/" + kStateFile, text)) return {};
  return ParseStoreState(text).value_or(TStoreState{});
}

TError WriteStoreState(const std::string& folder, const TStoreState& state) {
  std::string text;
  if (state.KeptFrom) text += std::string(kKeptFromKey) + TextOfDate(*state.KeptFrom) + "\n";
  if (state.ClockDate) {
    text += std::string(kClockDateKey) + TextOfDate(*state.ClockDate) + "\n";
  }
  if (!state.Writing.empty()) text += std::string(kWritingKey) + state.Writing + "\n";
  TFile file;
  if (TError error = file.Open(folder + "/" + kStateFile, TFile::TMode::kReplace)) return error;
  if (TError error = file.Write(text)) return error;
  return file.Commit();
}

std::optional<TDate> NewestOwnDayFile(const std::string& folder, TDate onOrBefore) {
  const std::vector<TStoreFile> files = ListDayFiles(folder);
  for (auto it = files.rbegin(); it != files.rend(); ++it) {  // newest first
    if (it->Date <= onOrBefore && StartsWithHeader(it->Path, kCsvHeader)) return it->Date;
  }
  return std::nullopt;
}

TDate NextRetentionDay(TStoreState& state, TDate today, std::optional<TDate> newestDayFile,
                       int keepDays) {
  if (!state.KeptFrom || !state.ClockDate) {
    // No state (the first run, a store an older version wrote, a lost
    // file): when the clock's date would keep none of the store's days, the
    // clock is not trusted either; the newest day file is the last day the
    // store saw, and this pass is one step from it.
    state.KeptFrom = today;
    if (newestDayFile && std::chrono::sys_days(*newestDayFile) <
                             std::chrono::sys_days(today) - std::chrono::days(keepDays)) {
      state.KeptFrom = TDate(std::chrono::sys_days(*newestDayFile) + std::chrono::days(1));
    }
  } else if (today > *state.ClockDate && today > *state.KeptFrom) {
    state.KeptFrom = TDate(std::chrono::sys_days(*state.KeptFrom) + std::chrono::days(1));
  }
  state.ClockDate = today;
  return std::min(*state.KeptFrom, today);
}

TError TAppendedCsv::Open(const std::string& path, std::string_view header, bool& refused) {
  Close();
  refused = false;
  if (TError error = file_.Open(path, TFile::TMode::kAppend)) return error;
  TCsvResume resume;
  if (TError error = CsvResumeOf(file_, header, resume)) {
    file_.Close();
    return error;
  }
  if (resume.Refused) {
    refused = true;
    file_.Close();
    return std::nullopt;
  }
  path_ = path;
  size_ = file_.InitialSize();
  if (TError error = Append(resume.Before)) {
    file_.Close();
    return error;
  }
  return std::nullopt;
}

TError TAppendedCsv::Append(std::string_view rows) {
  if (rows.empty()) return std::nullopt;
  TError error = file_.Write(rows);
  if (!error) error = file_.Sync();
  if (error) {
    file_.Truncate(size_);
    return error;
  }
  size_ += rows.size();
  return std::nullopt;
}

void TAppendedCsv::Close() {
  file_.Close();
  path_.clear();
  size_ = 0;
}

TError ExportDayFiles(const std::string& folder, TTime from, TTime to, const std::string& path,
                      const TExportChunk& chunk, std::size_t* rows) {
  // A day file holds its local day; a day either side covers a clock that
  // was set while the program ran.
  const auto first = std::chrono::sys_days(LocalDate(from)) - std::chrono::days(1);
  const auto last = std::chrono::sys_days(LocalDate(to)) + std::chrono::days(1);
  TCsvExport file(chunk);
  if (TError error = file.Open(path)) return error;
  for (const TStoreFile& day : ListDayFiles(folder)) {
    if (std::chrono::sys_days(day.Date) < first || std::chrono::sys_days(day.Date) > last) {
      continue;
    }
    const auto read = ReadCsv(day.Path);
    if (!read) continue;  // foreign or unreadable
    for (const TReading& reading : read->Readings) {
      if (reading.Time < from || reading.Time > to) continue;
      if (TError error = file.Add(reading)) return error;  // the file removes itself
    }
  }
  TError error = file.Commit();
  if (rows != nullptr) *rows = file.Rows();
  return error;
}

}  // namespace btthermo::history
