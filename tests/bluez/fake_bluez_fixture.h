// The stand-in bluetoothd (fake_bluez.py) on a private system bus, for
// GoogleTest tests: link with btthermo_bluez_fixture, which brings the
// stand-in's and btthermo-sim's paths.  Its control interface is described
// at the top of fake_bluez.py.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Spawn hands this to posix_spawn, so a child sees the variables as they stand when it is started,
// DBUS_SYSTEM_BUS_ADDRESS among them.
extern char** environ;

namespace btthermo::testing {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 15s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the clock, so it gets at least one look even with a bound of
  // zero. The bound does not interrupt a `done` that blocks.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Starts args[0], which must be a full path because posix_spawn does not search PATH. A negative
// `out` leaves the child this process's standard output; `quiet` discards its standard error.
// Gives -1 when the start fails.
inline pid_t Spawn(const std::vector<std::string>& args, int out, bool quiet = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The duplicate on descriptor 1 does not inherit O_CLOEXEC, so a close-on-exec pipe reaches the
  // child as its standard output and under no other number.
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  std::vector<char*> argv;
  // The pointers lead into `args`, which outlives the call; posix_spawn asks for char* but does
  // not write through them.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

inline void StopProcess(pid_t& pid) {
  // The guard keeps kill() from a pid of -1 or 0, which would signal every process it may reach or
  // the whole process group. It also makes a second stop harmless.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Waiting reaps the child, so on return the process has really ended and its bus connections are
  // closed.
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Reads lines from `fd` until one equals `want` (bounded); what was read
// before goes to `seen`.
inline bool ReadUntil(int fd, const std::string& want, std::string& seen) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::string line;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // The short poll brings the loop back to its deadline while the child is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    // End of file means the writer has gone, so the wait ends at once instead of running out the
    // 20 s.
    if (n <= 0) return false;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == want) return true;
    seen += line + "\n";
    line.clear();
  }
  return false;
}

// A private system bus with the stand-in bluetoothd on it, for one test:
// DBUS_SYSTEM_BUS_ADDRESS names it while the fixture lives.
class TFakeBluez {
 public:
  // The steps depend on each other: configuration, bus, its address in the environment, control
  // connection, then the service. An early return leaves fakePid_ at -1 and control_ null, which
  // Running() reports.
  TFakeBluez() {
    char folder[] = "/tmp/btthermo-bluez-XXXXXX";
    folder_ = mkdtemp(folder);
    std::ifstream in(std::string(BTTHERMO_SOURCE_DIR) + "/tests/bluez/system_bus.conf.in");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    for (auto at = conf.find("@FOLDER@"); at != std::string::npos; at = conf.find("@FOLDER@")) {
      // 8 is the length of "@FOLDER@". The search starts over each time and ends because the
      // folder's path does not contain the placeholder.
      conf.replace(at, 8, folder_);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // dbus-daemon reads it.
    std::ofstream(folder_ + "/bus.conf") << conf;

    int address[2];
    if (pipe2(address, O_CLOEXEC) != 0) return;
    // --nofork keeps the daemon under the pid returned here, the one StopProcess later signals;
    // --print-address=1 writes the address into the pipe.
    busPid_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork",
                     "--nopidfile", "--print-address=1"},
                    address[1], true);  // not its complaint about the fd limit
    // This process must give up its write end, or the read below would not see end of file if the
    // daemon quits without an address.
    close(address[1]);
    std::string line;
    char c = 0;
    while (read(address[0], &c, 1) == 1 && c != '\n') line += c;
    close(address[0]);
    if (line.empty()) return;
    // This must precede both sd_bus_open_system and Start(), which find the private bus through
    // this variable.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", line.c_str(), 1);
    if (sd_bus_open_system(&control_) < 0) control_ = nullptr;
    Start();
  }

  ~TFakeBluez() {
    StopService();
    if (control_ != nullptr) sd_bus_flush_close_unref(control_);
    StopProcess(busPid_);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::error_code error;
    // The overload with an error code does not throw on a file system error, which a destructor
    // must not let out.
    std::filesystem::remove_all(folder_, error);
  }

  bool Running() const { return fakePid_ > 0 && control_ != nullptr; }

  // bluetoothd starts, or comes back.
  bool Start() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    // fakePid_ is overwritten, so a service still running must be stopped first or its pid is
    // lost.
    fakePid_ =
        Spawn({"/usr/bin/python3", std::string(BTTHERMO_SOURCE_DIR) + "/tests/bluez/fake_bluez.py",
               "--sim", BTTHERMO_SIM_PATH},
              out[1]);
    close(out[1]);
    std::string seen;
    const bool ready = ReadUntil(out[0], "ready", seen);
    close(out[0]);
    if (!ready) {
      ADD_FAILURE() << "the stand-in bluetoothd did not start: " << seen;
      StopProcess(fakePid_);
    }
    return ready;
  }

  // bluetoothd ends (its sensors with it).
  void StopService() { StopProcess(fakePid_); }

  // A call of the stand-in's control interface; false when it failed.
  bool Control(const char* member, const char* types = nullptr, ...) {
    // The arguments follow sd-bus's rules for `types`: "sas" with kSensor, 2, "--values", "31" is
    // one string, then an array's length and its two strings.
    va_list ap;
    va_start(ap, types);
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(control_, &call, "org.bluez", "/org/btthermo/fake",
                                           "org.btthermo.FakeBluez1", member);
    if (r >= 0 && types != nullptr) r = sd_bus_message_appendv(call, types, ap);
    va_end(ap);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = sd_bus_call(control_, call, 0, &error, &reply);
    // The message is null when the failure came before any reply, for example while the call was
    // being built.
    if (r < 0) ADD_FAILURE() << member << ": " << (error.message ? error.message : "failed");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return r >= 0;
  }

  std::vector<std::string> Calls() {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    std::vector<std::string> calls;
    if (sd_bus_call_method(control_, "org.bluez", "/org/btthermo/fake", "org.btthermo.FakeBluez1",
                           "Calls", &error, &reply, "") >= 0) {
      char** list = nullptr;
      if (sd_bus_message_read_strv(reply, &list) >= 0) {
        for (char** l = list; l != nullptr && *l != nullptr; ++l) {
          // sd_bus_message_read_strv hands over both the array and its strings, so each string is
          // copied and freed, then the array.
          calls.push_back(*l);
          std::free(*l);
        }
        std::free(static_cast<void*>(list));
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return calls;
  }

  // How many calls begin with `prefix`.
  int Count(const std::string& prefix) {
    const auto calls = Calls();
    // Matching at position 0 only keeps "DisconnectProfile …" out of a count of "ConnectProfile",
    // while that bare prefix counts the calls for every device.
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }

  std::string Holder() {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    std::string holder;
    const char* name = nullptr;
    if (sd_bus_call_method(control_, "org.bluez", "/org/btthermo/fake", "org.btthermo.FakeBluez1",
                           "Holder", &error, &reply, "") >= 0 &&
        sd_bus_message_read(reply, "s", &name) >= 0 && name != nullptr) {
      // `name` points into the reply, so it is copied before the reply is released.
      holder = name;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return holder;
  }

 private:
  std::string folder_;
  pid_t busPid_ = -1;
  pid_t fakePid_ = -1;
  sd_bus* control_ = nullptr;
};

}  // namespace btthermo::testing
