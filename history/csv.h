// The run's readings as CSV, for the export and the running log: UTF-8, a
// header line "time,celsius", then one line per reading, e.g.
//     time,celsius
//     2026-12-15T14:03:27+03:00,23
// The time is local, ISO 8601 with its UTC offset, to the second (the
// fraction is dropped); the value is whole °C in decimal.  Lines end in
// "\n".  Paths are UTF-8 on every system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"
#include "readings.h"

namespace btthermo::history {

inline constexpr const char* kCsvHeader = "time,celsius";

// One line of the file, with its "\n".
std::string CsvRow(const TReading& reading);

// Writes every reading kept to the file at path, replacing what it held,
// and makes it durable.  On failure the file may hold part of the rows.
TError ExportCsv(const std::string& path, const TReadings& readings);

// The running log: each reading appended to a file as it arrives, on disk
// before the call returns, so a crash or a power cut loses at most the row
// being written.  While logging, the file is checked to still be where it
// was opened: one removed or replaced fails with the system's "no such
// file" text.  (Windows refuses to remove a file being logged to.)
class TCsvLog {
 public:
  // Starts logging to the file at path, after anything it holds (a missing
  // file is created).  The header goes first only into an empty file.
  // On failure nothing is logged and the reason is returned.
  TError Start(const std::string& path);

  bool IsLogging() const { return file_.IsOpen(); }
  const std::string& Path() const { return path_; }  // of the latest Start

  // While logging, writes the reading's row and flushes it to the disk.
  // A failure (disk full, file removed, no permission) stops the logging
  // and is returned by this call alone: the rows written before stay (a
  // partly written row is cut off), and later calls do nothing.
  // Not logging, does nothing.
  TError Append(const TReading& reading);

  // Stops logging; the file keeps every row written.
  void Stop() { file_.Close(); }

 private:
  std::string path_;
  TFile file_;
  std::uint64_t size_ = 0;  // of the file up to its last whole row
};

// The readings of a CSV text in this format (lines may also end in
// "\r\n"), or nothing when any line is malformed or the header is missing.
std::optional<std::vector<TReading>> ParseCsv(std::string_view text);
// The same, read from the file at path; nothing also when it cannot be read.
std::optional<std::vector<TReading>> ReadCsv(const std::string& path);

}  // namespace btthermo::history
