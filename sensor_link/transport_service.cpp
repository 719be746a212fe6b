// The serial service over transports: the Windows-named calls routed to the
// transport of each open port.
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "transport.h"

namespace btthermo {

namespace {

class TTransportService final : public TSerialService {
 public:
  explicit TTransportService(TTransportChooser choose)
      : choose_(std::move(choose)), system_(SystemTransport()) {}

  HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                     LPVOID lpSecurityAttributes, DWORD dwCreationDisposition,
                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) override {
    TOpenRequest request;
    request.name = lpFileName == nullptr ? std::string() : lpFileName;
    request.access = dwDesiredAccess;
    request.shareMode = dwShareMode;
    request.security = lpSecurityAttributes;
    request.disposition = dwCreationDisposition;
    request.flags = dwFlagsAndAttributes;
    request.templateFile = hTemplateFile;

    std::shared_ptr<TTransport> transport;
    if (choose_) transport = choose_(request.name);
    if (transport == nullptr) transport = SystemTransport();
    if (!transport->Open(request)) {
      Failed(*transport);
      return INVALID_HANDLE_VALUE;
    }
    std::lock_guard lock(mutex_);
    HANDLE handle = transport->NativeHandle();
    if (handle == nullptr) {
      next_ += 4;
      handle = reinterpret_cast<HANDLE>(next_);
    }
    open_[handle] = std::move(transport);
    return handle;
  }

  BOOL GetCommState(HANDLE hFile, DCB* lpDCB) override {
    const auto transport = Find(hFile);
    return Call(*transport, transport->GetLine(lpDCB));
  }

  BOOL SetCommState(HANDLE hFile, DCB* lpDCB) override {
    const auto transport = Find(hFile);
    return Call(*transport, transport->SetLine(lpDCB));
  }

  BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) override {
    const auto transport = Find(hFile);
    return Call(*transport, transport->SetQueues(dwInQueue, dwOutQueue));
  }

  BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                LPDWORD lpNumberOfBytesRead, LPVOID /*lpOverlapped*/) override {
    const auto transport = Find(hFile);
    return Call(*transport, transport->Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead));
  }

  BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) override {
    const auto transport = Find(hFile);
    return Call(*transport, transport->Drop(dwFlags));
  }

  BOOL CloseHandle(HANDLE hObject) override {
    std::shared_ptr<TTransport> transport;
    {
      std::lock_guard lock(mutex_);
      const auto it = open_.find(hObject);
      if (it != open_.end()) {
        transport = std::move(it->second);
        open_.erase(it);
      }
    }
    if (transport == nullptr) transport = SystemTransport(hObject);
    return Call(*transport, transport->Close());
  }

  DWORD GetLastError() override { return tLastError; }

  std::string SystemErrorText(DWORD code) override {
    // The code of the failure just met is put into words by the transport
    // that gave it; any other code is the system's.
    if (tFailed && code == tLastError) return tLastText;
    return system_->ErrorText(code);
  }

 private:
  // The transport of an open handle; for any other handle the system's
  // serial line, which makes the call on that handle as it stands.
  std::shared_ptr<TTransport> Find(HANDLE handle) {
    {
      std::lock_guard lock(mutex_);
      const auto it = open_.find(handle);
      if (it != open_.end()) return it->second;
    }
    return SystemTransport(handle);
  }

  static BOOL Call(const TTransport& transport, bool ok) {
    if (!ok) Failed(transport);
    return ok ? 1 : 0;
  }

  static void Failed(const TTransport& transport) {
    tLastError = transport.LastError();
    tLastText = transport.ErrorText(tLastError);
    tFailed = true;
#ifdef _WIN32
    // As after the kernel's own call, for callers that ask the system.
    ::SetLastError(tLastError);
#endif
  }

  static thread_local DWORD tLastError;
  static thread_local std::string tLastText;
  static thread_local bool tFailed;

  TTransportChooser choose_;
  std::unique_ptr<TTransport> system_;  // for the texts of the system's codes
  std::mutex mutex_;
  std::map<HANDLE, std::shared_ptr<TTransport>> open_;
  std::uintptr_t next_ = 0x1000;
};

thread_local DWORD TTransportService::tLastError = 0;
thread_local std::string TTransportService::tLastText;
thread_local bool TTransportService::tFailed = false;

}  // namespace

std::unique_ptr<TSerialService> TransportSerialService(TTransportChooser choose) {
  return std::make_unique<TTransportService>(std::move(choose));
}

TSerialService& SystemSerialService() {
  // Never destroyed: an open or a close may still be running on its own
  // thread while the program ends, and must find the service there.
  static TSerialService* service = TransportSerialService({}).release();
  return *service;
}

}  // namespace btthermo
