// btthermo-sim: simulates the btthermo temperature sensor on a pseudo-terminal.
//
// Each reading is one unsigned byte (whole degrees Celsius) sent as a pair
// together with a zero byte, either "00 VV" or "VV 00".  Programs under test
// open the slave side of the pty (or the --link symlink) like a serial port.
//
// Design notes:
//  * Single poll() loop on a monotonic clock; the master is nonblocking and a
//    write is never retried in a busy loop.
//  * Pairs are written with one 2-byte write.  If only part of it is accepted,
//    the remainder is sent before anything else, so the stream never loses
//    its pair alignment.
//  * A device that comes back (--return-after) is a new pty: the old one is
//    gone for good, as a re-plugged adapter or a re-bound rfcomm device gets
//    a new device node.  Its link is removed before the hang-up, so a reader
//    that sees the hang-up and opens the link again finds the new device or
//    nothing, never the dead one.  The appearances are scheduled on one
//    clock from the start, and so are the values: the sensor measures on
//    while it is away.
//  * The simulator keeps its own descriptor on the slave side.  This keeps the
//    master from reporting a hang-up whenever the program under test closes
//    the port, and lets the simulator drop pairs that nobody has read for
//    about a second, so a program that opens the port late sees fresh values
//    instead of a long backlog (a real serial port also loses bytes sent
//    while it is closed).
//  * --fd N speaks over a descriptor the simulator was started with (one end
//    of a socket pair, as a stand-in Bluetooth service hands a connected
//    RFCOMM socket to the program): no pty, no link, and the sensor is gone
//    for good once the other end closes or --hangup-after has passed.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr const char* kProg = "btthermo-sim";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

constexpr const char* kUsage = R"(Usage: btthermo-sim [MODE] [OPTIONS]

Simulates the btthermo temperature sensor on a pseudo-terminal (raw, 9600 8N1).
A reading is one byte, whole degrees Celsius 0..255, sent as a pair together
with a zero byte: "00 VV" or "VV 00".  When the pty is set up, one line
"ready <slave-path>" is printed on stdout, and "gone <slave-path>" when it
hangs up; diagnostics go to stderr.

Modes (default: --values 23):
  --values V1,V2,...    send one pair per interval; each value is held for
                        --hold seconds, then the next; the last one repeats
                        forever
  --script FILE         like --values, values and durations read from FILE:
                        one "VALUE SECONDS" per line, blank lines and
                        # comments allowed; the last line repeats forever
  --silent              never send anything
  --stray               send a single byte (the first value, default 23) once,
                        right away, then nothing
  --flood               send pairs as fast as the pty accepts them
  --stray and --flood take their value(s) from --values or --script if given;
  otherwise at most one mode may be given.

Options:
  --order ORDER         zero-first (00 VV, default), value-first (VV 00) or
                        alternate (switches with every pair)
  --interval MS         time between pairs, 1..60000 (default 250)
  --hold SECONDS        how long each --values value is held (default 3)
  --loop                after the last value (or script line), start over
                        instead of repeating the last one
  --hangup-after SECONDS
                        remove the link and close the pty after that long
                        (the reader sees a hang-up), then exit 0
  --return-after SECONDS
                        with --hangup-after: instead of exiting, come back
                        that long after each hang-up as a new pty (a new
                        "ready" line), with the link pointed to it; each
                        return hangs up again after --hangup-after, so the
                        device is present for --hangup-after seconds out of
                        every --hangup-after + --return-after
  --cycles N            with --return-after: hang up and return N times, then
                        stay (default: until stopped)
  --fd N                speak over the inherited descriptor N (a connected
                        socket, say) instead of a pty: "ready fd N" is
                        printed; the simulator ends (exit 0) when the other
                        end closes it, or closes it itself after
                        --hangup-after; no --link, no --return-after
  --link PATH           create a symlink PATH -> slave device (missing parent
                        directories are created with mode 0700; an existing
                        symlink is replaced, anything else is refused); it is
                        removed on exit
  -h, --help            show this help and exit

