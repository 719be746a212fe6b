// Closes reading stores without holding the caller: each on a thread of its
// own, since Close writes what waits and a stuck disk may take long.  Two
// stores never write one folder at once: a store handed over before it was
// opened is opened on its thread once the earlier closes of its folder are
// over, and a new store of a folder is not to be opened while one is
// closing there (Closing).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "reading_store.h"

namespace btthermo::history {

class TStoreCloser {
 public:
  TStoreCloser();

  // Closes store on a thread of its own (here, when no thread can be had);
  // opened: whether Open was called on it.  Returns at once.
  void CloseLater(std::shared_ptr<TReadingStore> store, bool opened);

  // Whether a store of this folder is still closing.
  bool Closing(const std::string& folder) const;

  // Waits until every store handed over is closed; false when timeout
  // passed first (the rest close on their own).
  bool WaitAll(std::chrono::milliseconds timeout) const;

 private:
  struct TState;
  // Shared with the closing threads, which may outlive this object.
  std::shared_ptr<TState> state_;
};

}  // namespace btthermo::history
