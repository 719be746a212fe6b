#include "reading_store.h"

#include <algorithm>
#include <map>
#include <utility>

#include "csv.h"
#include "folders.h"
#include "texts.h"

namespace btthermo::history {

namespace {

int KeptDays(int days) {
  return std::clamp(days, TStoreOptions::kMinKeepDays, TStoreOptions::kMaxKeepDays);
}

}  // namespace

std::string TReadingStore::PortFolder(const std::string& dataFolder, std::string_view port) {
  return dataFolder + "/" + PortFolderName(port);
}

TReadingStore::TReadingStore(std::string folder, TStoreOptions options)
    : folder_(std::move(folder)), options_(options), cache_(options.CacheCapacity) {}

TReadingStore::~TReadingStore() { Close(); }

void TReadingStore::Open(TTime now) {
  const std::lock_guard lock(mutex_);
  if (opened_) return;
  opened_ = true;
  thread_ = std::thread(&TReadingStore::Run, this, now);
}

void TReadingStore::Add(const TReading& reading) {
  const std::lock_guard lock(mutex_);
  cache_.Append(reading);
  if (stopping_) return;
  if (pending_.size() >= std::max<std::size_t>(options_.MostPending, 1)) pending_.pop_front();
  pending_.push_back(reading);
  wake_.notify_one();
}

void TReadingStore::Close() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

bool TReadingStore::WaitRecentLoaded(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return settled_.wait_for(lock, timeout, [this] { return recentLoaded_; });
}

bool TReadingStore::WaitLoaded(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return settled_.wait_for(lock, timeout, [this] { return loaded_; });
}

bool TReadingStore::WaitWritten(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return settled_.wait_for(lock, timeout, [this] { return prepared_ && !busy_ && !ReadingsDue(); });
}

TError TReadingStore::TakeError() {
  const std::lock_guard lock(mutex_);
  return std::exchange(error_, std::nullopt);
}

std::vector<std::string> TReadingStore::TakeNotes() {
  const std::lock_guard lock(mutex_);
  return std::exchange(notes_, {});
}

std::optional<TReading> TReadingStore::Latest() const {
  const std::lock_guard lock(mutex_);
  return cache_.Latest();
}

std::vector<TReading> TReadingStore::Readings(TTime from, TTime to) const {
  const std::lock_guard lock(mutex_);
  std::vector<TReading> readings;
  for (const TReading reading : cache_.All()) {
    if (reading.Time >= from && reading.Time <= to) readings.push_back(reading);
  }
  return readings;
}

std::vector<TMinuteSummary> TReadingStore::Summaries(TTime from, TTime to,
                                                     std::chrono::minutes bucket) const {
  const std::lock_guard lock(mutex_);
  const auto first =
      std::lower_bound(summaries_.begin(), summaries_.end(), from,
                       [](const TMinuteSummary& s, TTime t) { return s.Minute < t; });
  const auto last = std::upper_bound(first, summaries_.end(), to,
                                     [](TTime t, const TMinuteSummary& s) { return t < s.Minute; });
  std::vector<TMinuteSummary> shown = Coarsen(first, last, bucket);
  if (live_ && live_->Minute >= from && live_->Minute <= to) {
    TMinuteSummary live = *live_;
    live.Minute = MinuteStart(live.Minute, bucket);
    Insert(shown, live);
  }
  return shown;
}

TSummarySpan TReadingStore::SummarizeSpan(TTime from, TTime to, std::chrono::minutes bucket) const {
  const std::lock_guard lock(mutex_);
  TSummarySpan span = WrittenSpan(from, to, bucket);
  if (!live_ || live_->Minute < from || live_->Minute > to) return span;
  // The minute under way: its readings of this run, on top of what an
  // earlier run wrote for the same minute, if any.
  const TMinuteSummary& live = *live_;
  if (!span.First || live.Minute < *span.First) span.First = live.Minute;
  if (!span.Lowest || live.Min < span.Lowest->Min) span.Lowest = live;
  if (!span.Highest || live.Max > span.Highest->Max) span.Highest = live;
  TMinuteSummary inBucket = live;
  inBucket.Minute = MinuteStart(live.Minute, bucket);
  Insert(span.Buckets, inBucket);
  return span;
}

// Under mutex_.  Buckets of whole hours are made from the hours' own
// summaries where the span covers them whole, so that a year takes some
// nine thousand of them rather than half a million minutes; the minutes of
// the extremes are then looked up within their hours.  Before minutesFrom_
// only the hours are kept: there an hour partly in the span counts whole,
// and an extreme's time is its hour's start.
TSummarySpan TReadingStore::WrittenSpan(TTime from, TTime to, std::chrono::minutes bucket) const {
  using std::chrono::minutes;
  const auto lower = [this](TTime t) {
    return std::lower_bound(summaries_.begin(), summaries_.end(), t,
                            [](const TMinuteSummary& s, TTime at) { return s.Minute < at; });
  };
  const auto hoursFromTo = [this](TTime from, TTime to, std::vector<TMinuteSummary>& into) {
    auto hour = std::lower_bound(hours_.begin(), hours_.end(), from,
                                 [](const TMinuteSummary& s, TTime at) { return s.Minute < at; });
    for (; hour != hours_.end() && hour->Minute < to; ++hour) into.push_back(*hour);
  };
  std::vector<TMinuteSummary> pieces;
  if (from < minutesFrom_) {
    // (From the first hour kept at the most: TTime::min() has no hour.)
    const bool beforeAll = hours_.empty() || from < hours_.front().Minute;
    hoursFromTo(beforeAll ? TTime::min() : MinuteStart(from, kHour),
                std::min(minutesFrom_, to + minutes(1)), pieces);
    from = minutesFrom_;
  }
  // From minutesFrom_ on: the hours whose every minute starts within
  // from..to, [hoursFrom, hoursTo), and the minutes around them.
  TTime hoursFrom = MinuteStart(from, kHour);
  if (hoursFrom < from) hoursFrom += kHour;
  TTime hoursTo = MinuteStart(to, kHour);
  if (hoursTo + minutes(59) <= to) hoursTo += kHour;
  if (from <= to) {
    const auto first = lower(from);
    const auto last = std::upper_bound(
        first, summaries_.end(), to, [](TTime t, const TMinuteSummary& s) { return t < s.Minute; });
    if (bucket % kHour != minutes(0) || hoursTo <= hoursFrom || last - first < 4 * 60) {
      hoursFrom = hoursTo = TTime::min();
      pieces.insert(pieces.end(), first, last);
    } else {
      pieces.insert(pieces.end(), first, lower(hoursFrom));
      hoursFromTo(hoursFrom, hoursTo, pieces);
      pieces.insert(pieces.end(), lower(hoursTo), last);
    }
  }
  TSummarySpan span = history::SummarizeSpan(pieces.begin(), pieces.end(), bucket);

  const auto isHour = [&](TTime minute) { return minute >= hoursFrom && minute < hoursTo; };
  if (span.First && isHour(*span.First)) span.First = lower(*span.First)->Minute;
  // The earliest minute of the hour that holds the value.
  const auto minuteOf = [&](std::optional<TMinuteSummary>& extreme, bool lowest) {
    if (!extreme || !isHour(extreme->Minute)) return;
    for (auto m = lower(extreme->Minute);
         m != summaries_.end() && m->Minute < extreme->Minute + kHour; ++m) {
      if ((lowest ? m->Min : m->Max) == (lowest ? extreme->Min : extreme->Max)) {
        extreme = *m;
        return;
      }
    }
  };
  minuteOf(span.Lowest, true);
  minuteOf(span.Highest, false);
  return span;
}

TError TReadingStore::Failing() const {
  const std::lock_guard lock(mutex_);
  return failing_;
}

std::vector<TMinuteSummary> TReadingStore::AllSummaries(std::chrono::minutes bucket) const {
  return Summaries(TTime::min(), TTime::max(), bucket);
}

void TReadingStore::ReadCache(const std::function<void(const TReadings&)>& read) const {
  const std::lock_guard lock(mutex_);
  read(cache_);
}

// ---- the store's thread ----------------------------------------------------

void TReadingStore::Run(TTime now) {
  Prepare(now);
  std::unique_lock lock(mutex_);
  prepared_ = true;
  settled_.notify_all();
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || WriteDue() || !olderDays_.empty(); });
    if (WriteDue() || (stopping_ && (!pending_.empty() || !unwrittenSummaries_.empty()))) {
      const std::vector<TReading> batch(pending_.begin(), pending_.end());
      busy_ = true;
      lock.unlock();
      TError failure;
      const std::size_t written = WriteBatch(batch, failure);
      lock.lock();
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
      live_ = minute_ ? std::optional(minute_->Summary()) : std::nullopt;
      if (failure) {
        if (!failed_) error_ = failure;  // told once per failure
        failing_ = std::move(failure);
        failed_ = true;
        if (!batch.empty()) failedAt_ = batch.back().SteadyTime();
      } else {
        failed_ = false;
        if (!elsewhere_) failing_.reset();  // held elsewhere: told while open
      }
      busy_ = false;
      settled_.notify_all();
      if (stopping_ && failed_) break;  // the last try
      continue;
    }
    if (stopping_) break;
    lock.unlock();
    LoadOlderDay();
    lock.lock();
  }
  // The minute under way is complete as far as this run goes.
  if (minute_ && minute_->Count() > 0) {
    unwrittenSummaries_.push_back(minute_->Summary());
    minute_.reset();
  }
  lock.unlock();
  if (elsewhere_) {
    unwrittenSummaries_.clear();
  } else {
    WriteSummaries();
  }
  day_.Close();
  month_.Close();
  lock_.Release();  // after the last write
  lock.lock();
  live_.reset();
  loaded_ = true;
  settled_.notify_all();
}

