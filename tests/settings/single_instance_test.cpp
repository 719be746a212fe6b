// One running copy: what a start does, the claim's names, and the claim
// itself (the lock and the local socket) in a private temporary folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "settings/single_instance.h"

namespace btthermo::settings {
namespace {

namespace fs = std::filesystem;

TEST(StartAction, RunsAloneHandsOverOrEnds) {
  struct TCase {
    bool anotherRuns;
    bool minimized;
    TStartAction action;
  };
  const TCase cases[] = {
      {false, false, TStartAction::kRun},
      {false, true, TStartAction::kRun},
      {true, false, TStartAction::kShowRunning},
      {true, true, TStartAction::kEnd},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(StartAction(c.anotherRuns, c.minimized), c.action)
        << "another runs " << c.anotherRuns << ", minimized " << c.minimized;
  }
}

// Sets an environment variable (nothing: unsets it) until destroyed.
class TEnvironment {
 public:
  TEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~TEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InstanceName, OnePerDisplayWithoutItsScreen) {
  struct TCase {
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    std::string name;
  };
  const TCase cases[] = {
      {":0", std::nullopt, "instance-_0"},
      {":0.0", std::nullopt, "instance-_0"},
      {":12.1", "wayland-0", "instance-_12"},
      {"localhost:10.0", std::nullopt, "instance-localhost_10"},
      {"host.example:1", std::nullopt, "instance-host_example_1"},
      {std::nullopt, "wayland-1", "instance-wayland-1"},
      {"", "wayland/0", "instance-wayland_0"},
      {std::nullopt, std::nullopt, "instance"},
  };
  for (const TCase& c : cases) {
    TEnvironment display("DISPLAY", c.display);
    TEnvironment wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(InstanceName(), c.name) << c.display.value_or("(unset)");
  }
}

TEST(InstanceFolder, RuntimeFolderElsePrivateTemporaryOne) {
  const std::string fallback = "/tmp/btthermo-" + std::to_string(::getuid());
  struct TCase {
    std::optional<std::string> runtime;
    std::string folder;
  };
  const TCase cases[] = {
      {"/run/user/1000", "/run/user/1000/btthermo"},
      {std::nullopt, fallback},
      {"", fallback},
      {"run/user/1000", fallback},  // not an absolute path
  };
  for (const TCase& c : cases) {
    TEnvironment runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(InstanceFolder(), c.folder) << c.runtime.value_or("(unset)");
  }
}

// A temporary folder that holds the claims' folder, removed afterwards.
class InstanceClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/btthermo-claim-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = (root_ / "btthermo").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  static unsigned Mode(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }

  fs::path root_;
  std::string folder_;
};

TEST_F(InstanceClaimTest, TheSecondAsksTheFirstToShowItsWindow) {
  TInstanceClaim first(folder_, "instance-_0");
  ASSERT_FALSE(first.Failure()) << *first.Failure();
  EXPECT_FALSE(first.AnotherRuns());
  ASSERT_GE(first.RequestHandle(), 0);
  EXPECT_EQ(first.TakeShowRequests(), 0);
  // Private to the user: the folder, the lock and the socket.
  EXPECT_EQ(Mode(folder_), 0700u);
  EXPECT_EQ(Mode(folder_ + "/instance-_0.lock"), 0600u);
  EXPECT_EQ(Mode(folder_ + "/instance-_0") & 077, 0u);

  {
    const TInstanceClaim second(folder_, "instance-_0");
    EXPECT_TRUE(second.AnotherRuns());
    EXPECT_FALSE(second.Failure());
    EXPECT_LT(second.RequestHandle(), 0);
    EXPECT_FALSE(second.AskToShow());
    EXPECT_FALSE(second.AskToShow());
  }
  EXPECT_EQ(first.TakeShowRequests(), 2);
  EXPECT_EQ(first.TakeShowRequests(), 0);

  // Another display's claim is a claim of its own.
  const TInstanceClaim otherDisplay(folder_, "instance-_1");
  EXPECT_FALSE(otherDisplay.AnotherRuns());
  EXPECT_FALSE(otherDisplay.Failure());
}

TEST_F(InstanceClaimTest, EndedCopyLeavesTheClaimFree) {
  {
    const TInstanceClaim first(folder_, "instance");
    ASSERT_FALSE(first.AnotherRuns());
  }
  EXPECT_FALSE(fs::exists(folder_ + "/instance"));  // its socket went with it
  TInstanceClaim next(folder_, "instance");
  EXPECT_FALSE(next.AnotherRuns());
  EXPECT_FALSE(next.Failure());
  const TInstanceClaim second(folder_, "instance");
  ASSERT_TRUE(second.AnotherRuns());
  EXPECT_FALSE(second.AskToShow());
  EXPECT_EQ(next.TakeShowRequests(), 1);
}

// What a killed copy leaves: the lock file, unlocked, and its socket,
// bound but with nobody listening.
TEST_F(InstanceClaimTest, KilledCopysSocketIsReplaced) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  const std::string socketPath = folder_ + "/instance-_0";
  const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(dead, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(dead);
  ASSERT_TRUE(fs::is_socket(socketPath));
  {
    std::FILE* lock = std::fopen((socketPath + ".lock").c_str(), "w");
    std::fclose(lock);
  }

  TInstanceClaim next(folder_, "instance-_0");
  EXPECT_FALSE(next.AnotherRuns());
  ASSERT_FALSE(next.Failure()) << *next.Failure();
  const TInstanceClaim second(folder_, "instance-_0");
  ASSERT_TRUE(second.AnotherRuns());
  EXPECT_FALSE(second.AskToShow());
  EXPECT_EQ(next.TakeShowRequests(), 1);
}

TEST_F(InstanceClaimTest, OpenFolderOfTheUsersIsClosedToOthers) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  const TInstanceClaim claim(folder_, "instance");
  EXPECT_FALSE(claim.Failure());
  EXPECT_EQ(Mode(folder_), 0700u);
}