SECONDS may have decimals (e.g. 0.5).  Values follow the clock from the start,
absent or not: with --hold equal to --hangup-after + --return-after each
appearance sends the next value.  Pairs that nobody has read for about a
second are dropped, so a late reader gets fresh values.  The simulator runs
until SIGINT, SIGTERM or SIGHUP (exit 0) or until a --hangup-after with no
return to follow.

Exit status: 0 normal end, 1 runtime error, 2 bad usage or refused --link.

Examples:
  btthermo-sim --link /tmp/btthermo/COM3 --values 20,25,30 --hold 2
  btthermo-sim --link /tmp/btthermo/COM3 --values 21,22,23 --hold 6.5 \
               --hangup-after 5 --return-after 1.5 --cycles 2
)";

// Thrown for any error that ends the program; usage errors get a --help hint.
struct Failure {
  int code;
  std::string message;
  bool hint = false;
};

[[noreturn]] void usage_error(std::string message) {
  throw Failure{kExitUsage, std::move(message), true};
}

[[noreturn]] void sys_error(const std::string& what, int err = errno) {
  throw Failure{kExitFailure, what + ": " + std::strerror(err)};
}

// ---------------------------------------------------------------------------
// Configuration

enum class Mode { kValues, kSilent, kStray, kFlood };
enum class Order { kZeroFirst, kValueFirst, kAlternate };

struct Step {
  std::uint8_t value;
  Nanos hold;
};

struct Config {
  Mode mode = Mode::kValues;
  std::vector<Step> steps;  // never empty
  Order order = Order::kZeroFirst;
  Nanos interval = std::chrono::milliseconds(250);
  std::optional<Nanos> hangup_after;
  std::optional<Nanos> return_after;  // only with hangup_after
  std::optional<long long> cycles;    // returns; none: without end
  std::string link;
  int fd = -1;        // --fd: the inherited descriptor; -1: a pty
  bool loop = false;  // start the values over after the last one
};

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

std::optional<long long> parse_int(std::string_view text) {
  long long v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::optional<std::uint8_t> parse_value(std::string_view text) {
  auto v = parse_int(text);
  if (!v || *v < 0 || *v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// Seconds with optional decimals, 0 .. one year.
std::optional<Nanos> parse_seconds(std::string_view text, bool allow_zero) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(v) || v < 0 ||
      v > 365.0 * 24 * 3600 || (v == 0 && !allow_zero))
    return std::nullopt;
  auto ns = Nanos(std::llround(v * 1e9));
  if (ns.count() == 0 && !allow_zero) return std::nullopt;
  return ns;
}

std::vector<Step> parse_value_list(std::string_view text, Nanos hold) {
  std::vector<Step> steps;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view item =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    auto v = parse_value(item);
    if (!v)
      usage_error("--values: bad value " + quoted(item) +
                  " (expected whole numbers 0..255 separated by commas)");
    steps.push_back({*v, hold});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return steps;
}

std::vector<Step> load_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) usage_error("--script: cannot open " + quoted(path) + ": " + std::strerror(errno));
  std::vector<Step> steps;
  std::string line;
  for (int lineno = 1; std::getline(in, line); ++lineno) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string value_text, seconds_text, extra;
    if (!(fields >> value_text)) continue;  // blank or comment-only line
    auto where = "--script " + path + " line " + std::to_string(lineno) + ": ";
    if (!(fields >> seconds_text) || (fields >> extra))
      usage_error(where + "expected \"VALUE SECONDS\"");
    auto v = parse_value(value_text);
    if (!v) usage_error(where + "bad value " + quoted(value_text) + " (expected 0..255)");
    auto s = parse_seconds(seconds_text, false);
    if (!s) usage_error(where + "bad duration " + quoted(seconds_text) + " (expected seconds > 0)");
    steps.push_back({*v, *s});
  }
  if (in.bad()) usage_error("--script: error reading " + quoted(path));
  if (steps.empty())
    usage_error("--script: " + quoted(path) + " contains no \"VALUE SECONDS\" lines");
  return steps;
}

