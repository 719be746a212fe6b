#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sensor_link/serial_port.h"

namespace btthermo::history {

namespace {

TError Failure(int error) {
  std::string text = SystemSerialService().SystemErrorText(static_cast<DWORD>(error));
  if (text.empty()) text = "error " + std::to_string(error);
  return text;
}

}  // namespace

TError TFile::Open(const std::string& path, TMode mode) {
  Close();
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC |
                    (mode == TMode::Append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return Failure(errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return Failure(error);
  }
  fd_ = fd;
  path_ = path;
  initialSize_ = static_cast<std::uint64_t>(status.st_size);
  return std::nullopt;
}

bool TFile::IsOpen() const { return fd_ >= 0; }

TError TFile::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Failure(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

TError TFile::Sync() {
  // Devices and pipes cannot be synced (EINVAL): nothing is lost there.
  if (::fsync(fd_) != 0 && errno != EINVAL) return Failure(errno);
  // A file removed or replaced while open takes further rows nowhere anyone
  // can read them.
  struct stat opened {}, named {};
  if (::fstat(fd_, &opened) != 0) return Failure(errno);
  if (::stat(path_.c_str(), &named) != 0) return Failure(errno);
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return Failure(ENOENT);
  return std::nullopt;
}

void TFile::Truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) ::fsync(fd_);
}

TError TFile::Close() {
  if (fd_ < 0) return std::nullopt;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return Failure(errno);
  return std::nullopt;
}

TError ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure(errno);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : 0;
      ::close(fd);
      return error != 0 ? Failure(error) : std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace btthermo::history
