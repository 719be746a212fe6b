// The history of this run as the window keeps it: every reading shown, the
// running log into a CSV file, and the export.  Both front ends drive the
// same object through TForm1; they only add the menus, dialogs and drawing.
#pragma once

#include <functional>
#include <string>

#include "chart.h"
#include "csv.h"
#include "readings.h"
#include "texts.h"

namespace btthermo::history {

class TRunHistory {
 public:
  explicit TRunHistory(std::size_t capacity = TReadings::kDefaultCapacity)
      : readings_(capacity) {}

  // A reading was shown: keep it and, while logging, hand it to the log,
  // whose own thread writes it to the disk (this never waits for the disk).
  // time is its wall time, steady when it arrived by the steady clock (see
  // TReading).  Returns the system's error text of a log write that failed
  // since the last hand-over (see TakeLogError).
  TError Add(TTime time, int celsius, std::optional<TSteadyTime> steady = std::nullopt);

  const TReadings& Readings() const { return readings_; }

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
  const char* LogMenuText() const {
    return Logging() ? kMenuStopLog : kMenuStartLog;
  }

  // Writes every reading of the run to the file at path, replacing it in
  // one step (a failure leaves the old file as it was).
  TError Export(const std::string& path) const {
    return ExportCsv(path, readings_);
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
  TChartMarks marks_;
  TCsvLog log_;
};

}  // namespace btthermo::history