Config parse_args(int argc, char** argv) {
  std::optional<std::string> values, script, order, interval, hold, hangup, link, return_after,
      cycles, fd;
  bool silent = false, stray = false, flood = false, loop = false;

  struct ValueOpt {
    std::string_view name;
    std::optional<std::string>* dest;
  };
  struct FlagOpt {
    std::string_view name;
    bool* dest;
  };
  const ValueOpt value_opts[] = {
      {"--values", &values}, {"--script", &script},
      {"--order", &order},   {"--interval", &interval},
      {"--hold", &hold},     {"--hangup-after", &hangup},
      {"--link", &link},     {"--return-after", &return_after},
      {"--cycles", &cycles}, {"--fd", &fd},
  };
  const FlagOpt flag_opts[] = {
      {"--silent", &silent}, {"--stray", &stray}, {"--flood", &flood}, {"--loop", &loop}};

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fflush(stdout);
      std::exit(0);
    }
    if (!arg.starts_with("--")) usage_error("unexpected argument " + quoted(arg));
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (auto eq = arg.find('='); eq != arg.npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    auto vo = std::find_if(std::begin(value_opts), std::end(value_opts),
                           [&](const ValueOpt& o) { return o.name == name; });
    auto fo = std::find_if(std::begin(flag_opts), std::end(flag_opts),
                           [&](const FlagOpt& o) { return o.name == name; });
    if (vo != std::end(value_opts)) {
      if (vo->dest->has_value()) usage_error(std::string(name) + " given more than once");
      if (inline_value) {
        *vo->dest = std::string(*inline_value);
      } else if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) {
        *vo->dest = std::string(argv[++i]);
      } else {
        usage_error(std::string(name) + " needs a value");
      }
    } else if (fo != std::end(flag_opts)) {
      if (inline_value) usage_error(std::string(name) + " takes no value");
      if (*fo->dest) usage_error(std::string(name) + " given more than once");
      *fo->dest = true;
    } else {
      usage_error("unknown option " + quoted(name));
    }
  }

  Config cfg;

  // Modes: --values/--script choose the data; --silent/--stray/--flood the way
  // it is sent.  Only --stray and --flood may be combined with a data source.
  std::vector<std::string> modes;
  if (values) modes.push_back("--values");
  if (script) modes.push_back("--script");
  if (silent) modes.push_back("--silent");
  if (stray) modes.push_back("--stray");
  if (flood) modes.push_back("--flood");
  const bool combinable = modes.size() == 2 && (values || script) && (stray || flood);
  if (modes.size() > 1 && !combinable) {
    std::string list;
    for (const auto& m : modes) list += (list.empty() ? "" : " and ") + m;
    usage_error("modes " + list + " cannot be combined; choose one mode");
  }
  if (hold && script)
    usage_error("--hold cannot be used with --script (the script gives durations)");

  Nanos hold_time = std::chrono::seconds(3);
  if (hold) {
    auto h = parse_seconds(*hold, false);
    if (!h) usage_error("--hold: bad duration " + quoted(*hold) + " (expected seconds > 0)");
    hold_time = *h;
  }
  if (script)
    cfg.steps = load_script(*script);
  else if (values)
    cfg.steps = parse_value_list(*values, hold_time);
  else
    cfg.steps = {{23, hold_time}};

  cfg.loop = loop;
  cfg.mode = silent ? Mode::kSilent : stray ? Mode::kStray : flood ? Mode::kFlood : Mode::kValues;

  if (order) {
    if (*order == "zero-first")
      cfg.order = Order::kZeroFirst;
    else if (*order == "value-first")
      cfg.order = Order::kValueFirst;
    else if (*order == "alternate")
      cfg.order = Order::kAlternate;
    else
      usage_error("--order: unknown order " + quoted(*order) +
                  " (expected zero-first, value-first or alternate)");
  }
  if (interval) {
    auto ms = parse_int(*interval);
    if (!ms || *ms < 1 || *ms > 60000)
      usage_error("--interval: bad value " + quoted(*interval) +
                  " (expected milliseconds 1..60000)");
    cfg.interval = std::chrono::milliseconds(*ms);
  }
  if (hangup) {
    cfg.hangup_after = parse_seconds(*hangup, true);
    if (!cfg.hangup_after)
      usage_error("--hangup-after: bad duration " + quoted(*hangup) + " (expected seconds >= 0)");
  }
  if (return_after) {
    if (!hangup) usage_error("--return-after needs --hangup-after");
    cfg.return_after = parse_seconds(*return_after, false);
    if (!cfg.return_after)
      usage_error("--return-after: bad duration " + quoted(*return_after) +
                  " (expected seconds > 0)");
  }
  if (cycles) {
    if (!return_after) usage_error("--cycles needs --return-after");
    cfg.cycles = parse_int(*cycles);
    if (!cfg.cycles || *cfg.cycles < 1 || *cfg.cycles > 1000000)
      usage_error("--cycles: bad value " + quoted(*cycles) + " (expected 1..1000000)");
  }
  if (link) {
    if (link->empty() || link->back() == '/')
      usage_error("--link: " + quoted(*link) + " is not a file path");
    cfg.link = *link;
  }
  if (fd) {
    auto n = parse_int(*fd);
    if (!n || *n < 0 || *n > INT_MAX) usage_error("--fd: bad descriptor " + quoted(*fd));
    if (link) usage_error("--fd cannot be used with --link");
    if (return_after) usage_error("--fd cannot be used with --return-after");
    if (::fcntl(static_cast<int>(*n), F_GETFD) < 0)
      usage_error("--fd: descriptor " + *fd + " is not open");
    cfg.fd = static_cast<int>(*n);
  }
  return cfg;
}

