// The Win32 backend of the serial service: the kernel's own calls, with two
// additions.  Port names "COMn" are opened through the device namespace, and
// every port gets a bounded read time-out as soon as it opens.
#include <string>

#include "serial_port.h"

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

// Text in the system's ANSI code page, as UTF-8.
std::string AnsiToUtf8(const char* text, int length) {
  if (length <= 0) return {};
  const int wideLength =
      ::MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (wideLength <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), wideLength);

  const int utf8Length = ::WideCharToMultiByte(
      CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (utf8Length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(),
                        utf8Length, nullptr, nullptr);
  return utf8;
}

class TWin32SerialService final : public TSerialService {
 public:
  HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess,
                     DWORD dwShareMode, LPVOID lpSecurityAttributes,
                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                     HANDLE hTemplateFile) override {
    const std::string path = DevicePath(lpFileName);
    HANDLE port = ::CreateFileA(
        path.c_str(), dwDesiredAccess, dwShareMode,
        static_cast<LPSECURITY_ATTRIBUTES>(lpSecurityAttributes),
        dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
    if (port == INVALID_HANDLE_VALUE) return port;

    // A port whose reads could block for ever is no use to a program that
    // reads on its user-interface thread: refuse it with the system's reason.
    if (!SetReadBound(port)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(port);
      ::SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    return port;
  }

  BOOL GetCommState(HANDLE hFile, DCB* lpDCB) override {
    if (lpDCB != nullptr) lpDCB->DCBlength = sizeof(DCB);
    return ::GetCommState(hFile, lpDCB);
  }

  BOOL SetCommState(HANDLE hFile, DCB* lpDCB) override {
    if (lpDCB != nullptr) lpDCB->DCBlength = sizeof(DCB);
    return ::SetCommState(hFile, lpDCB);
  }

  BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) override {
    return ::SetupComm(hFile, dwInQueue, dwOutQueue);
  }

  BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped) override {
    return ::ReadFile(hFile, lpBuffer, nNumberOfBytesToRead,
                      lpNumberOfBytesRead,
                      static_cast<LPOVERLAPPED>(lpOverlapped));
  }

  BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) override {
    return ::PurgeComm(hFile, dwFlags);
  }

  BOOL CloseHandle(HANDLE hObject) override { return ::CloseHandle(hObject); }

  DWORD GetLastError() override { return ::GetLastError(); }

  std::string SystemErrorText(DWORD code) override {
    // Inserts are left as they stand: some system messages carry "%1", and
    // with no arguments to give, expanding them would read from nowhere.
    char buffer[256] = {};
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr,
        code, 0, buffer, sizeof buffer, nullptr);
    return TrimSystemMessage(AnsiToUtf8(buffer, static_cast<int>(length)));
  }
};

}  // namespace

TSerialService& SystemSerialService() {
  // Never destroyed: an open or a close may still be running on its own
  // thread while the program ends, and must find the service there.
  static auto* service = new TWin32SerialService;
  return *service;
}

}  // namespace btthermo
