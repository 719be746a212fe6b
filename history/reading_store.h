// Every reading kept on disk, in a port's folder of the data folder
// (store_files.h): each reading appended to its local day's file, each
// minute's summary appended to its month's file, day files older than the
// kept days removed.  Recent readings are also kept in memory (a TReadings
// ring, the cache), and every summary: the history window asks the store
// for what a span shows, readings for spans up to a day, minute summaries
// beyond.
//
// The files are written by a thread of the store's own, one reading at a
// time, written and flushed to the disk before the next is taken, so the
// caller never waits for the disk and a crash loses at most the reading
// being written.  The same thread loads what earlier runs left, the last
// hour first, and rebuilds the summaries of minutes a crash left unwritten.
// A store that cannot be written (no permission, disk full, no folder)
// keeps the readings in memory, says so once (TakeError) and writes them
// when it can again: it tries again with the first reading handed over at
// least kRetryPause after the failure.
//
// One process writes a port's store: the store holds the folder's lock
// file (kLockFile) from opening to the end of Close.  A store that finds
// it held by another copy of the program writes, removes and rebuilds
// nothing: it loads what is on disk, keeps this run's readings and their
// minutes in memory, and tells kStoreOpenElsewhere as its failure to
// write, for as long as it is open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "file.h"
#include "minute_summary.h"
#include "readings.h"
#include "settings/ranges.h"
#include "store_files.h"

namespace btthermo::history {

struct TStoreOptions {
  // The range the settings give (settings/ranges.h).
  static constexpr int kDefaultKeepDays = settings::kDefaultKeepDays,
                       kMinKeepDays = settings::kFewestKeepDays,
                       kMaxKeepDays = settings::kMostKeepDays;
  // Day files are kept for today and this many days before it (clamped to
  // kMinKeepDays..kMaxKeepDays); summaries are kept for ever.
  int KeepDays = kDefaultKeepDays;
  // Readings held in memory (the latest): the spans drawn from readings
  // reach back a day; at one a second, a day and an hour.
  std::size_t CacheCapacity = 25 * 60 * 60;
  // Readings waiting to be written while the store cannot write: eight
  // days at one a second (the oldest are then dropped).
  std::size_t MostPending = TReadings::kDefaultCapacity;
};

class TReadingStore {
 public:
  // Spans up to this long are drawn from the readings; longer ones from
  // the minute summaries.
  static constexpr std::chrono::hours kReadingsSpan{24};
  // Minute summaries older than this are kept in memory merged per hour
  // (the spans beyond a month are drawn in buckets of hours or more).
  static constexpr std::chrono::hours kMinutesKept{32 * 24};
  static constexpr std::chrono::minutes kHour{60};
  // What Open loads before anything else.
  static constexpr std::chrono::hours kFirstLoaded{1};
  static constexpr std::chrono::seconds kRetryPause{5};

  // The folder a port's readings are kept in: dataFolder/PortFolderName(port).
  static std::string PortFolder(const std::string& dataFolder, std::string_view port);

  explicit TReadingStore(std::string folder, TStoreOptions options = {});
  ~TReadingStore();  // closes as Close does
  TReadingStore(const TReadingStore&) = delete;
  TReadingStore& operator=(const TReadingStore&) = delete;

  const std::string& Folder() const { return folder_; }

  // Starts the store's thread, which, with now as the present: creates the
  // folder, loads the readings of the last kFirstLoaded, removes the day
  // files past keeping, loads the summaries and rebuilds lost minutes,
  // then writes the readings handed over while it loads the older ones
  // (the newest first, as many as the cache holds).  Returns at once.
  void Open(TTime now);

  // Keeps the reading in memory and hands it to the store's thread;
  // returns at once.  Readings are taken in the order they arrive.  While
  // the store cannot be written, at most MostPending readings wait to be
  // written (the oldest are then dropped).
  void Add(const TReading& reading);

  // Writes the readings handed over and the summary of the minute under
  // way, then ends the thread.  Add then keeps readings in memory only.
  void Close();

  // Waits until Open's first load (the last hour) is in memory, or all of
  // it; until every reading handed over is written, or writing failed.
  // False when the timeout passed first.  For tests and the benchmark.
  bool WaitRecentLoaded(std::chrono::milliseconds timeout) const;
  bool WaitLoaded(std::chrono::milliseconds timeout) const;
  bool WaitWritten(std::chrono::milliseconds timeout) const;

  // The system's text of a failure to write, once per failure: after it
  // the readings are kept in memory until writing works again, and a
  // later failure is told again.
  TError TakeError();
  // The system's text of the failure to write while it lasts (TakeError
  // tells it once; this, for a window that shows it as long as it holds).
  TError Failing() const;
  // Notes on files left alone (kStoreForeignFile and the path), once each.
  std::vector<std::string> TakeNotes();