// ---------------------------------------------------------------------------
// Resources

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void set_flags(int fd, bool nonblock) {
  int fdflags = ::fcntl(fd, F_GETFD);
  if (fdflags < 0 || ::fcntl(fd, F_SETFD, fdflags | FD_CLOEXEC) < 0) sys_error("fcntl");
  if (nonblock) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) sys_error("fcntl");
  }
}

struct Pty {
  Fd master;
  Fd keeper;  // our own descriptor on the slave side, see the notes at the top
  std::string slave_path;
};

void open_pty(Pty& pty) {
  int flags = O_RDWR | O_NOCTTY;
#ifdef O_CLOEXEC
  flags |= O_CLOEXEC;
#endif
  Fd master(::posix_openpt(flags));
  if (master.get() < 0) sys_error("posix_openpt");
  set_flags(master.get(), true);
  if (::grantpt(master.get()) < 0) sys_error("grantpt");
  if (::unlockpt(master.get()) < 0) sys_error("unlockpt");
  const char* name = ::ptsname(master.get());
  if (!name) sys_error("ptsname");
  pty.slave_path = name;

  // Raw mode before anyone can open the slave: bytes pass untranslated and
  // nothing is echoed back.
  termios tio{};
  if (::tcgetattr(master.get(), &tio) < 0) sys_error("tcgetattr");
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(master.get(), TCSANOW, &tio) < 0) sys_error("tcsetattr");

  pty.keeper = Fd(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK));
  if (pty.keeper.get() < 0) sys_error("open " + pty.slave_path);
  set_flags(pty.keeper.get(), true);
  pty.master = std::move(master);
}

// Symlink to the slave device, removed again on destruction.
class Link {
 public:
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() { remove(); }

