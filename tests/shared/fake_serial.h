// A serial service that fails on demand, for the failures a pseudo-terminal
// cannot produce, and that records every call it gets.  Opens and closes run
// on threads of their own, so every call is serialized; an open can be held
// back to play a device that takes its time to answer, and a close to play
// a Bluetooth stack that takes its time to let go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sensor_link/port_connection.h"
#include "sensor_link/serial_port.h"
#include "sim_fixture.h"

namespace btthermo::testing {

class TFakeSerial final : public TSerialService {
 public:
  // Names that open; everything else fails with kNotFound (unless openAny).
  std::set<std::string> existing = {"COM3"};
  bool openAny = false;
  // Called with the name of every open, before anything else happens.
  std::function<void(const std::string& name)> onOpen;
  // Non-empty: the operation throws this, standing for a failing handler.
  std::string throwOnOpen, throwOnRead, throwOnClose;
  // Operations made to fail with the given code (0: succeed).
  DWORD failGetCommState = 0;
  DWORD failSetCommState = 0;
  DWORD failReadFile = 0;
  DWORD failCloseHandle = 0;
  std::vector<std::uint8_t> incoming;  // what ReadFile hands out

  static constexpr DWORD kNotFound = 2;
  static constexpr DWORD kBadHandle = 6;

  std::vector<std::string> calls;  // "CreateFileA COM3", "ReadFile", ...
  std::vector<DWORD> openFlags;    // dwFlagsAndAttributes of each open
  std::set<HANDLE> open;           // handles not yet closed
  DCB lastSetState{};

  // Opens made from now on wait until ReleaseOpens().
  void HoldOpens() {
    std::lock_guard lock(gateMutex_);
    held_ = true;
  }
  void ReleaseOpens() {
    {
      std::lock_guard lock(gateMutex_);
      held_ = false;
    }
    gate_.notify_all();
  }
  // Opens waiting at the gate.
  int OpensHeld() {
    std::lock_guard lock(gateMutex_);
    return waiting_;
  }
  // Waits (bounded) until `n` opens wait at the gate.
  bool WaitOpensHeld(int n) {
    std::unique_lock lock(gateMutex_);
    return gate_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }
  // Closes made from now on wait until ReleaseCloses().
  void HoldCloses() {
    std::lock_guard lock(gateMutex_);
    closesHeld_ = true;
  }
  void ReleaseCloses() {
    {
      std::lock_guard lock(gateMutex_);
      closesHeld_ = false;
    }
    gate_.notify_all();
  }
  // Waits (bounded) until `n` closes wait at the gate.
  bool WaitClosesHeld(int n) {
    std::unique_lock lock(gateMutex_);
    return gate_.wait_for(lock, std::chrono::seconds(10), [&] { return closesWaiting_ >= n; });
  }
  // Handles not yet closed.
  std::size_t OpenCount() {
    std::lock_guard lock(mutex_);
    return open.size();
  }

  HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, LPVOID, DWORD, DWORD flags, HANDLE) override {
    {
      std::unique_lock gate(gateMutex_);
      ++waiting_;
      gate_.notify_all();
      gate_.wait(gate, [this] { return !held_; });
      --waiting_;
    }
    if (onOpen) onOpen(name);
    std::lock_guard lock(mutex_);
    calls.push_back(std::string("CreateFileA ") + name);
    openFlags.push_back(flags);
    if (!throwOnOpen.empty()) throw std::runtime_error(throwOnOpen);
    if (!openAny && !existing.count(name)) return Failed(kNotFound), INVALID_HANDLE_VALUE;
    next_ += 4;
    const auto h = reinterpret_cast<HANDLE>(next_);
    open.insert(h);
    return h;
  }
  BOOL GetCommState(HANDLE h, DCB* dcb) override {
    std::lock_guard lock(mutex_);
    calls.push_back("GetCommState");
    if (!open.count(h)) return Failed(kBadHandle);
    if (failGetCommState) return Failed(failGetCommState);
    dcb->BaudRate = 115200;
    dcb->ByteSize = 7;
    dcb->Parity = EVENPARITY;
    dcb->StopBits = TWOSTOPBITS;
    return 1;
  }
  BOOL SetCommState(HANDLE h, DCB* dcb) override {
    std::lock_guard lock(mutex_);
    calls.push_back("SetCommState");
    if (!open.count(h)) return Failed(kBadHandle);
    if (failSetCommState) return Failed(failSetCommState);
    lastSetState = *dcb;
    return 1;
  }
  BOOL SetupComm(HANDLE, DWORD in, DWORD out) override {
    std::lock_guard lock(mutex_);
    calls.push_back("SetupComm " + std::to_string(in) + " " + std::to_string(out));
    return 1;
  }
  BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD read, LPVOID) override {
    std::lock_guard lock(mutex_);
    calls.push_back("ReadFile");
    *read = 0;
    if (!throwOnRead.empty()) throw std::runtime_error(throwOnRead);
    if (!open.count(h)) return Failed(kBadHandle);
    if (failReadFile) return Failed(failReadFile);
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (*read < count && !incoming.empty()) {
      out[(*read)++] = incoming.front();
      incoming.erase(incoming.begin());
    }
    return 1;
  }
  BOOL PurgeComm(HANDLE, DWORD flags) override {
    std::lock_guard lock(mutex_);
    calls.push_back("PurgeComm " + std::to_string(flags));
    incoming.clear();
    return 1;
  }
  BOOL CloseHandle(HANDLE h) override {
    {
      std::unique_lock gate(gateMutex_);
      ++closesWaiting_;
      gate_.notify_all();
      gate_.wait(gate, [this] { return !closesHeld_; });
      --closesWaiting_;
    }
    std::lock_guard lock(mutex_);
    calls.push_back("CloseHandle");
    if (!throwOnClose.empty()) throw std::runtime_error(throwOnClose);
    if (!open.erase(h)) return Failed(kBadHandle);
    if (failCloseHandle) return Failed(failCloseHandle);
    return 1;
  }
  // Per thread, as on Windows.
  DWORD GetLastError() override { return lastError_; }
  std::string SystemErrorText(DWORD code) override { return "error " + std::to_string(code); }
  int Count(const std::string& call) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }

 private:
  BOOL Failed(DWORD code) {
    lastError_ = code;
    return 0;
  }
  static inline thread_local DWORD lastError_ = 0;
  std::recursive_mutex mutex_;
  std::uintptr_t next_ = 0x100;
  std::mutex gateMutex_;
  std::condition_variable gate_;
  bool held_ = false;
  int waiting_ = 0;
  bool closesHeld_ = false;
  int closesWaiting_ = 0;
};

// Waits (bounded) until no open and no close runs on its own thread any
// more, so that nothing outlives the service it calls.
inline bool WaitNoPortThreads() {
  for (int i = 0; i < 1000 && OpensInFlight() + ClosesInFlight() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return OpensInFlight() == 0 && ClosesInFlight() == 0;
}

}  // namespace btthermo::testing