TEST_F(InstanceClaimTest, FolderThatIsNotTheUsersIsRefused) {
  // A link planted where the folder goes: not followed.
  fs::create_directory(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", folder_);
  const TInstanceClaim linked(folder_, "instance");
  EXPECT_TRUE(linked.Failure());
  EXPECT_FALSE(linked.AnotherRuns());
  EXPECT_LT(linked.RequestHandle(), 0);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere/instance.lock"));
  fs::remove(folder_);

  // Another user's folder (only root can make one to try it on).
  if (::getuid() != 0) GTEST_SKIP() << "another user's folder needs root to be made";
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
  const TInstanceClaim foreign(folder_, "instance");
  ASSERT_TRUE(foreign.Failure());
  EXPECT_NE(foreign.Failure()->find("another user"), std::string::npos) << *foreign.Failure();
  EXPECT_FALSE(foreign.AnotherRuns());
  EXPECT_FALSE(fs::exists(folder_ + "/instance.lock"));
}

TEST_F(InstanceClaimTest, PathTooLongForASocketRunsAlone) {
  const TInstanceClaim claim(folder_ + "/" + std::string(120, 'x'), "instance");
  EXPECT_TRUE(claim.Failure());
  EXPECT_FALSE(claim.AnotherRuns());
  EXPECT_LT(claim.RequestHandle(), 0);
}

TEST_F(InstanceClaimTest, NobodyToAskIsAnError) {
  // The lock held but no socket: a copy that never answers.
  TInstanceClaim first(folder_, "instance");
  ASSERT_FALSE(first.AnotherRuns());
  fs::remove(folder_ + "/instance");
  const TInstanceClaim second(folder_, "instance");
  ASSERT_TRUE(second.AnotherRuns());
  EXPECT_TRUE(second.AskToShow());
  EXPECT_EQ(first.TakeShowRequests(), 0);
}

TEST_F(InstanceClaimTest, HandOverAsksOnlyWhatTheStartSays) {
  TInstanceClaim first(folder_, "instance");
  btthermo::TError failure;
  EXPECT_EQ(HandOver(first, false, failure), std::nullopt);  // alone: runs
  EXPECT_EQ(HandOver(first, true, failure), std::nullopt);
  EXPECT_FALSE(failure);
  EXPECT_EQ(first.TakeShowRequests(), 0);

  TInstanceClaim later(folder_, "instance");
  EXPECT_EQ(HandOver(later, false, failure), 0);
  EXPECT_FALSE(failure);
  EXPECT_EQ(first.TakeShowRequests(), 1);
  EXPECT_EQ(HandOver(later, true, failure), 0);  // --minimized: not asked
  EXPECT_FALSE(failure);
  EXPECT_EQ(first.TakeShowRequests(), 0);

  // The running copy out of reach (its socket gone).
  fs::remove(folder_ + "/instance");
  EXPECT_EQ(HandOver(later, false, failure), 1);
  EXPECT_TRUE(failure);
  failure.reset();
  EXPECT_EQ(HandOver(later, true, failure), 0);
  EXPECT_FALSE(failure);
}

// A start that comes while the running copy ends (its socket already gone,
// its lock not yet): the copy does not answer, and once its claim is gone
// the start runs in its place, holding the claim and answering in turn.
TEST_F(InstanceClaimTest, AStartWhileTheRunningCopyEndsRunsInItsPlace) {
  std::optional<TInstanceClaim> ending(std::in_place, folder_, "instance");
  TInstanceClaim later(folder_, "instance");
  ASSERT_TRUE(later.AnotherRuns());
  fs::remove(folder_ + "/instance");  // what the ending copy's close does first
  ending.reset();                     // and then its lock goes with it
  btthermo::TError failure;
  EXPECT_EQ(HandOver(later, false, failure), std::nullopt);
  EXPECT_FALSE(failure);
  EXPECT_FALSE(later.AnotherRuns());
  EXPECT_GE(later.RequestHandle(), 0);

  TInstanceClaim next(folder_, "instance");
  EXPECT_TRUE(next.AnotherRuns());
  EXPECT_EQ(HandOver(next, false, failure), 0);
  EXPECT_EQ(later.TakeShowRequests(), 1);
}

}  // namespace
}  // namespace btthermo::settings