  void create(const std::string& path, const std::string& target) {
    make_parents(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode))
        throw Failure{kExitUsage, "--link: refusing to replace " + quoted(path) +
                                      ": it exists and is not a symbolic link"};
      // Replace atomically: new link under a temporary name, then rename.
      std::string tmp = path + ".tmp-" + std::to_string(::getpid());
      ::unlink(tmp.c_str());
      if (::symlink(target.c_str(), tmp.c_str()) < 0) sys_error("--link: symlink " + tmp);
      if (::rename(tmp.c_str(), path.c_str()) < 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        sys_error("--link: rename to " + path, err);
      }
    } else if (errno == ENOENT) {
      if (::symlink(target.c_str(), path.c_str()) < 0) sys_error("--link: symlink " + path);
    } else {
      sys_error("--link: " + path);
    }
    path_ = path;
    target_ = target;
  }

  // Remove the link, unless somebody else has replaced it meanwhile.
  void remove() {
    if (path_.empty()) return;
    std::string current(target_.size() + 2, '\0');
    ssize_t n = ::readlink(path_.c_str(), current.data(), current.size());
    if (n >= 0 && static_cast<std::size_t>(n) == target_.size() &&
        current.compare(0, target_.size(), target_) == 0) {
      if (::unlink(path_.c_str()) < 0)
        std::fprintf(stderr, "%s: cannot remove link %s: %s\n", kProg, path_.c_str(),
                     std::strerror(errno));
    } else {
      std::fprintf(stderr, "%s: link %s no longer points to %s; left alone\n", kProg, path_.c_str(),
                   target_.c_str());
    }
    path_.clear();
  }

 private:
  static void make_parents(const std::string& path) {
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
         pos = path.find('/', pos + 1)) {
      std::string dir = path.substr(0, pos);
      if (dir.back() == '/') continue;  // repeated slashes
      if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) < 0) sys_error("--link: " + dir);
        if (!S_ISDIR(st.st_mode))
          throw Failure{kExitUsage, "--link: " + quoted(dir) + " is not a directory"};
        continue;
      }
      sys_error("--link: cannot create directory " + dir);
    }
  }

  std::string path_;
  std::string target_;
};

// ---------------------------------------------------------------------------
// Signals: the handler only records the signal and wakes poll() via a pipe.

volatile std::sig_atomic_t g_signal = 0;
int g_wake_fd = -1;
int g_wake_fd_read = -1;  // the other end, read by the main loop

extern "C" void on_signal(int sig) {
  int saved = errno;
  g_signal = sig;
  if (g_wake_fd >= 0) {
    char c = 0;
    if (::write(g_wake_fd, &c, 1) < 0) {
    }
  }
  errno = saved;
}

void install_signals(Fd& wake_read, Fd& wake_write) {
  int p[2];
  if (::pipe(p) < 0) sys_error("pipe");
  wake_read = Fd(p[0]);
  wake_write = Fd(p[1]);
  set_flags(p[0], true);
  set_flags(p[1], true);
  g_wake_fd = p[1];

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (::sigaction(sig, &sa, nullptr) < 0) sys_error("sigaction");
  std::signal(SIGPIPE, SIG_IGN);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

// ---------------------------------------------------------------------------
// Sending

class Sender {
 public:
  Sender(const Config& cfg, int master, int keeper, Clock::time_point start)
      : cfg_(cfg), master_(master), keeper_(keeper), start_(start) {
    const auto per_second = (std::chrono::seconds(1) + cfg.interval - Nanos(1)) / cfg.interval;
    stale_bytes_ = std::max<long long>(4, 2 * per_second);
  }

  bool has_pending() const { return pos_ < out_.size(); }
  bool peer_gone() const { return peer_gone_; }

  // Paced modes: called once per interval.
  void tick(Clock::time_point now) {
    if (has_pending()) {  // the rest of an earlier pair goes first
      write_pending();
      return;
    }
    drop_stale();
    out_.clear();
    pos_ = 0;
    append_pair(value_at(now));
    write_pending();
    if (pos_ == 0) {  // pty full: skip this pair entirely
      out_.clear();
    }
  }

  void send_stray() {
    out_.assign(1, cfg_.steps.front().value);
    pos_ = 0;
    write_pending();
  }

  // Flood: refill with a batch of whole pairs whenever everything went out.
  void flood(Clock::time_point now) {
    if (!has_pending()) {
      out_.clear();
      pos_ = 0;
      const std::uint8_t v = value_at(now);
      for (int i = 0; i < 256; ++i) append_pair(v);
    }
    write_pending();
  }

  // Writes as much of the pending bytes as the pty takes.  Returns true if
  // anything was written.
  bool write_pending() {
    bool progress = false;
    while (has_pending()) {
      ssize_t n = ::write(master_, out_.data() + pos_, out_.size() - pos_);
      if (n > 0) {
        pos_ += static_cast<std::size_t>(n);
        progress = true;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        peer_gone_ = true;  // --fd: the other end closed
        out_.clear();
        pos_ = 0;
        break;
      } else {
        sys_error("write to pty");
      }
    }
    if (!has_pending()) {
      out_.clear();
      pos_ = 0;
    }
    return progress;
  }

 private:
  std::uint8_t value_at(Clock::time_point now) const {
    Nanos elapsed = now - start_;
    if (cfg_.loop) {
      Nanos cycle{0};
      for (const Step& step : cfg_.steps) cycle += step.hold;
      elapsed %= cycle;
    }
    Nanos end{0};
    for (std::size_t i = 0; i + 1 < cfg_.steps.size(); ++i) {
      end += cfg_.steps[i].hold;
      if (elapsed < end) return cfg_.steps[i].value;
    }
    return cfg_.steps.back().value;
  }

  void append_pair(std::uint8_t v) {
    bool zero_first = cfg_.order == Order::kZeroFirst;
    if (cfg_.order == Order::kAlternate) {
      zero_first = !alternate_;
      alternate_ = !alternate_;
    }
    if (zero_first) {
      out_.push_back(0);
      out_.push_back(v);
    } else {
      out_.push_back(v);
      out_.push_back(0);
    }
  }

  // Only called on a pair boundary (nothing pending), so a flush never
  // leaves half a pair behind.
  void drop_stale() {
    int unread = 0;
    if (::ioctl(keeper_, FIONREAD, &unread) == 0 && unread >= stale_bytes_)
      ::tcflush(keeper_, TCIFLUSH);
  }

  const Config& cfg_;
  int master_;
  int keeper_;
  Clock::time_point start_;
  long long stale_bytes_ = 4;
  std::vector<std::uint8_t> out_;
  std::size_t pos_ = 0;
  bool alternate_ = false;
  bool peer_gone_ = false;
};

// Reads and discards whatever the program under test wrote (or echoed).
// False once the other end has closed (end of file on a socket).
bool drain(int fd) {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return false;
    if (n < 0 && errno == ECONNRESET) return false;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EIO)
      sys_error("read from pty");
    return true;
  }
}

