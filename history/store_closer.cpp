#include "store_closer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace btthermo::history {

// The stores handed over whose threads have not finished, by the order
// they were handed over.
struct TStoreCloser::TState {
  mutable std::mutex mutex;
  mutable std::condition_variable closed;
  std::uint64_t handedOver = 0;
  std::map<std::uint64_t, std::string> running;  // their folders

  // Under mutex: true while a store of folder handed over before the
  // `before`th is still closing.
  bool Closing(const std::string& folder, std::uint64_t before) const {
    return std::any_of(running.begin(), running.lower_bound(before),
                       [&](const auto& close) { return close.second == folder; });
  }
};

TStoreCloser::TStoreCloser() : state_(std::make_shared<TState>()) {}

void TStoreCloser::CloseLater(std::shared_ptr<TReadingStore> store, bool opened) {
  if (store == nullptr) return;
  const std::shared_ptr<TState> state = state_;
  std::uint64_t order = 0;
  {
    const std::lock_guard lock(state->mutex);
    order = ++state->handedOver;
    state->running.emplace(order, store->Folder());
  }
  const auto close = [store, state, opened, order] {
    if (!opened) {
      {
        std::unique_lock lock(state->mutex);
        state->closed.wait(lock, [&] { return !state->Closing(store->Folder(), order); });
      }
      store->Open(TClock::now());
    }
    store->Close();
    {
      const std::lock_guard lock(state->mutex);
      state->running.erase(order);
    }
    state->closed.notify_all();
  };
  try {
    std::thread(close).detach();
  } catch (const std::system_error&) {
    close();  // no thread to be had: closed here
  }
}

bool TStoreCloser::Closing(const std::string& folder) const {
  const std::lock_guard lock(state_->mutex);
  return state_->Closing(folder, UINT64_MAX);
}

bool TStoreCloser::WaitAll(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->closed.wait_for(lock, timeout, [this] { return state_->running.empty(); });
}

}  // namespace btthermo::history
