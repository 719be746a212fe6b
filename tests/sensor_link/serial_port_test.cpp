// The termios backend of the serial service, on real pseudo-terminals.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/error.h"
#include "sensor_link/serial_port.h"
#include "sensor_link/serial_port_posix.h"
#include "fake_serial.h"
#include "sim_fixture.h"

namespace btthermo::testing {
namespace {

namespace fs = std::filesystem;

// One service serves all the tests here, so a check of GetLastError has to come right after the
// call that failed, before another call can replace the code.
TSerialService& Serial() { return SystemSerialService(); }

// Takes a COM name or a device path. Failure is INVALID_HANDLE_VALUE, not null, and the caller
// closes whatever else it gets.
HANDLE OpenPort(const char* name) {
  return Serial().CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ---- System error text ------------------------------------------------------

TEST(SystemErrorText, IsTheSystemMessageTrimmed) {
  EXPECT_EQ(Serial().SystemErrorText(ENOENT), TrimSystemMessage(std::strerror(ENOENT)));
  EXPECT_FALSE(Serial().SystemErrorText(EBUSY).empty());
  // Linux errno values end at 133 (EHWPOISON) and have gaps, such as 41. An empty text is accepted
  // for any of them, so only texts that exist are checked for a trailing blank, control character
  // or full stop.
  for (DWORD code = 1; code < 134; ++code) {
    const std::string text = Serial().SystemErrorText(code);
    if (text.empty()) continue;
    // The message may be in the user's language: a UTF-8 byte above 127 is negative as a signed
    // char and would fail the comparison without the cast.
    EXPECT_GT(static_cast<unsigned char>(text.back()), 32u) << code;
    EXPECT_NE(text.back(), '.') << code;
  }
}

TEST(SystemErrorText, IsEmptyWhenTheSystemHasNoText) {
  EXPECT_EQ(Serial().SystemErrorText(99999), "");
  // As an int this code is -1, so it also covers a negative number reaching the system's lookup.
  EXPECT_EQ(Serial().SystemErrorText(0xFFFFFFFFu), "");
}

// ---- COM names --------------------------------------------------------------

class PortNames : public ::testing::Test {
 protected:
  // Builds a private config and device tree. The devices are plain files, enough for tests that
  // only resolve names and never open them.
  void SetUp() override {
    // mkdtemp writes the final name over the XXXXXX, so it needs a writable buffer, and the
    // pattern is the folder's real path only after the call.
    std::string pattern = (fs::temp_directory_path() / "btthermo-dev-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/dev");
    fs::create_directories(root_ + "/config/btthermo/ports");
    // A device's number is one below its COM number: COM3 has ttyS2, ttyACM2 and ttyUSB2 to choose
    // from, COM4 has rfcomm3 and ttyS3, COM10 only ttyS9. Number 1 is left out so that COM2 finds
    // nothing.
    for (const char* f :
         {"ttyS0", "ttyS2", "ttyACM2", "ttyUSB2", "rfcomm3", "ttyS3", "ttyS9", "rfcomm0"})
      std::ofstream(root_ + "/dev/" + f).put('\n');
    // COM1 also has ttyS0 and rfcomm0, so a link to ttyS9 shows whether the ports folder really
    // goes first.
    fs::create_symlink(root_ + "/dev/ttyS9", root_ + "/config/btthermo/ports/COM1");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The marker keeps "no device" apart from every path, and lets one table hold both outcomes.
  std::string Resolve(const char* name) const {
    return ResolvePortDevice(name, root_ + "/config", root_ + "/dev").value_or("<none>");
  }
  std::string root_;
};

// For a mapped port the result is the link's own path, not the device behind it. The refused names
// matter as much as the found ones: a name with "../" must not climb out of the ports folder, and
// COM99999999999, too big for a 32-bit int, must not wrap round to some valid port.
TEST_F(PortNames, FollowTheMappingOrder) {
  const std::string dev = root_ + "/dev/";
  const struct {
    const char* name;
    std::string device;
  } cases[] = {
      {"COM1", root_ + "/config/btthermo/ports/COM1"},  // the ports folder wins
      {"COM3", dev + "ttyUSB2"},                        // USB before ACM and classic
      {"COM4", dev + "rfcomm3"},                        // Bluetooth first
      {"COM10", dev + "ttyS9"},
      {"COM2", "<none>"},  // nothing for index 1
      {"COM0", "<none>"},
      {"COM03", "<none>"},  // leading zero: not a port name
      {"COM", "<none>"},
      {"com3", "<none>"},
      {"COM3x", "<none>"},
      {"COM-1", "<none>"},
      {"COM../../etc/passwd", "<none>"},
      {"/dev/ttyS0", "<none>"},
      {"COM99999999999", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.name), c.device) << c.name;
}

// The Bluetooth dialog's question, in the configuration folder the backend
// uses ($XDG_CONFIG_HOME here).
TEST_F(PortNames, PortLeadsToDeviceLooksInTheUsersConfigFolder) {
  const char* before = std::getenv("XDG_CONFIG_HOME");
  // A copy is needed because setenv may invalidate the pointer getenv gave. That pointer is still
  // compared with null later, since an unset variable and an empty one are restored differently.
  const std::string saved = before != nullptr ? before : "";
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1), 0);
  EXPECT_TRUE(PortLeadsToDevice("COM1"));  // its entry in the ports folder
  EXPECT_FALSE(PortLeadsToDevice("COM0"));
  EXPECT_FALSE(PortLeadsToDevice("com1"));
  EXPECT_FALSE(PortLeadsToDevice("COM99999"));
  // Another user's folder, without the entry: COM1 no longer leads there.
  fs::create_directories(root_ + "/other");
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", (root_ + "/other").c_str(), 1), 0);
  // The machine running the test may have a ttyS0 or rfcomm0 of its own, so no fixed answer is
  // possible. The two functions must agree, and the next check makes sure the first folder's entry
  // is not remembered.
  EXPECT_EQ(PortLeadsToDevice("COM1"), ResolvePortDevice("COM1", root_ + "/other").has_value());
  EXPECT_NE(ResolvePortDevice("COM1", root_ + "/other").value_or(""),
            root_ + "/config/btthermo/ports/COM1");
  if (before != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

// A path is the device itself, whatever the ports folder maps; any other
// name is a COM name.
TEST_F(PortNames, APathIsOpenedAsItStands) {
  const std::string dev = root_ + "/dev/";
  const struct {
    const char* name;
    std::string device;
  } cases[] = {
      {"/dev/serial/by-id/usb-FTDI-if00", "/dev/serial/by-id/usb-FTDI-if00"},
      {"/dev/ttyS0", "/dev/ttyS0"},
      {"/nowhere", "/nowhere"},  // the open then fails with ENOENT
      {"COM1", root_ + "/config/btthermo/ports/COM1"},
      {"COM3", dev + "ttyUSB2"},
      {"dev/ttyS0", "<none>"},  // a relative path is no port name
      {"", "<none>"},
  };
  for (const auto& c : cases) {
    // The absolute paths come back whether or not they exist on this machine; finding out is left
    // to the open. COM names still go through the folder and the devices, as COM3 to ttyUSB2
    // shows.
    EXPECT_EQ(PortDevice(c.name, root_ + "/config", root_ + "/dev").value_or("<none>"), c.device)
        << c.name;
  }
}

TEST_F(PortNames, WithoutConfigFolderUseDevicesOnly) {
  // Number 0 has both ttyS0 and rfcomm0, and Bluetooth wins. The COM1 link is still on disk, so
  // ttyS9 must not appear once the config folder is empty.
  EXPECT_EQ(ResolvePortDevice("COM1", "", root_ + "/dev").value_or(""), root_ + "/dev/rfcomm0");
}

// Only an RFCOMM TTY waits for its Bluetooth connection in the open: it is
// opened blocking, wherever the port's name leads to it from; every other
// device non-blocking.
TEST_F(PortNames, OnlyRfcommDevicesAreOpenedBlocking) {
  const std::string ports = root_ + "/config/btthermo/ports/";
  // The target need not exist on the test machine: the choice has to come from the name the link
  // holds.
  fs::create_symlink("/dev/rfcomm0", ports + "COM5");          // absolute
  // Relative to the link's own folder, config/btthermo/ports, three steps up are the root, so this
  // is the rfcomm3 made in SetUp. COM7 reaches it in two hops, COM7 to COM6 to rfcomm3.
  fs::create_symlink("../../../dev/rfcomm3", ports + "COM6");  // relative
  fs::create_symlink("COM6", ports + "COM7");                  // a chain
  fs::create_symlink("/dev/ttyUSB0", ports + "COM8");
  fs::create_directories(root_ + "/rfcomm-adapters");
  fs::create_symlink(root_ + "/rfcomm-adapters/ttyACM0", ports + "COM9");
  TSensorPty pty;
  const struct {
    std::string path;
    bool blocking;
  } cases[] = {
      {"/dev/rfcomm0", true},    {"/dev/rfcomm12", true}, {root_ + "/dev/rfcomm3", true},
      {ports + "COM5", true},    {ports + "COM6", true},  {ports + "COM7", true},
      {"/dev/ttyUSB0", false},   {"/dev/ttyACM1", false}, {"/dev/ttyS0", false},
      {pty.DevicePath(), false}, {ports + "COM1", false},  // to ttyS9
      {ports + "COM8", false},   {ports + "COM9", false},  // the file's name decides, not its
                                                           // folder's
  };
  for (const auto& c : cases) {
    // Only O_NONBLOCK may vary. O_NOCTTY keeps the port from becoming the process's controlling
    // terminal, and O_CLOEXEC keeps its descriptor out of programs started later, so both must be
    // there in either mode.
    const int flags = PortOpenFlags(c.path);
    EXPECT_EQ((flags & O_NONBLOCK) == 0, c.blocking) << c.path;
    EXPECT_EQ(flags & (O_RDWR | O_NOCTTY | O_CLOEXEC), O_RDWR | O_NOCTTY | O_CLOEXEC) << c.path;
  }
  EXPECT_EQ(FollowLinks(ports + "COM7"), root_ + "/dev/rfcomm3");
}

TEST(CreateFileA, MissingPortFailsWithNoSuchFile) {
  TPortsFolder ports;
  // COM0 is no port name at all, while COM200 is a valid one with no device behind it; both must
  // give the same code.
  for (const char* name : {"COM0", "COM200"}) {
    EXPECT_EQ(OpenPort(name), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(Serial().GetLastError(), static_cast<DWORD>(ENOENT)) << name;
  }
  ports.Map("COM7", ports.ConfigHome() + "/nowhere");  // a dangling link
  EXPECT_EQ(OpenPort("COM7"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Serial().GetLastError(), static_cast<DWORD>(ENOENT));
}

// A device's path opens that device, as a COM name mapped to it would; a
// path that leads nowhere fails as a missing port does.
TEST(CreateFileA, APathOpensTheDeviceItself) {
  TSensorPty pty;
  const HANDLE port = OpenPort(pty.DevicePath().c_str());
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << Serial().GetLastError();
  DCB dcb{};
  ASSERT_TRUE(Serial().GetCommState(port, &dcb));
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  ASSERT_TRUE(Serial().SetCommState(port, &dcb));  // raw bytes from now on
  pty.Send({0x00, 0x17});
  // The read waits only a limited time, so both bytes have to be queued first for the count of 2
  // to be dependable.
  ASSERT_TRUE(pty.WaitQueued(2));
  BYTE bytes[2] = {};
  DWORD read = 0;
  EXPECT_TRUE(Serial().ReadFile(port, bytes, 2, &read, nullptr));
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(bytes[1], 0x17);
  EXPECT_TRUE(Serial().CloseHandle(port));
  EXPECT_EQ(OpenPort("/dev/btthermo-no-such-device"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Serial().GetLastError(), static_cast<DWORD>(ENOENT));
}

// ---- Open, exclusive, close -------------------------------------------------

TEST(CreateFileA, SecondOpenOfTheSamePortIsBusyAndLeaksNothing) {
  TPortsFolder ports;
  TSensorPty pty;
  ports.Map("COM3", pty.DevicePath());
  const HANDLE first = OpenPort("COM3");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // No close of an earlier test's link may end in between.
  ASSERT_TRUE(WaitNoPortThreads());
  // Counted while the first handle is open: the refused open must give back any descriptor it took
  // before it found the port busy.
  const int before = OpenDescriptorCount();
  EXPECT_EQ(OpenPort("COM3"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Serial().GetLastError(), static_cast<DWORD>(EBUSY));
  EXPECT_EQ(OpenDescriptorCount(), before);

  // Another process is refused too, even as root.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status because a failed EXPECT in it would not reach the
  // parent's results. _exit skips the exit handlers and the flushing of stdio buffers copied from
  // the parent.
  if (child == 0) {
    const HANDLE h = OpenPort("COM3");
    _exit(h == INVALID_HANDLE_VALUE && Serial().GetLastError() == EBUSY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(Serial().CloseHandle(first));
  const HANDLE again = OpenPort("COM3");
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Serial().CloseHandle(again));
}

TEST(CloseHandle, RefusesHandlesItDidNotGive) {
  // A null handle taken for a number would be descriptor 0. Were it closed, the same fcntl at the
  // end would return -1 instead of these flags.
  const int stdinFlags = fcntl(0, F_GETFD);
  // The lambda returns a handle that was valid once, but whose port is closed and whose pty and
  // ports folder are gone.
  const HANDLE stale = [] {
    TPortsFolder ports;
    TSensorPty pty;
    ports.Map("COM3", pty.DevicePath());
    const HANDLE h = OpenPort("COM3");
    EXPECT_TRUE(Serial().CloseHandle(h));
    return h;
  }();
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, stale}) {
    EXPECT_FALSE(Serial().CloseHandle(h));
    EXPECT_EQ(Serial().GetLastError(), static_cast<DWORD>(EBADF));
  }
  EXPECT_EQ(fcntl(0, F_GETFD), stdinFlags);  // descriptor 0 untouched
}

// ---- Line settings ----------------------------------------------------------

class OpenPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_.Map("COM3", pty_.DevicePath());
    port_ = OpenPort("COM3");
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
  }
  // Google Test runs this even when SetUp failed. port_ is then INVALID_HANDLE_VALUE, which
  // CloseHandle refuses without harm, so the result is not checked.
  void TearDown() override { Serial().CloseHandle(port_); }

  DCB Settings() {
    DCB dcb{};
    EXPECT_TRUE(Serial().GetCommState(port_, &dcb));
    return dcb;
  }
  // Starts from the current settings so that the other DCB fields stay as the device reported
  // them. The result is returned, not asserted, because some tests expect a refusal.
  bool Apply(DWORD baud, BYTE size, BYTE parity, BYTE stop) {
    DCB dcb = Settings();
    dcb.BaudRate = baud;
    dcb.ByteSize = size;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    return Serial().SetCommState(port_, &dcb);
  }

  TPortsFolder ports_;
  TSensorPty pty_;
  HANDLE port_ = nullptr;
};

TEST_F(OpenPortTest, SettingsRoundTrip) {
  // A pty keeps the speed and the stop bits (it forces 8 bits, no parity).
  const struct {
    // Speed and stop bits both change from each row to the next, so a setting left over from the
    // row before would show.
    DWORD baud;
    BYTE stop;
  } cases[] = {{9600, ONESTOPBIT}, {115200, TWOSTOPBITS}, {1200, ONESTOPBIT}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Apply(c.baud, 8, NOPARITY, c.stop)) << c.baud;
    const DCB now = Settings();
    EXPECT_EQ(now.BaudRate, c.baud);
    EXPECT_EQ(now.ByteSize, 8);
    EXPECT_EQ(now.Parity, NOPARITY);
    EXPECT_EQ(now.StopBits, c.stop);
  }
  // Raw mode: no echo, no line editing, no translation of CR.
  termios t{};
  // On Linux the master's descriptor reports the line settings of the slave side, so this sees
  // what the service really set, not its own account of it.
  ASSERT_EQ(tcgetattr(pty_.MasterFd(), &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
}

// The last two rows are valid settings that the pty itself will not keep: it stays at 8 bits
// without parity. They must be refused like impossible ones, and not reported as applied.
TEST_F(OpenPortTest, SettingsTheDeviceCannotTakeAreRefused) {
  const struct {
    DWORD baud;
    BYTE size, parity, stop;
  } cases[] = {
      {12345, 8, NOPARITY, ONESTOPBIT},   // no such speed
      {9600, 9, NOPARITY, ONESTOPBIT},    // no such size
      {9600, 8, 7, ONESTOPBIT},           // no such parity
      {9600, 8, NOPARITY, ONE5STOPBITS},  // termios has no 1.5 stop bits
      {9600, 8, EVENPARITY, ONESTOPBIT},  // a pty cannot take parity
      {9600, 7, NOPARITY, ONESTOPBIT},    // nor 7 bits
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Apply(c.baud, c.size, c.parity, c.stop))
        << c.baud << " " << int(c.size) << " " << int(c.parity) << " " << int(c.stop);
    EXPECT_EQ(Serial().GetLastError(), static_cast<DWORD>(EINVAL));
  }
}

TEST(GetCommState, FailsOnADeviceThatIsNoTerminal) {
  TPortsFolder ports;
  ports.Map("COM5", "/dev/null");
  // Opening succeeds because /dev/null exists and can be read and written; that it is no terminal
  // shows only when its line settings are asked for.
  const HANDLE h = OpenPort("COM5");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB dcb{};
  EXPECT_FALSE(Serial().GetCommState(h, &dcb));
  EXPECT_EQ(Serial().GetLastError(), static_cast<DWORD>(ENOTTY));
  EXPECT_TRUE(Serial().CloseHandle(h));
}

TEST(SerialService, OperationsOnNoPortFailWithBadHandle) {
  DCB dcb{};
  BYTE buffer[2];
  // Starts at a value other than 0, so the check below proves that a refused read still clears the
  // count.
  DWORD got = 7;
  const HANDLE none = nullptr;
  EXPECT_FALSE(Serial().GetCommState(none, &dcb));
  EXPECT_FALSE(Serial().SetCommState(INVALID_HANDLE_VALUE, &dcb));
  EXPECT_FALSE(Serial().SetupComm(none, 2, 2));
  EXPECT_FALSE(Serial().ReadFile(none, buffer, 2, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(Serial().PurgeComm(none, kPurgeAll));
  EXPECT_EQ(Serial().GetLastError(), static_cast<DWORD>(EBADF));
}

// ---- Reading ----------------------------------------------------------------

TEST_F(OpenPortTest, ReadGetsWhatArrivedAndPurgeDropsTheRest) {
  ASSERT_TRUE(Apply(9600, 8, NOPARITY, ONESTOPBIT));
  pty_.Send({0x0D, 0x11, 0x03, 0x7F});  // CR, XON, ^C, DEL pass untouched
  ASSERT_TRUE(pty_.WaitQueued(4));
  BYTE buffer[2] = {0, 0};
  DWORD got = 0;
  // Takes two of the four queued bytes and leaves 0x03 and 0x7F for the purge to drop.
  ASSERT_TRUE(Serial().ReadFile(port_, buffer, 2, &got, nullptr));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buffer[0], 0x0D);
  EXPECT_EQ(buffer[1], 0x11);
  ASSERT_TRUE(Serial().PurgeComm(port_, kPurgeAll));
  // The port is empty now, so the read must succeed and overwrite this 9 with 0; silence is not an
  // error.
  got = 9;
  ASSERT_TRUE(Serial().ReadFile(port_, buffer, 2, &got, nullptr));
  EXPECT_EQ(got, 0u);  // 0x03 0x7F were discarded
}

TEST_F(OpenPortTest, SilentSensorReadReturnsEmptyHanded) {
  ASSERT_TRUE(Apply(9600, 8, NOPARITY, ONESTOPBIT));
  BYTE buffer[2] = {0, 0};
  DWORD got = 9;
  EXPECT_TRUE(Serial().ReadFile(port_, buffer, 2, &got, nullptr));
  EXPECT_EQ(got, 0u);
  pty_.Send({0x2A});  // half a pair
  // One byte of the two asked for is a success with a count of 1, so a caller must look at the
  // count before it uses the pair.
  EXPECT_TRUE(Serial().ReadFile(port_, buffer, 2, &got, nullptr));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buffer[0], 0x2A);
}

TEST_F(OpenPortTest, HangUpIsAFailureNotAnEmptyRead) {
  ASSERT_TRUE(Apply(9600, 8, NOPARITY, ONESTOPBIT));
  pty_.HangUp();
  BYTE buffer[2] = {0, 0};
  DWORD got = 9;
  // A silent sensor gives true with a count of 0. The false here is how a caller tells a lost
  // device from a quiet one.
  EXPECT_FALSE(Serial().ReadFile(port_, buffer, 2, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Serial().GetLastError(), static_cast<DWORD>(EIO));
}

TEST_F(OpenPortTest, PurgeRejectsUnknownFlags) {
  // kPurgeAll is 15, the four lowest bits, so 0x10 is the first bit outside it.
  EXPECT_FALSE(Serial().PurgeComm(port_, 0x10));
  EXPECT_EQ(Serial().GetLastError(), static_cast<DWORD>(EINVAL));
  EXPECT_TRUE(Serial().SetupComm(port_, 2, 2));
}

}  // namespace
}  // namespace btthermo::testing
