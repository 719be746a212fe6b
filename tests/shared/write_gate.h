// A slow disk for the export's tests: the export job calls Pass before each
// chunk of rows it writes (TExportJob::SetBeforeWrite), and the gate lets
// through as many chunks as the test allows, holding the next one until it
// allows more or opens for good.  The test then sees the export under way,
// at a point it chose, however fast the disk really is.  Shared through a
// shared_ptr with the job's thread, which may still be leaving Pass when
// the test ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace btthermo::testing {

class TWriteGate {
 public:
  explicit TWriteGate(std::size_t allowed) : allowed_(allowed) {}
  ~TWriteGate() { Open(); }

  // On the export's thread: waits until the chunk may be written.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_ || allowed_ > 0; });
    if (!open_) --allowed_;
    ++passed_;
    changed_.notify_all();
  }
  // Lets n more chunks through.
  void Allow(std::size_t n) {
    const std::lock_guard lock(mutex_);
    allowed_ += n;
    changed_.notify_all();
  }
  // Lets every chunk through from now on.
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until the export is held at a chunk the gate does not let
  // through; false after timeout.
  bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [this] { return !open_ && allowed_ == 0 && arrived_ > passed_; });
  }
  // The chunks let through so far.
  std::size_t Passed() {
    const std::lock_guard lock(mutex_);
    return passed_;
  }

  // The hook to hand to the job.
  static std::function<void()> Hook(const std::shared_ptr<TWriteGate>& gate) {
    return [gate] { gate->Pass(); };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t allowed_, arrived_ = 0, passed_ = 0;
  bool open_ = false;
};

}  // namespace btthermo::testing
