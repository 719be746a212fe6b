/*
 * Gives the tests real system objects to work on: a temporary configuration root named in the
 * environment, and a pseudo-terminal pair. A test maps a COM name to the pair's slave path, lets
 * the program open it, writes bytes into the master and waits on the observer handle until they
 * are queued. XDG_CONFIG_HOME belongs to the whole process, so folders alive together must end in
 * reverse order of creation.
 */
#include "sim_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace btthermo::testing {

namespace fs = std::filesystem;

TPortsFolder::TPortsFolder() {
  // mkdtemp writes the real name over the X's, so the pattern must be a mutable string.
  std::string pattern = (fs::temp_directory_path() / "btthermo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  fs::create_directories(root_ + "/btthermo/ports");
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
    hadConfigHome_ = true;
    oldConfigHome_ = old;
  }
  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
}

TPortsFolder::~TPortsFolder() {
  if (hadConfigHome_)
    setenv("XDG_CONFIG_HOME", oldConfigHome_.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void TPortsFolder::Map(const std::string& name, const std::string& target) const {
  const fs::path link = fs::path(root_) / "btthermo/ports" / name;
  std::error_code ignored;
  // create_symlink fails on a name already taken; removing it first lets a test map the same name
  // again.
  fs::remove(link, ignored);
  fs::create_symlink(target, link);
}

TSensorPty::TSensorPty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  slave_ = ptsname(master_);
  // The sensor's side passes bytes untouched and echoes nothing back.
  termios t{};
  tcgetattr(master_, &t);
  cfmakeraw(&t);
  tcsetattr(master_, TCSANOW, &t);
  // A second, unlocked handle on the port side, only to look at its input
  // queue (the lock the program takes is advisory and does not stop it).
  observer_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (observer_ < 0) throw std::runtime_error("pty slave");
}

TSensorPty::~TSensorPty() {
  HangUp();
  close(observer_);
}

void TSensorPty::Send(const std::vector<std::uint8_t>& bytes) const {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("pty write");
}

bool TSensorPty::WaitQueued(int bytes) const {
  // Up to 400 looks 5 ms apart, about two seconds. FIONREAD counts unread bytes without taking
  // them.
  for (int i = 0; i < 400; ++i) {
    int queued = 0;
    if (ioctl(observer_, FIONREAD, &queued) == 0 && queued >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void TSensorPty::HangUp() {
  // Resetting to -1 makes a second call, such as the destructor's, do nothing.
  if (master_ >= 0) close(master_);
  master_ = -1;
}

int OpenDescriptorCount() {
  int count = 0;
  // The count includes the descriptor the iterator itself holds on the folder, so compare two
  // counts.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace btthermo::testing