bool TReadingStore::ReadingsDue() const {
  if (pending_.empty()) return false;
  // After a failure: with the first reading a pause later.
  return !failed_ || pending_.back().SteadyTime() >= failedAt_ + kRetryPause;
}

bool TReadingStore::WriteDue() const {
  return ReadingsDue() || (!failed_ && !unwrittenSummaries_.empty());
}

void TReadingStore::Note(const std::string& path) {
  if (std::find(noted_.begin(), noted_.end(), path) != noted_.end()) return;
  noted_.push_back(path);
  const std::lock_guard lock(mutex_);
  notes_.push_back(kStoreForeignFile + path);
}

std::vector<TReading> TReadingStore::ReadDay(const std::string& path) {
  std::string text;
  if (ReadWholeFile(path, text)) return {};  // gone meanwhile
  auto rows = ParseCsv(text);
  if (!rows) {
    if (!text.empty()) Note(path);
    return {};
  }
  return std::move(rows->Readings);
}

TError TReadingStore::TakeLock() {
  if (TError error = MakeFolders(folder_)) return error;
  bool heldElsewhere = false;
  if (TError error = lock_.Take(folder_ + "/" + kLockFile, heldElsewhere)) return error;
  if (heldElsewhere) {
    elsewhere_ = true;
    const std::lock_guard lock(mutex_);
    error_ = failing_ = kStoreOpenElsewhere;
    return std::nullopt;
  }
  // A state file's replace killed midway left its temporary: the store's
  // one writer clears it away.
  RemoveStaleTemporaries(folder_ + "/" + kStateFile);
  state_ = ReadStoreState(folder_);
  return std::nullopt;
}

