#include "export_job.h"

#include <memory>
#include <utility>

#include "reading_store.h"
#include "store_files.h"

namespace btthermo::history {

namespace {

// The store is asked in slices this long, so that ForgetStore waits for
// one at most.
constexpr std::chrono::milliseconds kStoreSlice{5};

}  // namespace

TExportJob::~TExportJob() {
  Cancel();
  ForgetStore();
  if (thread_.joinable()) thread_.join();
}

bool TExportJob::Start(TReadings readings, const std::string& path) {
  auto shown = std::make_shared<const TReadings>(std::move(readings));
  return Launch(nullptr, [shown, path](const TExportChunk& chunk, std::size_t& rows) {
    return ExportCsv(path, *shown, chunk, &rows);
  });
}

bool TExportJob::Start(const TReadingStore& store, TTime from, TTime to,
                       const std::string& path) {
  return Launch(&store, [this, folder = store.Folder(), from, to, path](
                            const TExportChunk& chunk, std::size_t& rows) -> TError {
    WaitForStore();
    if (cancelled_) return kExportCancelled;
    return ExportDayFiles(folder, from, to, path, chunk, &rows);
  });
}

bool TExportJob::Launch(const TReadingStore* store, TWrite write) {
  {
    const std::lock_guard lock(mutex_);
    if (running_) return false;
    running_ = true;
    outcome_.reset();
    rows_ = 0;
    cancelled_ = false;
  }
  if (thread_.joinable()) thread_.join();  // the last one, ended
  {
    const std::lock_guard lock(storeMutex_);
    store_ = store;
    forget_ = false;
  }
  try {
    thread_ = std::thread([this, write = std::move(write), hook = beforeWrite_] {
      Run(write, hook);
    });
  } catch (...) {  // no thread to be had: nothing runs, the caller is told
    const std::lock_guard lock(mutex_);
    running_ = false;
    throw;
  }
  return true;
}

void TExportJob::Run(const TWrite& write, const std::function<void()>& beforeWrite) {
  const TExportChunk chunk = [this, &beforeWrite](std::size_t written) {
    rows_ = written;
    if (beforeWrite) beforeWrite();
    return !cancelled_;
  };
  std::size_t rows = 0;
  TExportOutcome outcome;
  outcome.Error = write(chunk, rows);
  // A failure after Cancel is not told: the window that asked is gone.
  if (outcome.Error && (*outcome.Error == kExportCancelled || cancelled_)) {
    outcome.Error.reset();
    outcome.Cancelled = true;
  } else if (!outcome.Error) {
    outcome.Rows = rows;
    rows_ = rows;
  }
  const std::lock_guard lock(mutex_);
  outcome_ = std::move(outcome);
  running_ = false;
  ended_.notify_all();
}

// Until the store has written what it was handed, the wait runs out, the
// export is cancelled or the store is forgotten.
void TExportJob::WaitForStore() {
  const auto deadline = std::chrono::steady_clock::now() + kStoreWait;
  for (;;) {
    if (forget_ || cancelled_ || std::chrono::steady_clock::now() >= deadline) break;
    const std::lock_guard lock(storeMutex_);
    if (store_ == nullptr || forget_ || store_->WaitWritten(kStoreSlice)) break;
  }
  const std::lock_guard lock(storeMutex_);
  store_ = nullptr;
}

bool TExportJob::Running() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

std::optional<TExportOutcome> TExportJob::TakeOutcome() {
  const std::lock_guard lock(mutex_);
  return std::exchange(outcome_, std::nullopt);
}

void TExportJob::Cancel() { cancelled_ = true; }

void TExportJob::ForgetStore() {
  forget_ = true;
  const std::lock_guard lock(storeMutex_);
  store_ = nullptr;
}

bool TExportJob::Wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return !running_; });
}

}  // namespace btthermo::history
