// The serial service on POSIX systems, on top of termios.
//
// The system's transport: one descriptor per open port.  The serial service
// hands out opaque numbers for them, never reused; 0 and
// INVALID_HANDLE_VALUE are never valid, so closing them fails with EBADF
// instead of touching a descriptor the program does not own.  Error codes
// are errno values.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/error.h"
#include "serial_port.h"
#include "serial_port_posix.h"
#include "transport.h"

namespace btthermo {

namespace {

// ---- Port names -------------------------------------------------------------

std::optional<unsigned long> PortNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "COM";
  if (name.size() <= kPrefix.size() || name.substr(0, 3) != kPrefix) return {};
  const std::string_view digits = name.substr(kPrefix.size());
  if (digits.size() > 9 || digits.front() == '0') return {};
  unsigned long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  return n;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// ---- Line speeds ------------------------------------------------------------

struct TSpeed {
  DWORD baud;
  speed_t code;
};

constexpr TSpeed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

std::optional<speed_t> SpeedCode(DWORD baud) {
  for (const auto& s : kSpeeds)
    if (s.baud == baud) return s.code;
  return {};
}

DWORD SpeedBaud(speed_t code) {
  for (const auto& s : kSpeeds)
    if (s.code == code) return s.baud;
  return 0;
}

constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;

std::optional<tcflag_t> ParityFlags(BYTE parity) {
  switch (parity) {
    case NOPARITY:
      return tcflag_t{0};
    case ODDPARITY:
      return tcflag_t{PARENB | PARODD};
    case EVENPARITY:
      return tcflag_t{PARENB};
    case MARKPARITY:
      return tcflag_t{PARENB | PARODD | CMSPAR};
    case SPACEPARITY:
      return tcflag_t{PARENB | CMSPAR};
    default:
      return {};
  }
}

BYTE ParityOf(tcflag_t cflag) {
  switch (cflag & kParityBits) {
    case PARENB | PARODD:
      return ODDPARITY;
    case PARENB:
      return EVENPARITY;
    case PARENB | PARODD | CMSPAR:
      return MARKPARITY;
    case PARENB | CMSPAR:
      return SPACEPARITY;
    default:
      return NOPARITY;
  }
}

std::optional<tcflag_t> SizeFlag(BYTE size) {
  switch (size) {
    case 5:
      return tcflag_t{CS5};
    case 6:
      return tcflag_t{CS6};
    case 7:
      return tcflag_t{CS7};
    case 8:
      return tcflag_t{CS8};
    default:
      return {};
  }
}

BYTE SizeOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

// ---- The backend ------------------------------------------------------------

// One serial line through termios: a descriptor, -1 while none is open.
class TPosixTransport final : public TTransport {
 public:
  bool Open(const TOpenRequest& request) override {
    // Every port is opened for reading and writing; the program only asks
    // for existing devices, and a synchronous and an overlapped handle
    // behave alike here.
    const auto path = PortDevice(request.name, UserConfigHome());
    if (!path) return Fail(ENOENT);
    const int flags = PortOpenFlags(*path);
    const int fd = open(path->c_str(), flags);
    if (fd < 0) return Fail(errno);
    // Reads wait with poll() and never block: a port opened blocking (to
    // wait for its Bluetooth connection) is switched now.
    if (!(flags & O_NONBLOCK)) {
      const int now = fcntl(fd, F_GETFL);
      if (now < 0 || fcntl(fd, F_SETFL, now | O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        return Fail(error);
      }
    }
    // Share mode 0: nobody else may hold the port, not even root or another
    // handle of this process.  TIOCEXCL would not stop root.
    if (request.shareMode == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno == EWOULDBLOCK ? EBUSY : errno;
      close(fd);
      return Fail(error);
    }
    fd_ = fd;
    return true;
  }

  bool GetLine(DCB* lpDCB) override {
    if (fd_ < 0) return Fail(EBADF);
    if (lpDCB == nullptr) return Fail(EINVAL);
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return Fail(errno);
    lpDCB->DCBlength = sizeof(DCB);
    lpDCB->BaudRate = SpeedBaud(cfgetospeed(&t));
    lpDCB->fBinary = 1;
    lpDCB->fParity = (t.c_iflag & INPCK) ? 1 : 0;
    lpDCB->ByteSize = SizeOf(t.c_cflag);
    lpDCB->Parity = ParityOf(t.c_cflag);
    lpDCB->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    return true;
  }

  bool SetLine(DCB* lpDCB) override {
    if (fd_ < 0) return Fail(EBADF);
    if (lpDCB == nullptr) return Fail(EINVAL);
    const auto speed = SpeedCode(lpDCB->BaudRate);
    const auto size = SizeFlag(lpDCB->ByteSize);
    const auto parity = ParityFlags(lpDCB->Parity);
    const bool stopBitsOk = lpDCB->StopBits == ONESTOPBIT || lpDCB->StopBits == TWOSTOPBITS;
    if (!speed || !size || !parity || !stopBitsOk) return Fail(EINVAL);

    termios t{};
    if (tcgetattr(fd_, &t) != 0) return Fail(errno);
    // Raw bytes: no echo, no line editing, no character translation, no
    // signals, no software flow control.
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | kParityBits | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | *size | *parity;
    if (lpDCB->StopBits == TWOSTOPBITS) t.c_cflag |= CSTOPB;
    if (*parity != 0 && lpDCB->fParity) t.c_iflag |= INPCK;
    t.c_cc[VMIN] = 1;  // with poll(): a 0-byte read after POLLIN is a hang-up
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, *speed) != 0 || cfsetospeed(&t, *speed) != 0) return Fail(EINVAL);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return Fail(errno);

