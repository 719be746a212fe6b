// "Сохранить CSV…" on a thread of its own: the export reads day files and
// writes a file that may take seconds (a year's store, a network folder),
// so the window only starts it, reads its progress at a timer and takes
// its outcome once it ended.  The file is written under a temporary name
// beside the chosen one and renamed over it at the end (csv.h:
// TCsvExport): a failed or cancelled export leaves the chosen file as it
// was and no temporary behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "csv.h"
#include "file.h"
#include "readings.h"

namespace btthermo::history {

class TReadingStore;

// How an export ended.
struct TExportOutcome {
  TError Error;            // the system's text of a failed write
  bool Cancelled = false;  // Cancel came first: nothing was written
  std::size_t Rows = 0;    // the rows in the file, when it was written
};

class TExportJob {
 public:
  // How long an export from the store waits for the readings handed to it
  // to be written, at most.
  static constexpr std::chrono::seconds kStoreWait{3};

  // How long the job's end waits for a cancelled export to leave, at
  // most: a write held by a stuck disk is left to end on its own.
  static constexpr std::chrono::milliseconds kEndWait{1000};

  TExportJob();
  // Cancels, and waits kEndWait at most for the thread to end: the thread
  // keeps what it uses alive and removes its temporary once its write
  // returns.
  ~TExportJob();
  TExportJob(const TExportJob&) = delete;
  TExportJob& operator=(const TExportJob&) = delete;

  // Starts writing the readings to the file at path on the job's thread;
  // returns at once.  False, and nothing started, while an export runs
  // (std::system_error when no thread can be had).
  bool Start(TReadings readings, const std::string& path);
  // The same for the readings of from..to in the store's day files, once
  // what was handed to the store is written (kStoreWait at most, less when
  // ForgetStore comes first).
  bool Start(const TReadingStore& store, TTime from, TTime to, const std::string& path);

  // From Start until the thread has ended (its outcome is then ready).
  bool Running() const;
  // The rows written to the file so far.
  std::size_t RowsWritten() const;
  // The outcome of the export that ended, once; nothing while it runs.
  std::optional<TExportOutcome> TakeOutcome();

  // Stops the export at its next chunk of rows; returns at once.  The
  // temporary is removed and the chosen file left as it was (unless it
  // was already complete and renamed); the outcome says Cancelled, a
  // failure met meanwhile included.
  void Cancel();
  // The store the export waits for is going away: it waits no more, and
  // the store is not touched after this returns.
  void ForgetStore();
  // Waits until the export ended; false when timeout passed first.
  bool Wait(std::chrono::milliseconds timeout) const;

  // Called on the job's thread before each chunk of rows is written, from
  // the next Start on: tests and the benchmark play a slow disk with it.
  void SetBeforeWrite(std::function<void()> hook) { beforeWrite_ = std::move(hook); }

 private:
  struct TState;
  using TWrite = std::function<TError(const TExportChunk& chunk, std::size_t& rows)>;
  bool Launch(const TReadingStore* store, TWrite write);

  // Shared with the job's thread, which may outlive this object.
  std::shared_ptr<TState> state_;
  std::function<void()> beforeWrite_;
  std::thread thread_;
};

}  // namespace btthermo::history