void TReadingStore::Prepare(TTime now) {
  if (TError error = TakeLock()) {
    const std::lock_guard lock(mutex_);
    error_ = error;
    failing_ = std::move(error);
    failed_ = true;  // the first reading tries again
  }
  // Only the store's one writer removes and rebuilds.
  const bool writer = lock_.Held();
  const TDate today = LocalDate(now);
  // The day file a crash may have left a minute in, kept for the rebuild.
  const std::string lastWritten = state_.Writing.empty() ? "" : folder_ + "/" + state_.Writing;
  if (writer) {
    const TDate from = NextRetentionDay(state_, today, NewestOwnDayFile(folder_, today),
                                        KeptDays(options_.KeepDays));
    RemoveOldDayFiles(folder_, from, today, KeptDays(options_.KeepDays), lastWritten);
    WriteStoreState(folder_, state_);  // at worst the next pass judges as this one did
  }
  retainedOn_ = today;

  // The last hour first: from the day files it may reach into.
  const TTime recentFrom = now - kFirstLoaded;
  const TDate recentDate = LocalDate(recentFrom);
  std::vector<TStoreFile> days = ListDayFiles(folder_);
  std::vector<TReading> recent, earlier;
  std::map<std::string, std::vector<TReading>> parsed;  // read once for both uses
  for (const TStoreFile& day : days) {
    if (day.Date < recentDate) {
      olderDays_.push_back(day);
      continue;
    }
    for (const TReading& reading : parsed[day.Path] = ReadDay(day.Path)) {
      (reading.Time >= recentFrom ? recent : earlier).push_back(reading);
    }
  }
  PublishOlder({std::move(recent)});
  {
    const std::lock_guard lock(mutex_);
    recentLoaded_ = true;
    settled_.notify_all();
  }
  if (!earlier.empty()) {
    olderCount_ = earlier.size();
    olderLoaded_.push_back(std::move(earlier));
  }

  // Every summary, then the minutes a crash left without one.
  std::vector<TMinuteSummary> summaries;
  for (const TStoreFile& month : ListMonthFiles(folder_ + "/" + kSummaryFolder)) {
    std::string text;
    if (ReadWholeFile(month.Path, text)) continue;
    const auto rows = ParseSummaries(text);
    if (!rows) {
      if (!text.empty()) Note(month.Path);
      continue;
    }
    for (const TMinuteSummary& s : rows->Summaries) Insert(summaries, s);
  }
  if (writer) RebuildLostMinutes(days, parsed, lastWritten, summaries);
  TError failure = writer ? WriteSummaries() : std::nullopt;
  {
    const std::lock_guard lock(mutex_);
    // Every hour; the minutes of the last kMinutesKept.
    const std::vector<TMinuteSummary> hours = Coarsen(summaries.begin(), summaries.end(), kHour);
    hours_.assign(hours.begin(), hours.end());
    minutesFrom_ = MinuteStart(now - kMinutesKept, kHour);
    summaries_.assign(
        std::lower_bound(summaries.begin(), summaries.end(), minutesFrom_,
                         [](const TMinuteSummary& s, TTime t) { return s.Minute < t; }),
        summaries.end());
    live_ = minute_ ? std::optional(minute_->Summary()) : std::nullopt;
    if (failure && !failed_) {
      error_ = failure;
      failing_ = std::move(failure);
      failed_ = true;  // the first reading tries again
    }
  }
  if (olderDays_.empty()) FinishLoading();
}