    // tcsetattr succeeds when any part of the request was taken: read the
    // settings back and refuse what the device did not take.
    termios actual{};
    if (tcgetattr(fd_, &actual) != 0) return Fail(errno);
    const tcflag_t keep = CSIZE | kParityBits | CSTOPB;
    if ((actual.c_cflag & keep) != (t.c_cflag & keep) || cfgetospeed(&actual) != *speed ||
        cfgetispeed(&actual) != *speed)
      return Fail(EINVAL);
    return true;
  }

  bool SetQueues(DWORD, DWORD) override {
    // Linux has no driver queue sizes to set.
    return fd_ < 0 ? Fail(EBADF) : true;
  }

  bool Read(void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead) override {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    if (fd_ < 0) return Fail(EBADF);
    if (lpBuffer == nullptr && nNumberOfBytesToRead > 0) return Fail(EFAULT);
    DWORD received = 0;
    const int error = ReadWithinBound(fd_, static_cast<unsigned char*>(lpBuffer),
                                      nNumberOfBytesToRead, &received);
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = received;
    return error != 0 ? Fail(error) : true;
  }

  bool Drop(DWORD dwFlags) override {
    if (fd_ < 0) return Fail(EBADF);
    if (dwFlags & ~kPurgeAll) return Fail(EINVAL);
    // Reads and writes are synchronous: the abort flags find nothing pending.
    const bool rx = dwFlags & PURGE_RXCLEAR;
    const bool tx = dwFlags & PURGE_TXCLEAR;
    if (!rx && !tx) return true;
    const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    return tcflush(fd_, queue) == 0 ? true : Fail(errno);
  }

  bool Close() override {
    if (fd_ < 0) return Fail(EBADF);
    const int fd = std::exchange(fd_, -1);
    // The descriptor is released even when close() reports an error.
    if (close(fd) != 0 && errno != EINTR) return Fail(errno);
    return true;
  }

  DWORD LastError() const override { return error_; }

  std::string ErrorText(DWORD code) const override { return SystemErrorText(code); }

 private:
  bool Fail(int error) {
    error_ = static_cast<DWORD>(error);
    return false;
  }

  int fd_ = -1;
  DWORD error_ = 0;
};

}  // namespace

int ReadWithinBound(int fd, unsigned char* buffer, DWORD size, DWORD* got,
                    const std::function<bool()>& down) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReadBoundMs);
  *got = 0;
  while (*got < size) {
    if (down && down()) return EIO;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) continue;  // the loop ends at the deadline
    const ssize_t n = read(fd, buffer + *got, size - *got);
    if (n > 0) {
      *got += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
    // Readable yet nothing to read: the device hung up or went away.
    return (n < 0 && errno != EAGAIN) ? errno : EIO;
  }
  return 0;
}

std::optional<std::string> ResolvePortDevice(std::string_view name, const std::string& configHome,
                                             const std::string& devDir) {
  const auto number = PortNumber(name);
  if (!number || *number == 0) return {};
  if (!configHome.empty()) {
    const std::string mapped = configHome + "/btthermo/ports/" + std::string(name);
    if (Exists(mapped)) return mapped;
  }
  const std::string index = std::to_string(*number - 1);
  for (const char* kind : {"rfcomm", "ttyUSB", "ttyACM", "ttyS"}) {
    const std::string device = devDir + "/" + kind + index;
    if (Exists(device)) return device;
  }
  return {};
}

std::optional<std::string> PortDevice(std::string_view name, const std::string& configHome,
                                      const std::string& devDir) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  return ResolvePortDevice(name, configHome, devDir);
}

std::string FollowLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current = path;
  // As many links as the kernel follows in one lookup, then give up.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code error;
    const fs::path target = fs::read_symlink(current, error);
    if (error) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current.lexically_normal().string();
}

int PortOpenFlags(const std::string& devicePath) {
  constexpr int kBase = O_RDWR | O_NOCTTY | O_CLOEXEC;
  const std::string device = std::filesystem::path(FollowLinks(devicePath)).filename().string();
  const bool rfcomm = device.rfind("rfcomm", 0) == 0;
  return rfcomm ? kBase : kBase | O_NONBLOCK;
}

std::string UserConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config";
  return {};
}

bool PortLeadsToDevice(const std::string& name) {
  return ResolvePortDevice(name, UserConfigHome()).has_value();
}

std::unique_ptr<TTransport> SystemTransport(HANDLE /*adopted*/) {
  // A handle the service does not know names no descriptor here.
  return std::make_unique<TPosixTransport>();
}

}  // namespace btthermo
