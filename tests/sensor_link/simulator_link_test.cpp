// The link against the sensor simulator program, as the demo runs it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_serial.h"
#include "sensor_link/port_connection.h"
#include "sim_fixture.h"

namespace btthermo::testing {
namespace {

// btthermo-sim running with the given arguments until the object goes.
class TSimulator {
 public:
  explicit TSimulator(std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>(BTTHERMO_SIM_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // Wait (bounded) for its "ready <device>" line.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    ready_ = line.rfind("ready /dev/", 0) == 0;
  }
  ~TSimulator() {
    if (pid_ <= 0) return;  // never started, or already ended
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  bool Ready() const { return ready_; }
  // Waits (at most 5 s) for it to end by itself; true when it exited with
  // status 0.
  bool EndsCleanly() {
    if (pid_ <= 0) return false;
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // nothing left to stop
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      usleep(10000);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class SimulatorLinkTest : public ::testing::Test {
 protected:
  std::string PortPath() const { return ports_.ConfigHome() + "/btthermo/ports/COM3"; }
  void Pick() { PickAndSettle(link_, 2, dcb_); }  // COM3
  void Tick() { link_.Timer1Timer(); }
  void TearDown() override { link_.FormClose(); }

  TPortsFolder ports_;
  TPortLink link_{SystemSerialService()};
  TCaptionRecorder value_{"?"};
  TCaptionRecorder status_;
  const TLinkRecorder events_{link_, status_, &value_};
  DCB dcb_{};
};

TEST_F(SimulatorLinkTest, AFloodReadsTheSameValueWhereverTheReadStarts) {
  // Pairs arrive faster than the ticks take them, and the purge can cut a
  // pair in two: the next read then starts with its second byte.  Either
  // order reads the same value.
  for (const char* order : {"zero-first", "value-first", "alternate"}) {
    TSimulator sim({"--link", PortPath(), "--flood", "--values", "23", "--order", order});
    ASSERT_TRUE(sim.Ready()) << order;
    Pick();
    ASSERT_TRUE(link_.PortReady) << status_.caption;
    value_.history.clear();
    for (int i = 0; i < 50; ++i) Tick();
    // Every value read is the sensor's.  A tick may now and then find no
    // whole pair (the simulator was not scheduled within the read's 10 ms,
    // as under a sanitizer on a busy machine): it shows nothing, and the
    // flood feeds nearly every other.
    EXPECT_EQ(value_.history, std::vector<std::string>(value_.history.size(), "23")) << order;
    EXPECT_GE(value_.history.size(), 40u) << order;
  }
}

TEST_F(SimulatorLinkTest, ValuesFollowTheSensorUntilItHangsUp) {
  TSimulator sim({"--link", PortPath(), "--values", "23,25", "--hold", "0.6", "--interval", "20",
                  "--hangup-after", "1.5"});
  ASSERT_TRUE(sim.Ready());
  Pick();
  ASSERT_TRUE(link_.PortReady) << status_.caption;
  // Tick faster than once a second; the read waits at most its bound.
  for (int i = 0; i < 200 && link_.PortReady; ++i) {
    Tick();
    usleep(20000);
  }
  ASSERT_TRUE(sim.EndsCleanly());
  EXPECT_FALSE(link_.PortReady);
  EXPECT_EQ(status_.caption, SystemSerialService().SystemErrorText(EIO));
  // Every value shown was one the sensor sent, 23 before 25.
  ASSERT_FALSE(value_.history.empty());
  EXPECT_EQ(value_.history.front(), "23");
  EXPECT_EQ(value_.history.back(), "25");
  EXPECT_TRUE(std::is_sorted(value_.history.begin(), value_.history.end()));
}

}  // namespace
}  // namespace btthermo::testing