  // ---- What the history window asks ----

  std::optional<TReading> Latest() const;
  // The readings in memory whose wall times t have from <= t <= to, in the
  // order they arrived.
  std::vector<TReading> Readings(TTime from, TTime to) const;
  // The minute summaries in memory (those of the last kMinutesKept) whose
  // minutes start in from..to, oldest first, the minute under way included, merged into buckets of
  // bucket minutes (Coarsen).  Minutes in which nothing arrived have none: the gaps.
  std::vector<TMinuteSummary> Summaries(
      TTime from, TTime to, std::chrono::minutes bucket = std::chrono::minutes(1)) const;
  // For a span drawn from summaries, reaching back as far as the store
  // does: the buckets (made from whole hours where it can) and the minutes
  // of the lowest and highest values (before kMinutesKept, their hours).
  TSummarySpan SummarizeSpan(TTime from, TTime to, std::chrono::minutes bucket) const;
  // Every minute summary in memory.
  std::vector<TMinuteSummary> AllSummaries(
      std::chrono::minutes bucket = std::chrono::minutes(1)) const;
  // Lends the cache to read (TRunHistory's spans, the chart) while the
  // store holds still; read must not call back into the store.
  void ReadCache(const std::function<void(const TReadings&)>& read) const;

  // Writes the stored readings of from..to to the file at path, as the
  // export does (ExportDayFiles).  Readings not yet written (WaitWritten)
  // are not in it.
  TError Export(TTime from, TTime to, const std::string& path) const {
    return ExportDayFiles(folder_, from, to, path);
  }

 private:
  TSummarySpan WrittenSpan(TTime from, TTime to, std::chrono::minutes bucket) const;
  void Run(TTime now);
  void Prepare(TTime now);
  void RebuildLostMinutes(const std::vector<TStoreFile>& days,
                          const std::map<std::string, std::vector<TReading>>& parsed,
                          const std::string& lastWritten, std::vector<TMinuteSummary>& summaries);
  // Makes the folder and takes its lock; a lock held elsewhere is no
  // failure here but sets elsewhere_ and tells kStoreOpenElsewhere.
  TError TakeLock();
  std::vector<TReading> ReadDay(const std::string& path);
  // Under mutex_: readings to write now; with the summaries (the thread's
  // own) as well, anything to write now.
  bool ReadingsDue() const;
  bool WriteDue() const;
  // Writes pending readings and summaries; how many readings were taken.
  std::size_t WriteBatch(const std::vector<TReading>& batch, TError& failure);
  TError WriteDayRow(const TReading& reading);
  TError WriteSummaries();
  void Summarize(const TReading& reading);
  void LoadOlderDay();
  void FinishLoading();
  // Puts readings of earlier runs before those in the cache.
  void PublishOlder(const std::vector<std::vector<TReading>>& newestFirst);
  void Note(const std::string& path);

  const std::string folder_;
  const TStoreOptions options_;

  // Shared with the thread, under mutex_.
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_, settled_;
  TReadings cache_;
  // Sorted by minute; a deque grows in small blocks, where a vector of a
  // year's minutes would take twice its size at each growth.
  // The minutes since minutesFrom_ (an hour's start, kMinutesKept ago),
  // and every hour: the long spans draw from these.
  std::deque<TMinuteSummary> summaries_;
  std::deque<TMinuteSummary> hours_;
  TTime minutesFrom_{};
  std::optional<TMinuteSummary> live_;  // the minute under way
  std::deque<TReading> pending_;        // handed over, not yet written
  std::vector<std::string> notes_;
  TError error_, failing_;
  bool opened_ = false, prepared_ = false, recentLoaded_ = false, loaded_ = false;
  bool busy_ = false, stopping_ = false, failed_ = false;
  TSteadyTime failedAt_ = TSteadyTime::min();  // min: try at the next reading

  // The thread's own.
  std::thread thread_;
  TAppendedCsv day_, month_;
  std::optional<TDate> dayDate_, monthDate_, retainedOn_;
  std::vector<TMinuteSummary> unwrittenSummaries_;
  std::optional<TMinuteAccumulator> minute_;        // readings not yet summarised
  std::vector<TStoreFile> olderDays_;               // still to load, oldest first
  std::vector<std::vector<TReading>> olderLoaded_;  // newest day first
  std::size_t olderCount_ = 0;
  std::vector<std::string> noted_;
  TFileLock lock_;
  bool elsewhere_ = false;  // another process holds lock_'s file
  TStoreState state_;
};

}  // namespace btthermo::history