// Sends to one pty until a signal arrives (returns false) or until
// hangup_at, if given (returns true).
bool serve(const Config& cfg, const Pty& pty, Clock::time_point start,
           std::optional<Clock::time_point> hangup_at) {
  const bool paced = cfg.mode == Mode::kValues;
  const bool flood = cfg.mode == Mode::kFlood;
  Sender sender(cfg, pty.master.get(), pty.keeper.get(), start);
  auto next_tick = Clock::now();
  // Until quiet_until the master is left out of poll(): used after POLLOUT
  // was reported but nothing could be written, or after an unexpected hang-up.
  auto quiet_until = next_tick;
  const auto quiet_period = std::chrono::milliseconds(10);

  if (cfg.mode == Mode::kStray) sender.send_stray();

  while (g_signal == 0) {
    auto now = Clock::now();
    if (hangup_at && now >= *hangup_at) return true;
    const bool quiet = now < quiet_until;

    if (paced && now >= next_tick) {
      sender.tick(now);
      next_tick += cfg.interval;
      if (next_tick <= now) next_tick = now + cfg.interval;  // no catch-up bursts
    }
    if (flood && !quiet) sender.flood(now);

    // When to wake up at the latest.
    auto wake = Clock::time_point::max();
    if (paced) wake = std::min(wake, next_tick);
    if (hangup_at) wake = std::min(wake, *hangup_at);
    if (quiet) wake = std::min(wake, quiet_until);
    int timeout = -1;
    if (wake != Clock::time_point::max()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
    }

    const bool want_out = (sender.has_pending() || flood);
    pollfd fds[2] = {
        {g_wake_fd_read, POLLIN, 0},
        {quiet ? -1 : pty.master.get(), static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0},
    };
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      sys_error("poll");
    }
    if (fds[0].revents & POLLIN) drain(g_wake_fd_read);
    const short rev = fds[1].revents;
    if (rev & POLLNVAL) throw Failure{kExitFailure, "poll: pty master became invalid"};
    bool open = true;
    if (rev & (POLLIN | POLLHUP | POLLERR)) open = drain(pty.master.get());
    // A socket's other end closed: nobody will read again.
    if (cfg.fd >= 0 && (!open || sender.peer_gone() || (rev & (POLLHUP | POLLERR)))) return true;
    if (rev & (POLLHUP | POLLERR)) {
      quiet_until = Clock::now() + quiet_period;
    } else if ((rev & POLLOUT) && !sender.write_pending() && sender.has_pending()) {
      quiet_until = Clock::now() + quiet_period;  // writable, yet nothing went: back off
    }
  }
  return false;
}