// A minute's summaries count the first of its readings in the day file
// (the later ones were under way at a crash, or their summary was not
// written yet); the rest are summarised afresh: every minute but the
// latest is written now, the latest is the minute under way, as a crash
// left it.  Looked at: the day files from the latest summarised minute's
// day on, those read for the last hour, and the day file written last, so
// that a minute is found whichever way the clock was set before the crash.
void TReadingStore::RebuildLostMinutes(const std::vector<TStoreFile>& days,
                                       const std::map<std::string, std::vector<TReading>>& parsed,
                                       const std::string& lastWritten,
                                       std::vector<TMinuteSummary>& summaries) {
  // Without summaries, every day file kept is summarised.
  const bool any = !summaries.empty();
  const TDate from = any ? LocalDate(summaries.back().Minute) : TDate{};
  // Each minute's readings in the order they were written (a minute is of
  // one local day, all in that day's file).
  std::map<TTime, std::vector<TReading>> minutes;
  for (const TStoreFile& day : days) {
    const auto known = parsed.find(day.Path);
    if (any && day.Date < from && known == parsed.end() && day.Path != lastWritten) continue;
    for (const TReading& reading : known != parsed.end() ? known->second : ReadDay(day.Path)) {
      minutes[MinuteStart(reading.Time)].push_back(reading);
    }
  }
  std::vector<TReading> unsummarised;
  for (const auto& [minute, readings] : minutes) {
    const auto summary =
        std::lower_bound(summaries.begin(), summaries.end(), minute,
                         [](const TMinuteSummary& s, TTime t) { return s.Minute < t; });
    const std::size_t counted = summary != summaries.end() && summary->Minute == minute
                                    ? static_cast<std::size_t>(summary->Count)
                                    : 0;
    if (counted >= readings.size()) continue;
    unsummarised.insert(unsummarised.end(), readings.begin() + static_cast<std::ptrdiff_t>(counted),
                        readings.end());
  }
  std::vector<TMinuteSummary> lost = SummarizeMinutes(unsummarised);
  if (lost.empty()) return;
  minute_.emplace(lost.back().Minute);
  for (const TReading& reading : unsummarised) {
    if (MinuteStart(reading.Time) == minute_->Minute()) minute_->Add(reading.Celsius);
  }
  lost.pop_back();
  for (const TMinuteSummary& s : lost) {
    Insert(summaries, s);
    unwrittenSummaries_.push_back(s);
  }
}

