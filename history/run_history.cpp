#include "run_history.h"

#include <utility>

#include "reading_store.h"

namespace btthermo::history {

TError TRunHistory::Add(TTime time, int celsius, std::optional<TSteadyTime> steady) {
  if (store_ != nullptr) {
    store_->Add({time, celsius, steady});
  } else {
    readings_.Append(time, celsius, steady);
  }
  log_.Append(TReading{time, celsius, steady});
  if (OnAdded) OnAdded();
  return log_.TakeError();
}

void TRunHistory::UseStore(TReadingStore* store) {
  if (store == store_) return;
  // An export waiting for the old store to write exports what it has.
  export_.ForgetStore();
  store_ = store;
  if (OnAdded) OnAdded();
}

void TRunHistory::ReadReadings(const std::function<void(const TReadings&)>& read) const {
  if (store_ != nullptr) {
    store_->ReadCache(read);
  } else {
    read(readings_);
  }
}

std::optional<TReading> TRunHistory::Latest() const {
  return store_ != nullptr ? store_->Latest() : readings_.Latest();
}

std::size_t TRunHistory::Size() const {
  std::size_t size = 0;
  ReadReadings([&](const TReadings& readings) { size = readings.Size(); });
  return size;
}

std::vector<TReading> TRunHistory::AllReadings() const {
  std::vector<TReading> all;
  ReadReadings([&](const TReadings& readings) {
    all.reserve(readings.Size());
    for (const TReading reading : readings.All()) all.push_back(reading);
  });
  return all;
}

TSummarySpan TRunHistory::SummarizeSpan(TTime from, TTime to, std::chrono::minutes bucket) const {
  if (store_ != nullptr) return store_->SummarizeSpan(from, to, bucket);
  std::vector<TReading> shown;
  for (const TReading reading : readings_.All()) {
    const TTime minute = MinuteStart(reading.Time);
    if (minute >= from && minute <= to) shown.push_back(reading);
  }
  const std::vector<TMinuteSummary> minutes = SummarizeMinutes(shown);
  return history::SummarizeSpan(minutes.begin(), minutes.end(), bucket);
}

TError TRunHistory::Export(TTime from, TTime to, const std::string& path) const {
  if (store_ != nullptr) {
    store_->WaitWritten(kExportWait);
    return store_->Export(from, to, path);
  }
  TReadings shown(readings_.Size() + 1);
  for (const TReading reading : readings_.All()) {
    if (reading.Time >= from && reading.Time <= to) shown.Append(reading);
  }
  return ExportCsv(path, shown);
}

bool TRunHistory::StartExport(TTime from, TTime to, const std::string& path) {
  if (export_.Running()) return false;
  if (store_ != nullptr) return export_.Start(*store_, from, to, path);
  TReadings shown(readings_.Size() + 1);
  for (const TReading reading : readings_.All()) {
    if (reading.Time >= from && reading.Time <= to) shown.Append(reading);
  }
  return export_.Start(std::move(shown), path);
}

void TRunHistory::SetLimits(std::optional<int> upper, std::optional<int> lower) {
  if (marks_.UpperLimit == upper && marks_.LowerLimit == lower) return;
  marks_.UpperLimit = upper;
  marks_.LowerLimit = lower;
  if (OnAdded) OnAdded();
}

void TRunHistory::AddAlarmStart(TTime time) {
  auto& starts = marks_.AlarmStarts;
  if (starts.size() >= kMostAlarmStarts) starts.erase(starts.begin());
  starts.push_back(time);
  if (OnAdded) OnAdded();
}

}  // namespace btthermo::history
