#include "file.h"

#include "sensor_link/serial_port.h"  // <windows.h> and the system error text

namespace btthermo::history {

namespace {

TError Failure(DWORD error) {
  std::string text = SystemSerialService().SystemErrorText(error);
  if (text.empty()) text = "error " + std::to_string(error);
  return text;
}

TError LastFailure() { return Failure(::GetLastError()); }

std::wstring Utf16(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

HANDLE Handle(void* handle) { return static_cast<HANDLE>(handle); }

}  // namespace

TError TFile::Open(const std::string& path, TMode mode) {
  Close();
  // Others may read the file while it is written, but not remove it.
  const HANDLE file = ::CreateFileW(
      Utf16(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
      mode == TMode::Append ? OPEN_ALWAYS : CREATE_ALWAYS,
      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastFailure();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return Failure(error);
  }
  handle_ = file;
  path_ = path;
  initialSize_ = static_cast<std::uint64_t>(size.QuadPart);
  return std::nullopt;
}

bool TFile::IsOpen() const { return handle_ != nullptr; }

TError TFile::Write(std::string_view data) {
  const LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(Handle(handle_), zero, nullptr, FILE_END)) return LastFailure();
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(Handle(handle_), data.data(), chunk, &written, nullptr)) {
      return LastFailure();
    }
    data.remove_prefix(written);
  }
  return std::nullopt;
}

TError TFile::Sync() {
  if (!::FlushFileBuffers(Handle(handle_))) return LastFailure();
  return std::nullopt;
}

void TFile::Truncate(std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (::SetFilePointerEx(Handle(handle_), at, nullptr, FILE_BEGIN) &&
      ::SetEndOfFile(Handle(handle_))) {
    ::FlushFileBuffers(Handle(handle_));
  }
}

TError TFile::Close() {
  if (handle_ == nullptr) return std::nullopt;
  const HANDLE file = Handle(handle_);
  handle_ = nullptr;
  if (!::CloseHandle(file)) return LastFailure();
  return std::nullopt;
}

TError ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  const HANDLE file = ::CreateFileW(Utf16(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastFailure();
  char buffer[1 << 16];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      return Failure(error);
    }
    if (n == 0) break;
    text.append(buffer, n);
  }
  ::CloseHandle(file);
  return std::nullopt;
}

}  // namespace btthermo::history
