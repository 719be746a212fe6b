#include "file.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/win.h"
#include "base/wide_text.h"

namespace btthermo::history {

namespace {

TError LastFailure() { return SystemFailure(::GetLastError()); }

HANDLE Handle(void* handle) { return static_cast<HANDLE>(handle); }

// A name beside path that no file has yet: ".NAME.PID-N.tmp".
std::string TemporaryBeside(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(counter++ + attempt) + ".tmp";
}

}  // namespace

TError TFile::Open(const std::string& path, TMode mode) {
  Close();
  std::string name = path;
  std::string target;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (mode == TMode::kAppend) {
    // Others may read the file while it is written, but not remove it.
    file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    // Replace and ReplacePrivate alike: a new file in the user's own
    // folders is theirs alone by the folder's access rules.
    target = path;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      name = TemporaryBeside(target, attempt);
      file = ::CreateFileW(Widen(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) return LastFailure();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!target.empty()) ::DeleteFileW(Widen(name).c_str());
    return SystemFailure(error);
  }
  handle_ = file;
  path_ = name;
  target_ = target;
  initialSize_ = static_cast<std::uint64_t>(size.QuadPart);
  return std::nullopt;
}

bool TFile::IsOpen() const { return handle_ != nullptr; }

TError TFile::ReadAt(std::uint64_t offset, std::size_t size, std::string& data) {
  data.assign(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((offset + got) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    DWORD n = 0;
    if (!::ReadFile(Handle(handle_), data.data() + got, static_cast<DWORD>(size - got), &n, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      data.clear();
      return SystemFailure(error);
    }
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  return std::nullopt;
}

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

TError TFile::Commit() {
  TError error = Sync();
  const HANDLE file = Handle(std::exchange(handle_, nullptr));
  if (!::CloseHandle(file) && !error) error = LastFailure();
  if (target_.empty()) return error;
  if (!error && !::MoveFileExW(Widen(path_).c_str(), Widen(target_).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = LastFailure();
  }
  if (error) ::DeleteFileW(Widen(path_).c_str());
  return error;
}

TError TFile::Close() {
  if (handle_ == nullptr) return std::nullopt;
  const HANDLE file = Handle(std::exchange(handle_, nullptr));
  TError error;
  if (!::CloseHandle(file)) error = LastFailure();
  if (!target_.empty()) ::DeleteFileW(Widen(path_).c_str());  // never committed
  return error;
}

TError ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  const HANDLE file =
      ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastFailure();
  char buffer[1 << 16];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      return SystemFailure(error);
    }
    if (n == 0) break;
    text.append(buffer, n);
  }
  ::CloseHandle(file);
  return std::nullopt;
}

// The Windows heap gives large freed blocks back by itself.
void ReturnFreedMemory() {}

TError TFileLock::Take(const std::string& path, bool& heldElsewhere) {
  Release();
  heldElsewhere = false;
  // No sharing: while this handle is open, every other open of the file
  // fails with a sharing violation, and the system closes it when the
  // process ends.  Read access is enough for that, so a read-only lock file
  // still locks.
  const HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      heldElsewhere = true;
      return std::nullopt;
    }
    return SystemFailure(error);
  }
  handle_ = file;
  return std::nullopt;
}

bool TFileLock::Held() const { return handle_ != nullptr; }

namespace {

// The pid of a temporary's name after its ".NAME." prefix ("PID-N.tmp").
std::optional<DWORD> TemporaryPid(std::wstring_view rest) {
  constexpr std::wstring_view kSuffix = L".tmp";
  if (rest.size() <= kSuffix.size() || !rest.ends_with(kSuffix)) return std::nullopt;
  rest.remove_suffix(kSuffix.size());
  const std::size_t dash = rest.find(L'-');
  if (dash == std::wstring_view::npos) return std::nullopt;
  const std::wstring_view pid = rest.substr(0, dash), count = rest.substr(dash + 1);
  const auto digits = [](std::wstring_view text, std::size_t most) {
    if (text.empty() || text.size() > most) return false;
    for (const wchar_t c : text) {
      if (c < L'0' || c > L'9') return false;
    }
    return true;
  };
  if (!digits(pid, 9) || !digits(count, 18)) return std::nullopt;
  DWORD value = 0;
  for (const wchar_t c : pid) value = value * 10 + static_cast<DWORD>(c - L'0');
  return value;
}

bool ProcessRuns(DWORD pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return runs;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::wstring prefix =
      L"." + Widen(slash == std::string::npos ? path : path.substr(slash + 1)) + L".";
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileW((Widen(folder) + L"\\" + prefix + L"*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FILETIME nowFile{};
  ::GetSystemTimeAsFileTime(&nowFile);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  int removed = 0;
  do {
    const std::wstring_view name = found.cFileName;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !name.starts_with(prefix)) {
      continue;
    }
    const std::optional<DWORD> pid = TemporaryPid(name.substr(prefix.size()));
    if (!pid) continue;
    const bool old = ticks(nowFile) > ticks(found.ftLastWriteTime) + 60ull * 10'000'000ull;
    if (!old && ProcessRuns(*pid)) continue;
    if (::DeleteFileW((Widen(folder) + L"\\" + std::wstring(name)).c_str())) ++removed;
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return removed;
}

void TFileLock::Release() {
  if (handle_ == nullptr) return;
  ::CloseHandle(Handle(std::exchange(handle_, nullptr)));
}

}  // namespace btthermo::history
