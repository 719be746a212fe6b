#include "csv.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "local_time.h"
#include "texts.h"

namespace btthermo::history {

std::string CsvRow(const TReading& reading) {
  return IsoLocalTime(reading.Time) + ',' + std::to_string(reading.Celsius) + '\n';
}

TError TCsvExport::Open(const std::string& path) {
  rows_ = std::string(kCsvHeader) + '\n';
  inChunk_ = written_ = 0;
  return file_.Open(path, TFile::TMode::kReplace);
}

TError TCsvExport::Add(const TReading& reading) {
  rows_ += CsvRow(reading);
  ++inChunk_;
  if (rows_.size() < (1 << 16)) return std::nullopt;
  return WriteChunk();
}

TError TCsvExport::WriteChunk() {
  if (chunk_ && !chunk_(written_)) {
    file_.Close();  // removes the temporary
    return kExportCancelled;
  }
  if (TError error = file_.Write(rows_)) {
    file_.Close();
    return error;
  }
  written_ += inChunk_;
  inChunk_ = 0;
  rows_.clear();
  return std::nullopt;
}

TError TCsvExport::Commit() {
  if (TError error = WriteChunk()) return error;
  return file_.Commit();
}

TError ExportCsv(const std::string& path, const TReadings& readings, const TExportChunk& chunk,
                 std::size_t* rows) {
  TCsvExport file(chunk);
  if (TError error = file.Open(path)) return error;
  for (const TReading reading : readings.All()) {
    if (TError error = file.Add(reading)) return error;  // the file removes itself
  }
  TError error = file.Commit();
  if (rows != nullptr) *rows = file.Rows();
  return error;
}

// ---- the running log -------------------------------------------------------

// What the log shares with its thread.  The window's thread only hands rows
// over and reads the state; every write, flush and close happens on the
// thread, never while the lock is held.
struct TCsvLog::TWriter {
  TFile file;
  std::uint64_t size = 0;  // of the file up to its last whole row
  std::function<void()> beforeWrite;

  std::mutex mutex;
  std::condition_variable wake;     // rows handed over, or stopping
  std::condition_variable settled;  // rows written, a failure, or the end
  std::string pending;              // rows handed over, not yet taken
  bool writing = false;             // rows taken, being written
  bool stopping = false;            // write what is pending, then end
  bool dropping = false;            // end after the write under way
  bool ended = false;               // the file is closed
  std::atomic<bool> failed{false};
  TError error;  // of the failed write, until taken

  static void Run(const std::shared_ptr<TWriter>& self) { self->Loop(); }

  void Loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !pending.empty(); });
      if (pending.empty() || dropping) break;
      const std::string rows = std::exchange(pending, {});
      writing = true;
      lock.unlock();
      if (beforeWrite) beforeWrite();
      TError failure = file.Write(rows);
      if (!failure) failure = file.Sync();
      if (failure) {
        file.Truncate(size);  // no part of a row stays
      } else {
        size += rows.size();
      }
      lock.lock();
      writing = false;
      if (failure) {
        error = std::move(failure);
        failed = true;
        pending.clear();
        break;
      }
      settled.notify_all();
    }
    lock.unlock();
    file.Close();
    lock.lock();
    ended = true;
    settled.notify_all();
  }
};

TCsvLog::TCsvLog() = default;
TCsvLog::~TCsvLog() { Stop(); }

TError CsvResumeOf(TFile& file, std::string_view headerText, TCsvResume& resume) {
  const std::uint64_t size = file.InitialSize();
  const std::string header = std::string(headerText) + '\n';
  if (size == 0) {
    resume.Before = header;
    return std::nullopt;
  }
  std::string head;
  if (TError error = file.ReadAt(0, header.size() + 1, head)) return error;
  if (head.size() == size && size < header.size() && header.starts_with(head)) {
    resume.Before = header.substr(head.size());  // only the start of the header
    return std::nullopt;
  }
  const std::string_view rest =
      std::string_view(head).substr(std::min(head.size(), header.size() - 1));
  const bool headed = head.starts_with(headerText) &&
                      (rest.empty() || rest[0] == '\n' || rest == "\r" || rest.starts_with("\r\n"));
  if (!headed) {
    resume.Refused = true;
    return std::nullopt;
  }
  std::string last;
  if (TError error = file.ReadAt(size - 1, 1, last)) return error;
  if (last != "\n") resume.Before.push_back('\n');  // a torn last line stands alone
  return std::nullopt;
}

