// The ports listed after COM10: the shared choice and order of the names,
// the selector's entries, and on Linux where the names come from (a real
// ports folder in a temporary directory, and Bluetooth assignments).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sensor_link/bluetooth.h"
#include "sensor_link/port_list.h"
#include "sensor_link/serial_port_posix.h"

namespace btthermo::testing {
namespace {

namespace fs = std::filesystem;
using TNames = std::vector<std::string>;

TEST(PortsAboveListed, KeepsComNamesAboveTenOnceInTheirNumbersOrder) {
  const struct {
    const char* what;
    TNames names;
    TNames above;
  } cases[] = {
      {"none", {}, {}},
      {"the listed ones only", {"COM1", "COM3", "COM10"}, {}},
      {"by number, not by text",
       {"COM100", "COM12", "COM40", "COM11"},
       {"COM11", "COM12", "COM40", "COM100"}},
      {"each once, any case", {"COM12", "com12", " COM12 ", "COM15"}, {"COM12", "COM15"}},
      {"no port names", {"COM0", "COM256", "COM012", "xyz", "", "COM1x"}, {}},
      {"the highest", {"COM255", "COM11"}, {"COM11", "COM255"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PortsAboveListed(c.names), c.above) << c.what;
}

TEST(WithPortsAboveListed, ReplacesWhatFollowsCom10) {
  const TNames design = {"COM1", "COM2", "COM3", "COM4", "COM5",
                         "COM6", "COM7", "COM8", "COM9", "COM10"};
  TNames withTwo = design;
  withTwo.insert(withTwo.end(), {"COM12", "COM15"});
  TNames withOne = design;
  withOne.push_back("COM40");
  const struct {
    const char* what;
    TNames entries;
    TNames above;
    TNames result;
  } cases[] = {
      {"the design's list gains them", design, {"COM12", "COM15"}, withTwo},
      {"nothing to add", design, {}, design},
      {"the ones before go", withTwo, {"COM40"}, withOne},
      {"all go", withTwo, {}, design},
      {"the same again", withTwo, {"COM12", "COM15"}, withTwo},
      {"no COM10: unchanged", {"COM1", "COM2"}, {"COM12"}, {"COM1", "COM2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithPortsAboveListed(c.entries, c.above), c.result) << c.what;
  }
}

class PortFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/btthermo-port-list-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ports_ = root_ + "/btthermo/ports/";
  }
  void TearDown() override { fs::remove_all(root_); }

  void Entry(const std::string& name) {
    fs::create_directories(ports_);
    std::ofstream(ports_ + name) << "";
  }

  std::string root_;
  std::string ports_;
};

// The folder's entries named exactly as ResolvePortDevice looks them up, and
// the assigned names; nothing is opened (the entries here are plain files,
// and dangling links count as well: a Bluetooth device may not be there yet).
TEST_F(PortFolder, GivesItsPortEntriesAndTheAssignments) {
  Entry("COM12");
  Entry("COM3");
  Entry("com20");  // not the name a port is looked up by
  Entry("COM012");
  Entry("COM300");
  Entry("notes.txt");
  fs::create_symlink("/dev/rfcomm-not-there", ports_ + "COM40");
  fs::create_directories(ports_ + "COM41");  // a folder is an entry too
  const bluetooth::TAssignments assigned =
      bluetooth::ParseAssignments("COM15=98:D3:31:F5:12:34;COM12=00:11:22:33:44:55");

  TNames names = PortNamesOf(root_, assigned);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (TNames{"COM12", "COM12", "COM15", "COM3", "COM40", "COM41"}));
  EXPECT_EQ(PortsAboveListed(PortNamesOf(root_, assigned)),
            (TNames{"COM12", "COM15", "COM40", "COM41"}));
}

TEST_F(PortFolder, NoFolderGivesTheAssignmentsOnly) {
  const bluetooth::TAssignments assigned = bluetooth::ParseAssignments("COM15=98:D3:31:F5:12:34");
  EXPECT_EQ(PortNamesOf(root_, assigned), (TNames{"COM15"}));
  EXPECT_EQ(PortNamesOf(root_, {}), TNames{});
  EXPECT_EQ(PortNamesOf("", assigned), (TNames{"COM15"}));
}

// The system's list is the user's config folder's ($XDG_CONFIG_HOME).
TEST_F(PortFolder, TheSystemsListIsTheUsersConfigFolders) {
  Entry("COM12");
  const char* before = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = before != nullptr ? before : "";
  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  const TNames above =
      SystemPortsAboveListed(bluetooth::ParseAssignments("COM15=98:D3:31:F5:12:34"));
  if (before != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  EXPECT_EQ(above, (TNames{"COM12", "COM15"}));
}

}  // namespace
}  // namespace btthermo::testing