void TReadingStore::PublishOlder(const std::vector<std::vector<TReading>>& newestFirst) {
  // Only as many as the cache holds.
  std::size_t skip = 0;
  for (const auto& chunk : newestFirst) skip += chunk.size();
  skip -= std::min(skip, options_.CacheCapacity);
  TReadings merged(options_.CacheCapacity);
  for (auto chunk = newestFirst.rbegin(); chunk != newestFirst.rend(); ++chunk) {
    const std::size_t skipped = std::min(skip, chunk->size());
    skip -= skipped;
    for (auto r = chunk->begin() + static_cast<std::ptrdiff_t>(skipped); r != chunk->end(); ++r) {
      merged.Append(*r);
    }
  }
  const std::lock_guard lock(mutex_);
  for (const TReading reading : cache_.All()) merged.Append(reading);
  cache_ = std::move(merged);
}

void TReadingStore::LoadOlderDay() {
  const TStoreFile day = olderDays_.back();
  olderDays_.pop_back();
  std::vector<TReading> readings = ReadDay(day.Path);
  olderCount_ += readings.size();
  olderLoaded_.push_back(std::move(readings));
  if (olderDays_.empty() || olderCount_ >= options_.CacheCapacity) FinishLoading();
}

// The days loaded, oldest first, go before the readings in the cache.
void TReadingStore::FinishLoading() {
  olderDays_.clear();
  PublishOlder(olderLoaded_);
  olderLoaded_.clear();
  olderLoaded_.shrink_to_fit();
  ReturnFreedMemory();  // the files read whole
  const std::lock_guard lock(mutex_);
  loaded_ = true;
  settled_.notify_all();
}

// ---- writing ---------------------------------------------------------------

