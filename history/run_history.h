// The history as the window keeps it: every reading shown, the running log
// into a CSV file, and the export.  Both front ends drive the same object
// through TForm1; they only add the menus, dialogs and drawing.
//
// With a store of readings kept on disk (UseStore), the readings go to the
// store, whose cache in memory then holds the recent ones, earlier runs'
// included, and whose minute summaries serve the long spans; without one,
// this run's readings are kept here, in memory only.
#pragma once

#include <functional>
#include <string>

#include "chart.h"
#include "csv.h"
#include "export_job.h"
#include "minute_summary.h"
#include "readings.h"
#include "texts.h"

namespace btthermo::history {

class TReadingStore;

class TRunHistory {
 public:
  explicit TRunHistory(std::size_t capacity = TReadings::kDefaultCapacity) : readings_(capacity) {}

  // A reading was shown: keep it and, while logging, hand it to the log,
  // whose own thread writes it to the disk (this never waits for the disk).
  // time is its wall time, steady when it arrived by the steady clock (see
  // TReading).  Returns the system's error text of a log write that failed
  // since the last hand-over (see TakeLogError).
  TError Add(TTime time, int celsius, std::optional<TSteadyTime> steady = std::nullopt);

  // The store the readings go to from now on (nullptr: none, the
  // readings are kept here).  The store must outlive its use here: the
  // window hands it over before closing it.
  void UseStore(TReadingStore* store);
  TReadingStore* Store() const { return store_; }

  // Lends the readings in memory (the store's cache, or this run's) to
  // read, which must not call back into the history or its store.
  void ReadReadings(const std::function<void(const TReadings&)>& read) const;
  // The latest reading, and how many readings are in memory.
  std::optional<TReading> Latest() const;
  std::size_t Size() const;
  // A copy of the readings in memory, in the order they arrived (tests).
  std::vector<TReading> AllReadings() const;
  // The minute summaries of from..to in buckets (TReadingStore::
  // SummarizeSpan; without a store, made from the readings in memory).
  TSummarySpan SummarizeSpan(TTime from, TTime to, std::chrono::minutes bucket) const;

  bool Logging() const { return log_.IsLogging(); }
  // Starts logging to the file at path (appended to when it is a log
  // already; refused when it is some other file).
  TError StartLog(const std::string& path) { return log_.Start(path); }
  // Stops logging once the rows handed over are written (see TCsvLog::Stop).
  void StopLog() { log_.Stop(); }
  // The system's error text of a log write that failed, once: logging has
  // then stopped, and the rows already written stay.  The window asks
  // after each tick.
  TError TakeLogError() { return log_.TakeError(); }
  // Waits until the rows handed to the log are on the disk (for tests).
  bool WaitForLog(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return log_.WaitWritten(timeout);
  }
  // The log itself, for tests and benchmarks that play a slow disk.
  TCsvLog& Log() { return log_; }
  // The log's menu item: "Записывать в файл…", or "Остановить запись"
  // while logging.
  const char* LogMenuText() const { return Logging() ? kMenuStopLog : kMenuStartLog; }

  // Writes the readings of from..to (wall times) to the file at path,
  // replacing it in one step (a failure leaves the old file as it was):
  // from the store's day files once what was handed to it is written (at
  // most kExportWait), or from memory without a store.
  TError Export(TTime from, TTime to, const std::string& path) const;
  static constexpr std::chrono::seconds kExportWait = TExportJob::kStoreWait;

  // The same on the export job's thread: returns at once (the readings in
  // memory are copied first).  False while an export runs.
  bool StartExport(TTime from, TTime to, const std::string& path);
  // The export under way, or the last one: its progress and outcome.
  TExportJob& Exporting() { return export_; }
  const TExportJob& Exporting() const { return export_; }
  // Whether a history window is open and follows the export (takes its
  // outcome); while none is, the main window reports how it ended.  Counted,
  // so that a window closing after the next one opened leaves it followed.
  bool ExportFollowed() const { return exportFollowers_ > 0; }
  void SetExportFollowed(bool followed) {
    if (followed) {
      ++exportFollowers_;
    } else if (exportFollowers_ > 0) {
      --exportFollowers_;
    }
  }

  // What the chart marks beside the readings: the alarm limits in force
  // and the wall times at which alarms began in this run (the latest
  // kMostAlarmStarts of them).  The window (TForm1) keeps them current.
  const TChartMarks& Marks() const { return marks_; }
  void SetLimits(std::optional<int> upper, std::optional<int> lower);
  void AddAlarmStart(TTime time);
  static constexpr std::size_t kMostAlarmStarts = 1000;

  // Called after each change the history window shows: a reading kept,
  // new limits, an alarm's start (the window follows them).
  std::function<void()> OnAdded;

 private:
  TReadings readings_;
  TReadingStore* store_ = nullptr;
  TChartMarks marks_;
  TCsvLog log_;
  int exportFollowers_ = 0;
  TExportJob export_;  // last: ends before the rest goes
};

}  // namespace btthermo::history