TError TCsvLog::Start(const std::string& path) {
  Stop();
  path_ = path;
  auto writer = std::make_shared<TWriter>();
  TFile& file = writer->file;
  if (TError error = file.Open(path, TFile::TMode::kAppend)) return error;
  TCsvResume resume;
  if (TError error = CsvResumeOf(file, kCsvHeader, resume)) return error;
  if (resume.Refused) return std::string(kLogNotACsvLog);
  writer->size = file.InitialSize();
  if (!resume.Before.empty()) {
    TError error = file.Write(resume.Before);
    if (!error) error = file.Sync();
    if (error) {
      file.Truncate(writer->size);
      return error;
    }
    writer->size += resume.Before.size();
  }
  writer->beforeWrite = beforeWrite_;
  thread_ = std::thread(&TWriter::Run, writer);
  writer_ = std::move(writer);
  return std::nullopt;
}

bool TCsvLog::IsLogging() const { return writer_ && !writer_->failed; }

void TCsvLog::Append(const TReading& reading) {
  if (!IsLogging()) return;
  const std::string row = CsvRow(reading);
  const std::lock_guard lock(writer_->mutex);
  writer_->pending += row;
  writer_->wake.notify_one();
}

TError TCsvLog::TakeError() {
  if (error_) return std::exchange(error_, std::nullopt);
  if (!writer_) return std::nullopt;
  const std::lock_guard lock(writer_->mutex);
  return std::exchange(writer_->error, std::nullopt);
}

bool TCsvLog::WaitWritten(std::chrono::milliseconds timeout) {
  if (!writer_) return true;
  TWriter& w = *writer_;
  std::unique_lock lock(w.mutex);
  return w.settled.wait_for(
      lock, timeout, [&w] { return (w.pending.empty() && !w.writing) || w.failed || w.ended; });
}

void TCsvLog::Stop() {
  if (!writer_) return;
  TWriter& w = *writer_;
  bool ended = false;
  {
    std::unique_lock lock(w.mutex);
    w.stopping = true;
    w.wake.notify_all();
    ended = w.settled.wait_for(lock, kStopWait, [&w] { return w.ended; });
    // A disk that holds on: the rows still waiting are dropped, and the
    // thread ends on its own once the write under way returns.
    if (!ended) w.dropping = true;
    if (!error_) error_ = std::exchange(w.error, std::nullopt);
  }
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
  writer_.reset();
}

// ---- reading ---------------------------------------------------------------

namespace {

std::optional<TReading> ParseRow(std::string_view line) {
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto time = ParseIsoTime(line.substr(0, comma));
  const std::string_view value = line.substr(comma + 1);
  if (!time || value.empty() || value.size() > 3) return std::nullopt;
  int celsius = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    celsius = celsius * 10 + (c - '0');
  }
  if (celsius > 255) return std::nullopt;
  return TReading{*time, celsius};
}

}  // namespace

bool ForEachCsvRow(std::string_view text, std::string_view header,
                   const std::function<void(std::string_view line)>& row) {
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (first) {
      if (line != header) return false;
      first = false;
    } else {
      row(line);
    }
  }
  return !first;
}

std::optional<TCsvRows> ParseCsv(std::string_view text) {
  TCsvRows rows;
  const bool read = ForEachCsvRow(text, kCsvHeader, [&](std::string_view line) {
    if (const auto reading = ParseRow(line)) {
      rows.Readings.push_back(*reading);
    } else {
      ++rows.Skipped;
    }
  });
  if (!read) return std::nullopt;
  return rows;
}

std::optional<TCsvRows> ReadCsv(const std::string& path) {
  std::string text;
  if (ReadWholeFile(path, text)) return std::nullopt;
  return ParseCsv(text);
}

}  // namespace btthermo::history
