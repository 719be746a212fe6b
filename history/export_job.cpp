#include "export_job.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "reading_store.h"
#include "store_files.h"

namespace btthermo::history {

namespace {

// The store is asked in slices this long, so that ForgetStore waits for
// one at most.
constexpr std::chrono::milliseconds kStoreSlice{5};

}  // namespace

// What the job and its thread share: the thread holds it as long as it
// runs, so that a job gone before its write returned leaves it nothing
// dangling.
struct TExportJob::TState {
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  bool running = false;
  std::optional<TExportOutcome> outcome;
  std::atomic<std::size_t> rows{0};
  std::atomic<bool> cancelled{false};

  // The store waited for, under storeMutex; forget makes the thread let go
  // of it at its next look.
  std::mutex storeMutex;
  const TReadingStore* store = nullptr;
  std::atomic<bool> forget{false};

  void Run(const TWrite& write, const std::function<void()>& beforeWrite);
  void WaitForStore();
};

TExportJob::TExportJob() : state_(std::make_shared<TState>()) {}

TExportJob::~TExportJob() {
  Cancel();
  ForgetStore();
  if (!thread_.joinable()) return;
  // A write held by the disk ends on its own: its thread then finds the
  // cancel, removes the temporary and lets go of the state.
  if (Wait(kEndWait)) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool TExportJob::Start(TReadings readings, const std::string& path) {
  auto shown = std::make_shared<const TReadings>(std::move(readings));
  return Launch(nullptr, [shown, path](const TExportChunk& chunk, std::size_t& rows) {
    return ExportCsv(path, *shown, chunk, &rows);
  });
}

bool TExportJob::Start(const TReadingStore& store, TTime from, TTime to, const std::string& path) {
  return Launch(&store,
                [state = state_, folder = store.Folder(), from, to, path](
                    const TExportChunk& chunk, std::size_t& rows) -> TError {
                  state->WaitForStore();
                  if (state->cancelled) return kExportCancelled;
                  return ExportDayFiles(folder, from, to, path, chunk, &rows);
                });
}

bool TExportJob::Launch(const TReadingStore* store, TWrite write) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->running) return false;
    state_->running = true;
    state_->outcome.reset();
    state_->rows = 0;
    state_->cancelled = false;
  }
  if (thread_.joinable()) thread_.join();  // the last one, ended
  {
    const std::lock_guard lock(state_->storeMutex);
    state_->store = store;
    state_->forget = false;
  }
  try {
    thread_ = std::thread([state = state_, write = std::move(write), hook = beforeWrite_] {
      state->Run(write, hook);
    });
  } catch (...) {  // no thread to be had: nothing runs, the caller is told
    const std::lock_guard lock(state_->mutex);
    state_->running = false;
    throw;
  }
  return true;
}

void TExportJob::TState::Run(const TWrite& write, const std::function<void()>& beforeWrite) {
  const TExportChunk chunk = [this, &beforeWrite](std::size_t written) {
    rows = written;
    if (beforeWrite) beforeWrite();
    return !cancelled;
  };
  std::size_t written = 0;
  TExportOutcome ended;
  ended.Error = write(chunk, written);
  // A failure after Cancel is not told: the program that asked is ending.
  if (ended.Error && (*ended.Error == kExportCancelled || cancelled)) {
    ended.Error.reset();
    ended.Cancelled = true;
  } else if (!ended.Error) {
    ended.Rows = written;
    rows = written;
  }
  const std::lock_guard lock(mutex);
  outcome = std::move(ended);
  running = false;
  this->ended.notify_all();
}

// Until the store has written what it was handed, the wait runs out, the
// export is cancelled or the store is forgotten.
void TExportJob::TState::WaitForStore() {
  const auto deadline = std::chrono::steady_clock::now() + kStoreWait;
  for (;;) {
    if (forget || cancelled || std::chrono::steady_clock::now() >= deadline) break;
    const std::lock_guard lock(storeMutex);
    if (store == nullptr || forget || store->WaitWritten(kStoreSlice)) break;
  }
  const std::lock_guard lock(storeMutex);
  store = nullptr;
}

bool TExportJob::Running() const {
  const std::lock_guard lock(state_->mutex);
  return state_->running;
}

std::size_t TExportJob::RowsWritten() const { return state_->rows.load(); }

std::optional<TExportOutcome> TExportJob::TakeOutcome() {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->outcome, std::nullopt);
}

void TExportJob::Cancel() { state_->cancelled = true; }

void TExportJob::ForgetStore() {
  state_->forget = true;
  const std::lock_guard lock(state_->storeMutex);
  state_->store = nullptr;
}

bool TExportJob::Wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, timeout, [this] { return !state_->running; });
}

}  // namespace btthermo::history