std::size_t TReadingStore::WriteBatch(const std::vector<TReading>& batch, TError& failure) {
  // A store opened while its folder could not be made takes the lock now.
  if (!lock_.Held() && !elsewhere_ && (failure = TakeLock())) return 0;
  if (elsewhere_) {
    // In memory only: their minutes for the history, nothing written.
    for (const TReading& reading : batch) Summarize(reading);
    unwrittenSummaries_.clear();
    return batch.size();
  }
  std::size_t written = 0;
  for (const TReading& reading : batch) {
    if ((failure = WriteDayRow(reading))) break;
    Summarize(reading);
    ++written;
  }
  if (!failure) failure = WriteSummaries();
  if (failure) {
    // Opened afresh on the next try: the file may have gone meanwhile.
    day_.Close();
    month_.Close();
    dayDate_.reset();
    monthDate_.reset();
  }
  return written;
}

TError TReadingStore::WriteDayRow(const TReading& reading) {
  const TDate date = LocalDate(reading.Time);
  if (!dayDate_ || *dayDate_ != date) {
    day_.Close();
    dayDate_.reset();
    const std::string name = DayFileName(date);
    const std::string path = folder_ + "/" + name;
    if (TError error = MakeFolders(folder_)) return error;
    const TStoreState before = state_;
    if (!retainedOn_ || date > *retainedOn_) {  // a new day
      const TDate from = NextRetentionDay(state_, date, NewestOwnDayFile(folder_, date),
                                          KeptDays(options_.KeepDays));
      RemoveOldDayFiles(folder_, from, date, KeptDays(options_.KeepDays), path);
      retainedOn_ = date;
    }
    state_.Writing = name;
    // Before the first row (a crash may follow it); the rows do not depend
    // on it, and a failure to write it shows in the rows' own.
    if (state_ != before) WriteStoreState(folder_, state_);
    bool refused = false;
    if (TError error = day_.Open(path, kCsvHeader, refused)) return error;
    dayDate_ = date;
    if (refused) Note(path);
  }
  if (!day_.IsOpen()) return std::nullopt;  // a foreign file has this day's name
  return day_.Append(CsvRow(reading));
}

void TReadingStore::Summarize(const TReading& reading) {
  const TTime minute = MinuteStart(reading.Time);
  if (minute_ && minute_->Minute() != minute) {
    const TMinuteSummary closed = minute_->Summary();
    if (closed.Count > 0) {
      unwrittenSummaries_.push_back(closed);
      const std::lock_guard lock(mutex_);
      Insert(summaries_, closed);
      TMinuteSummary hour = closed;
      hour.Minute = MinuteStart(closed.Minute, kHour);
      Insert(hours_, hour);
      // The minutes older than kMinutesKept live on in their hours.
      while (closed.Minute - minutesFrom_ > kMinutesKept + kHour) {
        minutesFrom_ += kHour;
        while (!summaries_.empty() && summaries_.front().Minute < minutesFrom_) {
          summaries_.pop_front();
        }
      }
      live_.reset();  // counted once
    }
    minute_.reset();
  }
  if (!minute_) minute_.emplace(minute);
  minute_->Add(reading.Celsius);
}

TError TReadingStore::WriteSummaries() {
  std::size_t written = 0;
  TError failure;
  for (const TMinuteSummary& summary : unwrittenSummaries_) {
    const TDate date = LocalDate(summary.Minute);
    const TDate month = date.year() / date.month() / 1;
    if (!monthDate_ || *monthDate_ != month) {
      month_.Close();
      monthDate_.reset();
      const std::string folder = folder_ + "/" + kSummaryFolder;
      const std::string path = folder + "/" + MonthFileName(month);
      if ((failure = MakeFolders(folder))) break;
      bool refused = false;
      if ((failure = month_.Open(path, kSummaryHeader, refused))) break;
      monthDate_ = month;
      if (refused) Note(path);
    }
    if (month_.IsOpen() && (failure = month_.Append(SummaryRows(summary)))) break;
    ++written;
  }
  unwrittenSummaries_.erase(unwrittenSummaries_.begin(),
                            unwrittenSummaries_.begin() + static_cast<std::ptrdiff_t>(written));
  return failure;
}

}  // namespace btthermo::history
