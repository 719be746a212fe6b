// The run's readings as CSV, for the export and the running log: UTF-8, a
// header line "time,celsius", then one line per reading, e.g.
//     time,celsius
//     2026-12-15T14:03:27+03:00,23
// The time is local, ISO 8601 with its UTC offset, to the second (the
// fraction is dropped); the value is whole °C in decimal.  Lines end in
// "\n".  Paths are UTF-8 on every system.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "file.h"
#include "readings.h"

namespace btthermo::history {

inline constexpr const char* kCsvHeader = "time,celsius";

// One line of the file, with its "\n".
std::string CsvRow(const TReading& reading);

// Follows an export from the thread it runs on: called before each chunk
// of rows is written, with the rows written before it.  False cancels the
// export, which then returns kExportCancelled: the file at path stays as it
// was and the temporary is removed.
using TExportChunk = std::function<bool(std::size_t rowsWritten)>;
// What a cancelled export returns (never shown: the export job says it was
// cancelled).
inline constexpr const char* kExportCancelled = "export cancelled";

// The export's file: rows gathered into chunks of about 64 KiB, each
// written at once, in a temporary file beside path that Commit renames
// over it.  Closed without Commit (a failure, a cancel), the temporary is
// removed and path is as it was.
class TCsvExport {
 public:
  explicit TCsvExport(TExportChunk chunk = {}) : chunk_(std::move(chunk)) {}
  TError Open(const std::string& path);
  // Adds a row; a full chunk is written.
  TError Add(const TReading& reading);
  // Writes the rest, then puts the file in path's place.
  TError Commit();
  // Rows written so far (all of them after Commit).
  std::size_t Rows() const { return written_; }

 private:
  TError WriteChunk();
  TExportChunk chunk_;
  TFile file_;
  std::string rows_;
  std::size_t inChunk_ = 0, written_ = 0;
};

// Writes every reading kept to the file at path, replacing what it held:
// the rows go to a temporary file beside it, which is flushed to the disk
// and then renamed over it.  On failure the file at path is as it was and
// no temporary file is left.  chunk follows it (TExportChunk); rows, when
// given, is set to the rows written.
TError ExportCsv(const std::string& path, const TReadings& readings, const TExportChunk& chunk = {},
                 std::size_t* rows = nullptr);

// The running log: each reading appended to a file as it arrives.  The rows
// are written and flushed to the disk by a thread of the log's own, in the
// order given, so a slow disk or a network share never holds the caller;
// a crash or a power cut loses at most the rows not yet flushed (normally
// the one being written).  While logging, the file is checked to still be
// where it was opened: one removed or replaced fails with the system's "no
// such file" text.  (Windows refuses to remove a file being logged to.)
class TCsvLog {
 public:
  TCsvLog();
  ~TCsvLog();  // stops as Stop does
  TCsvLog(const TCsvLog&) = delete;
  TCsvLog& operator=(const TCsvLog&) = delete;

  // Starts logging to the file at path, after the rows it holds.  Taken
  // are a missing file (created), an empty one and one whose first line is
  // the header; anything else is refused untouched (kLogNotACsvLog).  The
  // header goes first into an empty file; a file that ends inside a line
  // (a row torn by a crash) gets a line end first, so the new rows stand
  // on lines of their own; a file holding only the start of the header
  // gets the rest of it.  On failure nothing is logged and the reason is
  // returned.
  TError Start(const std::string& path);

  // Started, not stopped, and no write has failed.
  bool IsLogging() const;
  const std::string& Path() const { return path_; }  // of the latest Start

  // While logging, hands the reading's row to the log's thread, which
  // writes it and flushes it to the disk; returns at once.  A failure
  // (disk full, file removed, no permission) stops the logging: the rows
  // written before stay, a partly written row is cut off, rows still
  // waiting are dropped, and TakeError gives the reason.
  // Not logging, does nothing.
  void Append(const TReading& reading);

  // The system's text of a failed write, once; then nothing until another
  // write fails.
  TError TakeError();

  // Waits until every row handed over is on the disk, or the logging
  // failed; false when timeout passed first.  (Tests use it, and Stop.)
  bool WaitWritten(std::chrono::milliseconds timeout);

  // Stops logging: the rows handed over are written first (waiting at most
  // kStopWait for a slow disk; rows still waiting after it are dropped),
  // and the file keeps every row written.
  void Stop();
  static constexpr std::chrono::milliseconds kStopWait{3000};

  // Called on the log's thread before each write, from the next Start on:
  // tests and the benchmark play a slow or stuck disk with it.
  void SetBeforeWrite(std::function<void()> hook) { beforeWrite_ = std::move(hook); }

 private:
  struct TWriter;
  std::string path_;
  std::shared_ptr<TWriter> writer_;  // shared with its thread while logging
  std::thread thread_;
  std::function<void()> beforeWrite_;
  TError error_;  // of a log stopped before its failure was taken
};

// How a file opened for appending rows under a header begins and ends:
// what must be written before the first new row (the header into an empty
// file, the rest of a header cut off inside it, or a line end after a row
// torn by a crash), or that the file is refused because its first line is
// not the header.  The running log and the store's files share it.
struct TCsvResume {
  std::string Before;
  bool Refused = false;
};
TError CsvResumeOf(TFile& file, std::string_view header, TCsvResume& resume);

// A CSV text's readings, and how many malformed rows were left out.
struct TCsvRows {
  std::vector<TReading> Readings;
  std::size_t Skipped = 0;
};

// The readings of a CSV text in this format (lines may also end in
// "\r\n"); a malformed row (a torn last line, say) is skipped and
// counted.  Nothing when the first line is not the header.
std::optional<TCsvRows> ParseCsv(std::string_view text);

// The lines of a CSV text after its header, each without its line end (LF
// or CRLF; the last may have none), handed to `row` in order.  False, and
// no line handed over, when the first line is not `header` (an empty text
// has none).  ParseCsv and the minute summaries' reader share it.
bool ForEachCsvRow(std::string_view text, std::string_view header,
                   const std::function<void(std::string_view line)>& row);
// The same, read from the file at path; nothing also when it cannot be read.
std::optional<TCsvRows> ReadCsv(const std::string& path);

}  // namespace btthermo::history
