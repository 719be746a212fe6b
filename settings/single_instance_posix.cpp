#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "single_instance.h"

namespace btthermo::settings {

namespace {

// How long a start that hands over keeps trying to reach the running copy
// (which takes its lock and then, at once, opens its socket).
constexpr auto kAskFor = std::chrono::seconds(2);
constexpr auto kAskPause = std::chrono::milliseconds(50);

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The folder made if missing, and checked to be a folder of the user's,
// closed to everyone else (set so when it is not).
TError MakePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return SystemFailure(errno);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SystemFailure(errno);
  struct stat status {};
  TError error;
  if (::fstat(fd, &status) != 0) {
    error = SystemFailure(errno);
  } else if (status.st_uid != ::getuid()) {
    error = folder + ": the folder belongs to another user";
  } else if ((status.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    error = SystemFailure(errno);
  }
  ::close(fd);
  return error;
}

bool SocketAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::string InstanceFolder() {
  const std::string runtime = Environment("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == '/') return runtime + "/btthermo";
  return "/tmp/btthermo-" + std::to_string(::getuid());
}

std::string InstanceName() {
  std::string display = Environment("DISPLAY");
  if (!display.empty()) {
    // ":0" and ":0.0" are the same display: the screen is left out.
    const std::size_t colon = display.rfind(':');
    const std::size_t dot = display.find('.', colon == std::string::npos ? 0 : colon);
    if (colon != std::string::npos && dot != std::string::npos) display.resize(dot);
  } else {
    display = Environment("WAYLAND_DISPLAY");
  }
  std::string name = "instance";
  if (display.empty()) return name;
  name += '-';
  for (const char c : display) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    name += plain ? c : '_';
  }
  return name;
}

void TInstanceClaim::Claim() {
  const std::string& folder = folder_;
  socketPath_ = folder + "/" + name_;
  sockaddr_un address{};
  if (!SocketAddress(socketPath_, address)) {
    failure_ = socketPath_ + ": the path is too long for a local socket";
    return;
  }
  failure_ = MakePrivateFolder(folder);
  if (failure_) return;
  const std::string lockPath = socketPath_ + ".lock";
  lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_ < 0) {
    failure_ = SystemFailure(errno);
    return;
  }
  if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_);
    lock_ = -1;
    if (error == EWOULDBLOCK) {
      anotherRuns_ = true;
    } else {
      failure_ = SystemFailure(error);
    }
    return;
  }
  // The lock is this process's: a socket still there was left by a copy
  // that did not end normally.
  ::unlink(socketPath_.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    failure_ = SystemFailure(errno);
    return;
  }
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(listener_, 8) != 0) {
    failure_ = SystemFailure(errno);
    ::close(listener_);
    listener_ = -1;
  }
}

void TInstanceClaim::Release() {
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(socketPath_.c_str());
    listener_ = -1;
  }
  // The lock file stays: removing it could let two copies lock two files.
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

btthermo::TError TInstanceClaim::AskToShow() const {
  sockaddr_un address{};
  if (!SocketAddress(socketPath_, address)) return socketPath_ + ": the path is too long";
  const auto deadline = std::chrono::steady_clock::now() + kAskFor;
  while (true) {
    // Not blocking: a copy that hangs with its queue full is not waited for.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return SystemFailure(errno);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    if (result == 0) return std::nullopt;  // the connection is the request
    // Not there yet (the copy is between its lock and its socket), or busy.
    const bool retry =
        error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
    if (!retry || std::chrono::steady_clock::now() >= deadline) return SystemFailure(error);
    std::this_thread::sleep_for(kAskPause);
  }
}

int TInstanceClaim::TakeShowRequests() {
  int requests = 0;
  while (listener_ >= 0) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // none left (EAGAIN), or nothing to be done about it
    }
    ::close(fd);
    ++requests;
  }
  return requests;
}

}  // namespace btthermo::settings
