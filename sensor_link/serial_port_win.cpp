// The Win32 transport of the serial service: the kernel's own calls, with two
// additions.  Port names "COMn" are opened through the device namespace, and
// every port gets a bounded read time-out as soon as it opens.
#include <memory>
#include <string>

#include "base/error.h"
#include "serial_port.h"
#include "transport.h"

namespace btthermo {

namespace {

// "COM" followed by at least one digit and nothing else.
bool IsComPortName(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return false;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Only COM1 to COM9 are reserved names that open a port as they stand; the
// device path "\\.\COMn" opens every port, COM10 and above included.  Other
// names go to the system unchanged.
std::string DevicePath(LPCSTR name) {
  const std::string text = name == nullptr ? std::string() : std::string(name);
  return IsComPortName(text) ? "\\\\.\\" + text : text;
}

// A fresh port's time-outs are the driver's defaults, often all zero, with
// which ReadFile waits until every byte asked for has come.  This bound makes
// it return with whatever arrived within kReadBoundMs.
BOOL SetReadBound(HANDLE port) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = kReadBoundMs;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  return ::SetCommTimeouts(port, &timeouts);
}

// One port through the kernel's own calls; the service gives out its handle.
class TWin32Transport final : public TTransport {
 public:
  explicit TWin32Transport(HANDLE port) : port_(port) {}

  bool Open(const TOpenRequest& request) override {
    const std::string path = DevicePath(request.name.c_str());
    HANDLE port = ::CreateFileA(path.c_str(), request.access, request.shareMode,
                                static_cast<LPSECURITY_ATTRIBUTES>(request.security),
                                request.disposition, request.flags, request.templateFile);
    if (port == INVALID_HANDLE_VALUE) return Failed();

    // A port whose reads could block for ever is no use to a program that
    // reads on its user-interface thread: refuse it with the system's reason.
    if (!SetReadBound(port)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(port);
      ::SetLastError(error);
      return Failed();
    }
    port_ = port;
    return true;
  }

  HANDLE NativeHandle() const override { return port_; }

  bool GetLine(DCB* lpDCB) override {
    if (lpDCB != nullptr) lpDCB->DCBlength = sizeof(DCB);
    return ::GetCommState(port_, lpDCB) || Failed();
  }

  bool SetLine(DCB* lpDCB) override {
    if (lpDCB != nullptr) lpDCB->DCBlength = sizeof(DCB);
    return ::SetCommState(port_, lpDCB) || Failed();
  }

  bool SetQueues(DWORD in, DWORD out) override { return ::SetupComm(port_, in, out) || Failed(); }

  bool Read(void* buffer, DWORD size, DWORD* received) override {
    return ::ReadFile(port_, buffer, size, received, nullptr) || Failed();
  }

  bool Drop(DWORD what) override { return ::PurgeComm(port_, what) || Failed(); }

  bool Close() override { return ::CloseHandle(port_) || Failed(); }

  DWORD LastError() const override { return error_; }

  std::string ErrorText(DWORD code) const override { return SystemErrorText(code); }

 private:
  bool Failed() {
    error_ = ::GetLastError();
    return false;
  }

  HANDLE port_;
  DWORD error_ = 0;
};

}  // namespace

std::unique_ptr<TTransport> SystemTransport(HANDLE adopted) {
  return std::make_unique<TWin32Transport>(adopted);
}

}  // namespace btthermo
