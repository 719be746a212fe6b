#include "file.h"

#include <fcntl.h>
#include <sys/file.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace btthermo::history {

namespace {

// A name beside path that no file has yet: ".NAME.PID-N.tmp".
std::string TemporaryBeside(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + "-" +
         std::to_string(counter++ + attempt) + ".tmp";
}

// "PID-N.tmp" after the prefix: the pid, when `rest` is one.
std::optional<long> TemporaryPid(std::string_view rest) {
  constexpr std::string_view kSuffix = ".tmp";
  if (rest.size() <= kSuffix.size() || rest.substr(rest.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  rest.remove_suffix(kSuffix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = rest.substr(0, dash), count = rest.substr(dash + 1);
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(pid) || !digits(count)) return std::nullopt;
  long value = 0;
  for (const char c : pid) value = value * 10 + (c - '0');
  return value;
}

bool ProcessRuns(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Flushes a folder's entries (a rename in it) to the disk.
TError SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemFailure(errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0 && error != EINVAL) return SystemFailure(error);
  return std::nullopt;
}

}  // namespace

TError TFile::Open(const std::string& path, TMode mode) {
  Close();
  std::string name = path;
  std::string target;
  int flags = O_CREAT | O_CLOEXEC | (mode == TMode::kAppend ? O_RDWR | O_APPEND : O_WRONLY);
  struct stat old {};
  bool replacing = false;
  const bool private_ = mode == TMode::kReplacePrivate;
  if (mode == TMode::kReplace || private_) {
    // A link is replaced in the file it points to; a device or a pipe is
    // written as it is.
    std::string resolved = path;
    if (::lstat(path.c_str(), &old) == 0 && S_ISLNK(old.st_mode)) {
      if (char* real = ::realpath(path.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
      }
    }
    const bool exists = ::stat(resolved.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
      flags |= O_TRUNC;
    } else {
      replacing = exists;
      target = resolved;
      flags |= O_EXCL;
    }
  }
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    if (!target.empty()) name = TemporaryBeside(target, attempt);
    fd = ::open(name.c_str(), flags, private_ ? 0600 : 0666);
    if (fd < 0 && (errno != EEXIST || target.empty())) break;
  }
  if (fd < 0) return SystemFailure(errno);
  // The new file keeps the permissions of the one it replaces (a private
  // one keeps its own).
  if (replacing && !private_) ::fchmod(fd, old.st_mode & 07777);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    if (!target.empty()) ::unlink(name.c_str());
    return SystemFailure(error);
  }
  fd_ = fd;
  path_ = name;
  target_ = target;
  initialSize_ = static_cast<std::uint64_t>(status.st_size);
  return std::nullopt;
}

bool TFile::IsOpen() const { return fd_ >= 0; }

TError TFile::ReadAt(std::uint64_t offset, std::size_t size, std::string& data) {
  data.assign(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd_, data.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      data.clear();
      return SystemFailure(error);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return std::nullopt;
}

TError TFile::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return SystemFailure(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

TError TFile::Sync() {
  // Devices and pipes cannot be synced (EINVAL): nothing is lost there.
  if (::fsync(fd_) != 0 && errno != EINVAL) return SystemFailure(errno);
  // A file removed or replaced while open takes further rows nowhere anyone
  // can read them.
  struct stat opened {
  }, named{};
  if (::fstat(fd_, &opened) != 0) return SystemFailure(errno);
  if (::stat(path_.c_str(), &named) != 0) return SystemFailure(errno);
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return SystemFailure(ENOENT);
  return std::nullopt;
}

void TFile::Truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) ::fsync(fd_);
}

TError TFile::Commit() {
  TError error = Sync();
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR && !error) error = SystemFailure(errno);
  if (target_.empty()) return error;
  if (!error && ::rename(path_.c_str(), target_.c_str()) != 0) error = SystemFailure(errno);
  if (error) {
    ::unlink(path_.c_str());
    return error;
  }
  return SyncFolder(FolderOf(target_));
}

TError TFile::Close() {
  if (fd_ < 0) return std::nullopt;
  const int fd = std::exchange(fd_, -1);
  const int result = ::close(fd);
  const int error = errno;
  if (!target_.empty()) ::unlink(path_.c_str());  // never committed
  if (result != 0 && error != EINTR) return SystemFailure(error);
  return std::nullopt;
}

TError ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemFailure(errno);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : 0;
      ::close(fd);
      return error != 0 ? SystemFailure(error) : std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

TError TFileLock::Take(const std::string& path, bool& heldElsewhere) {
  Release();
  heldElsewhere = false;
  // flock needs no write access: a lock file made read-only (restored from a
  // backup, copied from another user) still locks.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return SystemFailure(errno);
  // flock belongs to the open file description: a second open of the file
  // in this process is refused as another process would be.
  int result = 0;
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    const int error = errno;
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP) {
      // A file system without locks: the store is written without one
      // rather than not at all.
      fd_ = fd;
      return std::nullopt;
    }
    ::close(fd);
    if (error == EWOULDBLOCK) {
      heldElsewhere = true;
      return std::nullopt;
    }
    return SystemFailure(error);
  }
  fd_ = fd;
  return std::nullopt;
}

bool TFileLock::Held() const { return fd_ >= 0; }

void TFileLock::Release() {
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));  // the lock goes with the descriptor
}

void ReturnFreedMemory() {
  // Under a sanitizer its own allocator stands in for glibc's, whose heap
  // may then never have been set up: trimming it can crash (a process that
  // never called glibc's malloc, as btthermo-bridge), and frees nothing.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  malloc_trim(0);
#endif
}

int RemoveStaleTemporaries(const std::string& path) {
  // As TFile::Open names them: beside the file a link leads to.
  std::string target = path;
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string prefix =
      "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  const int dirFd = ::dirfd(dir);
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const std::optional<long> pid = TemporaryPid(name.substr(prefix.size()));
    if (!pid) continue;
    struct stat file {};
    if (::fstatat(dirFd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) continue;
    const bool old = now - file.st_mtime > 60;
    if (!old && ProcessRuns(*pid)) continue;
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace btthermo::history
