// The history of this run as the window keeps it: every reading shown, the
// running log into a CSV file, and the export.  Both front ends drive the
// same object through TForm1; they only add the menus, dialogs and drawing.
#pragma once

#include <functional>
#include <string>

#include "csv.h"
#include "readings.h"
#include "texts.h"

namespace btthermo::history {

class TRunHistory {
 public:
  explicit TRunHistory(std::size_t capacity = TReadings::kDefaultCapacity)
      : readings_(capacity) {}

  // A reading was shown: keep it and, while logging, write it to the log
  // (on disk when this returns).  time is its wall time, steady when it
  // arrived by the steady clock (see TReading).  Returns the system's error text when the
  // log failed just now; logging has then stopped, and the rows already
  // written stay.
  TError Add(TTime time, int celsius, std::optional<TSteadyTime> steady = std::nullopt);

  const TReadings& Readings() const { return readings_; }

  bool Logging() const { return log_.IsLogging(); }
  // Starts logging to the file at path (appended to when it exists).
  TError StartLog(const std::string& path) { return log_.Start(path); }
  void StopLog() { log_.Stop(); }
  // The log's menu item: "Записывать в файл…", or "Остановить запись"
  // while logging.
  const char* LogMenuText() const {
    return Logging() ? kMenuStopLog : kMenuStartLog;
  }

  // Writes every reading of the run to the file at path, replacing it.
  TError Export(const std::string& path) const {
    return ExportCsv(path, readings_);
  }

  // Called after each reading is kept (the history window follows it).
  std::function<void()> OnAdded;

 private:
  TReadings readings_;
  TCsvLog log_;
};

}  // namespace btthermo::history
