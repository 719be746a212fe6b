// The files of the reading store, in a port's folder:
//     <port>/YYYY-MM-DD.csv        every reading of a local day (csv.h)
//     <port>/summary/YYYY-MM.csv   the minute summaries of a local month
//                                  (minute_summary.h)
//     <port>/lock                  held by the one process writing the store
//     <port>/state                 what retention goes by, and the day file
//                                  written last (TStoreState)
// Their names, finding them, appending rows to them, removing old day
// files, and exporting a span of readings from them.  Paths are UTF-8 and
// '/'-separated (Windows takes '/' too).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv.h"
#include "file.h"
#include "readings.h"

namespace btthermo::history {

using TDate = std::chrono::year_month_day;

inline constexpr const char* kSummaryFolder = "summary";
inline constexpr const char* kLockFile = "lock";
inline constexpr const char* kStateFile = "state";

// The local date of a wall time.
TDate LocalDate(TTime time);
// "2026-12-15.csv" and "2026-12.csv" for the local day and month of time.
std::string DayFileName(TDate date);
std::string MonthFileName(TDate date);
// The date a day file's name gives ("YYYY-MM-DD.csv" exactly, a real
// date in kEarliestLocalYear..kLatestLocalYear); nothing for any other
// name.
std::optional<TDate> DateOfDayFile(std::string_view name);
// The same for summary files: "YYYY-MM.csv", the month's first day.
std::optional<TDate> DateOfMonthFile(std::string_view name);

// A store file found in a folder: its date and path.
struct TStoreFile {
  TDate Date;
  std::string Path;
};
// The files of a folder whose names are day file names (monthly: summary
// file names), oldest first.  Their content is not looked at.
std::vector<TStoreFile> ListDayFiles(const std::string& folder);
std::vector<TStoreFile> ListMonthFiles(const std::string& folder);

// Creates a folder and the folders above it that are missing.
TError MakeFolders(const std::string& folder);

// Whether the file at path begins with the header line (the program's own
// file); false when it cannot be read.
bool StartsWithHeader(const std::string& path, std::string_view header);

// Removes the day files of folder older than keepDays days before the local
// date of now (kept: today and the keepDays days before it), except the one
// named `writing`, and only files the store made: a day file name and the
// "time,celsius" header.  Returns the paths removed.
std::vector<std::string> RemoveOldDayFiles(const std::string& folder, TTime now, int keepDays,
                                           const std::string& writing);
// The same, age judged from the day keptFrom (at most today, the clock's
// date): kept are keptFrom and the keepDays days before it.  Of the files
// older than keepDays before today, the newest keepDays of the store's own
// dated before today are kept as well, however old keptFrom is, and no
// more: a store that was not written for a while loses its old days one a
// day, as a store with a clock set far forward does.
std::vector<std::string> RemoveOldDayFiles(const std::string& folder, TDate keptFrom, TDate today,
                                           int keepDays, const std::string& writing);

// What the store keeps between runs in its kStateFile.  Retention trusts
// no single reading of the clock: the day it judges age from (KeptFrom)
// moves forward at most one day each time the clock's date moves forward
// (ClockDate: the clock's date at the last pass), and never past the
// clock's date.  A clock set forward, however far, thus costs at most the
// oldest kept day, and a clock set back removes nothing.  Writing names
// the day file written last: a crash's lost minute is looked for there
// whatever its date.
struct TStoreState {
  std::optional<TDate> KeptFrom, ClockDate;
  std::string Writing;
  bool operator==(const TStoreState&) const = default;
};
// The folder's state; nothing set when it has none or it is not one.
TStoreState ReadStoreState(const std::string& folder);
// A state file's text as WriteStoreState writes it: at most
// kMostStateBytes of the lines kept_from=, clock_date= (dates in
// kEarliestLocalYear..kLatestLocalYear) and writing= (a day file's name),
// each at most once; nothing for any other text.
inline constexpr std::size_t kMostStateBytes = 4096;
std::optional<TStoreState> ParseStoreState(std::string_view text);
TError WriteStoreState(const std::string& folder, const TStoreState& state);
// A pass of retention at the clock's date today: updates state's KeptFrom
// and ClockDate and returns the day age is judged from.  A state without
// them (the store's first run, a store an older version wrote, a lost
// state file) starts from today, unless newestDayFile, the newest of the
// store's own day files dated on or before today (NewestOwnDayFile), is
// older than keepDays days before it: then from the day after that file,
// so a clock set forward before the first run costs no more than it does
// later.
TDate NextRetentionDay(TStoreState& state, TDate today,
                       std::optional<TDate> newestDayFile = std::nullopt, int keepDays = 0);
// The date of the newest day file of folder dated on or before onOrBefore
// that the store made (the "time,celsius" header); nothing when none is.
std::optional<TDate> NewestOwnDayFile(const std::string& folder, TDate onOrBefore);

// A CSV file that rows are appended to, each write flushed to the disk
// before it returns.  Opening takes a missing or empty file (the header is
// written), one cut off inside its header (the rest is written) and one
// whose first line is the header (a torn last row gets its line end first,
// as the running log does); any other file is foreign: refused, untouched.
// A failed write leaves no part of its rows behind.
class TAppendedCsv {
 public:
  // Refused is set, and nothing returned, for a foreign file.
  TError Open(const std::string& path, std::string_view header, bool& refused);
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& Path() const { return path_; }
  TError Append(std::string_view rows);
  void Close();

 private:
  TFile file_;
  std::string path_;
  std::uint64_t size_ = 0;
};

// Writes the readings of the day files in folder whose wall times t have
// from <= t <= to to the file at path, as the export does (csv.h): the
// header, then the rows in the order of the files and their rows, through a
// temporary file renamed over path.  On failure path is as it was.  chunk
// follows it (csv.h: TExportChunk); rows, when given, is set to the rows
// written.
TError ExportDayFiles(const std::string& folder, TTime from, TTime to, const std::string& path,
                      const TExportChunk& chunk = {}, std::size_t* rows = nullptr);

}  // namespace btthermo::history
