// A serial service for the widget tests: every port opens and configures,
// each open is reported to the test (it is one run of the selector's change
// handler), reads hand out queued bytes, and any operation can be made to
// throw to stand for a handler that fails.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>

#include "sensor_link/serial_port.h"

namespace btthermo::testing {

class TFakePort final : public TSerialService {
 public:
  std::function<void(const std::string& name)> onOpen;
  std::deque<BYTE> incoming;       // what ReadFile hands out
  std::string throwOnOpen;         // non-empty: CreateFileA throws this
  std::string throwOnRead;         // non-empty: ReadFile throws this
  std::string throwOnClose;        // non-empty: CloseHandle throws this
  int closes = 0;

  HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, LPVOID, DWORD, DWORD,
                     HANDLE) override {
    if (onOpen) onOpen(name);
    if (!throwOnOpen.empty()) throw std::runtime_error(throwOnOpen);
    return reinterpret_cast<HANDLE>(++opened_);
  }
  BOOL GetCommState(HANDLE, DCB*) override { return 1; }
  BOOL SetCommState(HANDLE, DCB*) override { return 1; }
  BOOL SetupComm(HANDLE, DWORD, DWORD) override { return 1; }
  BOOL ReadFile(HANDLE, LPVOID buffer, DWORD count, LPDWORD read,
                LPVOID) override {
    if (!throwOnRead.empty()) throw std::runtime_error(throwOnRead);
    auto* out = static_cast<BYTE*>(buffer);
    for (*read = 0; *read < count && !incoming.empty(); ++*read) {
      out[*read] = incoming.front();
      incoming.pop_front();
    }
    return 1;
  }
  BOOL PurgeComm(HANDLE, DWORD) override {
    incoming.clear();
    return 1;
  }
  BOOL CloseHandle(HANDLE h) override {
    ++closes;
    if (!throwOnClose.empty()) throw std::runtime_error(throwOnClose);
    return h != nullptr;  // closing "no port" fails
  }
  DWORD GetLastError() override { return 6; }
  std::string SystemErrorText(DWORD code) override {
    return "Неверный дескриптор (" + std::to_string(code) + ")";
  }

 private:
  std::uintptr_t opened_ = 0;
};

}  // namespace btthermo::testing