// Waits until `until` or a signal; false on a signal.
bool stay_away(Clock::time_point until) {
  while (g_signal == 0) {
    const auto now = Clock::now();
    if (now >= until) return true;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd wake{g_wake_fd_read, POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX))) < 0) {
      if (errno == EINTR) continue;
      sys_error("poll");
    }
    if (wake.revents & POLLIN) drain(g_wake_fd_read);
  }
  return false;
}

void say(const char* what, const std::string& slave) {
  std::printf("%s %s\n", what, slave.c_str());
  std::fflush(stdout);
}

int run(const Config& cfg) {
  Fd wake_read, wake_write;
  install_signals(wake_read, wake_write);
  struct WakeGuard {  // stop the handler from using the pipe once it is closed
    ~WakeGuard() { g_wake_fd = -1; }
  } wake_guard;
  g_wake_fd_read = wake_read.get();

  const auto start = Clock::now();
  if (cfg.fd >= 0) {
    // One appearance over the inherited descriptor, with no pty behind it.
    Pty socket;
    socket.master = Fd(cfg.fd);
    set_flags(socket.master.get(), true);
    socket.slave_path = "fd " + std::to_string(cfg.fd);
    say("ready", socket.slave_path);
    std::optional<Clock::time_point> hangup_at;
    if (cfg.hangup_after) hangup_at = start + *cfg.hangup_after;
    if (serve(cfg, socket, start, hangup_at)) {
      ::shutdown(socket.master.get(), SHUT_RDWR);
      socket.master.reset();
      say("gone", socket.slave_path);
      return 0;
    }
    std::fprintf(stderr, "%s: %s received, exiting\n", kProg,
                 signal_name(static_cast<int>(g_signal)));
    return 0;
  }
  // Appearance k starts at start + k * period and lasts hangup_after.
  const Nanos period = cfg.hangup_after.value_or(Nanos(0)) + cfg.return_after.value_or(Nanos(0));
  for (long long appearance = 0;; ++appearance) {
    const auto appeared = start + appearance * period;
    // The last appearance stays: after the last return, or when the
    // device never hangs up at all.
    std::optional<Clock::time_point> hangup_at;
    if (cfg.hangup_after && !(cfg.return_after && cfg.cycles && appearance == *cfg.cycles))
      hangup_at = appeared + *cfg.hangup_after;

    Pty pty;
    open_pty(pty);
    Link link;
    if (!cfg.link.empty()) link.create(cfg.link, pty.slave_path);
    say("ready", pty.slave_path);

    if (!serve(cfg, pty, start, hangup_at)) break;

    // The device vanishes: first its path, then the device itself.
    link.remove();
    pty.keeper.reset();
    pty.master.reset();
    say("gone", pty.slave_path);
    std::fprintf(stderr, "%s: hung up after %.3f s\n", kProg,
                 std::chrono::duration<double>(*cfg.hangup_after).count());
    if (!cfg.return_after) return 0;
    if (!stay_away(appeared + period)) break;
  }
  std::fprintf(stderr, "%s: %s received, exiting\n", kProg,
               signal_name(static_cast<int>(g_signal)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Config cfg = parse_args(argc, argv);
    return run(cfg);
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s: %s%s\n", kProg, f.message.c_str(),
                 f.hint ? " (try 'btthermo-sim --help')" : "");
    return f.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProg, e.what());
    return kExitFailure;
  }
}
