// Picking a port, closing the window, and the port inquiry.
#include <termios.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "fake_link.h"
#include "sensor_link/port_connection.h"
#include "sim_fixture.h"

namespace btthermo::testing {
namespace {

using session::kStatusConnected;
using session::kStatusPortOpened;

// The two texts a successful pick adds, in this order. Tests compare the whole history with it, so
// a missing, extra or swapped text fails.
const std::vector<std::string> kConnected = {kStatusPortOpened, kStatusConnected};

// Goes through the system service for the text, so expectations follow the platform's own wording
// for an errno value instead of a literal.
std::string SystemText(int error) {
  return SystemSerialService().SystemErrorText(static_cast<DWORD>(error));
}

// The link on real pseudo-terminals, "COM3" being the sensor.
class RealPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ports_.Map("COM3", pty_.DevicePath()); }
  // Runs after every test, even one that never picked or has already closed. In
  // CloseReleasesThePort this is the second FormClose on the same link, so closing has to bear
  // repetition.
  void TearDown() override {
    TCaptionRecorder status;
    const TLinkRecorder closing(link_, status);
    link_.FormClose();
  }
  void Pick(int index) { PickAndSettle(link_, index, dcb_); }

  TPortsFolder ports_;
  TSensorPty pty_;
  TPortLink link_{SystemSerialService()};
  TCaptionRecorder status_;
  // Built from link_ and status_, so it must be declared after both; reverse destruction order
  // then ends it before them.
  const TLinkRecorder events_{link_, status_};
  DCB dcb_{};
};

TEST_F(RealPortTest, PickingAWorkingPortConnectsAt9600Baud8N1) {
  Pick(2);  // "COM3"
  EXPECT_EQ(status_.history, kConnected);
  EXPECT_TRUE(link_.PortReady);
  EXPECT_EQ(dcb_.BaudRate, 9600u);
  EXPECT_EQ(dcb_.ByteSize, 8);
  EXPECT_EQ(dcb_.Parity, NOPARITY);
  EXPECT_EQ(dcb_.StopBits, ONESTOPBIT);
  termios t{};
  // dcb_ shows only what the link asked for. On Linux the master side reports the terminal
  // settings shared with the port, so this checks what really took effect.
  ASSERT_EQ(tcgetattr(pty_.MasterFd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

TEST_F(RealPortTest, PickingAMissingPortShowsTheSystemText) {
  const struct {
    // Indexes count from zero: 1 is "COM2", 2 is "COM3".
    int index;  // -1: the text was edited so that no entry is current
  } cases[] = {{-1}, {1}};
  for (const auto& c : cases) {
    ports_.Map("COM2", ports_.ConfigHome() + "/nowhere");  // COM2 leads nowhere
    status_.history.clear();
    Pick(c.index);
    // The error stands alone, without kStatusPortOpened, because the open itself failed.
    EXPECT_EQ(status_.history, std::vector<std::string>{SystemText(ENOENT)}) << c.index;
    EXPECT_EQ(link_.PortHandle, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(link_.PortReady);
  }
}

TEST_F(RealPortTest, AFailedPickAfterAGoodOneStopsPolling) {
  Pick(2);
  ASSERT_TRUE(link_.PortReady);
  Pick(-1);
  // Only the caption is compared, since the history still starts with the two texts of the good
  // pick.
  EXPECT_EQ(status_.caption, SystemText(ENOENT));
  EXPECT_FALSE(link_.PortReady);
}

TEST_F(RealPortTest, PickingTheSamePortAgainWorksAndLeaksNothing) {
  Pick(2);
  ASSERT_TRUE(WaitNoPortThreads());  // closes run on threads of their own
  // One port is open at this point. Each of the 1000 further picks opens one and closes one, so
  // the count must end where it began. A close still running at either count would distort it,
  // hence the wait before both.
  const int before = OpenDescriptorCount();
  for (int i = 0; i < 1000; ++i) {
    status_.history.clear();
    Pick(2);
    ASSERT_EQ(status_.history, kConnected) << "pick " << i;
  }
  ASSERT_TRUE(WaitNoPortThreads());
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_TRUE(link_.PortReady);
}

TEST_F(RealPortTest, APortThatIsNoTerminalOpensButIsNotReady) {
  ports_.Map("COM5", "/dev/null");
  Pick(4);
  // /dev/null can be opened, so the opened text comes first; the terminal calls then fail with
  // ENOTTY.
  EXPECT_EQ(status_.history, (std::vector<std::string>{kStatusPortOpened, SystemText(ENOTTY)}));
  EXPECT_FALSE(link_.PortReady);
}

TEST_F(RealPortTest, ABusyPortIsReportedAsBusy) {
  TPortLink other{SystemSerialService()};
  TCaptionRecorder otherStatus;
  const TLinkRecorder otherEvents(other, otherStatus);
  DCB otherDcb{};
  PickAndSettle(other, 2, otherDcb);
  ASSERT_TRUE(other.PortReady);
  Pick(2);
  EXPECT_EQ(status_.history, std::vector<std::string>{SystemText(EBUSY)});
  EXPECT_FALSE(link_.PortReady);
  other.FormClose();
}

TEST(FormClose, BeforeAnySelectionShowsTheBadHandleText) {
  TPortLink link{SystemSerialService()};
  TCaptionRecorder status;
  const TLinkRecorder events(link, status);
  link.FormClose();
  EXPECT_EQ(status.history, std::vector<std::string>{SystemText(EBADF)});
}

TEST_F(RealPortTest, CloseReleasesThePort) {
  Pick(2);
  TCaptionRecorder closeStatus;
  {
    // The inner scope ends this recorder before closeStatus is handed to the second link's
    // recorder.
    const TLinkRecorder closing(link_, closeStatus);
    link_.FormClose();
  }
  EXPECT_TRUE(closeStatus.history.empty());
  EXPECT_FALSE(link_.PortReady);
  // The port is free again for anyone.
  TPortLink other{SystemSerialService()};
  const TLinkRecorder otherEvents(other, closeStatus);
  DCB dcb{};
  PickAndSettle(other, 2, dcb);
  // A port still held would give EBUSY here, as in ABusyPortIsReportedAsBusy.
  EXPECT_TRUE(other.PortReady);
  other.FormClose();
}

// ---- Failures a pseudo-terminal cannot produce ------------------------------

TEST(ComPortChange, CallsTheServiceInOrderWithTheFixedSettings) {
  TFakeLink f;
  // 1234 is a marker: finding it again in lastSetState shows that the settings were altered in
  // place, not built afresh.
  f.dcb.DCBlength = 1234;  // fields other than the four stay as they were
  f.Pick(2);
  EXPECT_EQ(f.serial.calls, (std::vector<std::string>{"CreateFileA COM3", "GetCommState",
                                                      "SetCommState", "SetupComm 2 2"}));
  EXPECT_EQ(f.serial.openFlags, std::vector<DWORD>{FILE_ATTRIBUTE_NORMAL});
  EXPECT_EQ(f.serial.lastSetState.BaudRate, 9600u);
  EXPECT_EQ(f.serial.lastSetState.ByteSize, 8);
  EXPECT_EQ(f.serial.lastSetState.Parity, NOPARITY);
  EXPECT_EQ(f.serial.lastSetState.StopBits, ONESTOPBIT);
  EXPECT_EQ(f.serial.lastSetState.DCBlength, 1234u);
  EXPECT_EQ(f.status.history, kConnected);
  EXPECT_TRUE(f.link.PortReady);
}

TEST(ComPortChange, AFailedStageStopsWithItsErrorTextAndThePortStaysOpen) {
  const struct {
    // A pointer to member selects which call of the fake fails, so one loop body serves both
    // stages. Each calls list ends at the failing call, which proves that nothing later ran,
    // SetupComm included.
    DWORD TFakeSerial::*failure;
    std::vector<std::string> calls;
  } cases[] = {
      {&TFakeSerial::failGetCommState, {"CreateFileA COM3", "GetCommState"}},
      {&TFakeSerial::failSetCommState, {"CreateFileA COM3", "GetCommState", "SetCommState"}},
  };
  for (const auto& c : cases) {
    TFakeLink f;
    f.serial.*c.failure = 87;
    f.Pick(2);
    EXPECT_EQ(f.serial.calls, c.calls);
    EXPECT_EQ(f.status.history, (std::vector<std::string>{kStatusPortOpened, "error 87"}));
    // The stages as the link told them: the failure carries the port and
    // the system's code.
    ASSERT_EQ(f.status.told.size(), 2u);
    EXPECT_EQ(StageName(f.status.told[0].stage), std::string("kOpened"));
    EXPECT_EQ(StageName(f.status.told[1].stage), std::string("kSetupFailed"));
    EXPECT_EQ(f.status.told[1].port, "COM3");
    EXPECT_EQ(f.status.told[1].error, 87u);
    EXPECT_FALSE(f.link.PortReady);
    EXPECT_EQ(f.serial.open.size(), 1u);  // held until the next pick or the close
    // PortReady is false here, yet the handle is still open, so FormClose must not rely on that
    // flag to decide whether to close.
    f.link.FormClose();
    EXPECT_TRUE(f.serial.open.empty());
  }
}

TEST(ComPortChange, ANewPickReleasesThePreviousPort) {
  TFakeLink f;
  f.serial.existing = {"COM3", "COM4"};
  f.Pick(2);
  f.Pick(3);
  f.WaitClosed();  // closes run on threads of their own
  EXPECT_EQ(f.serial.open.size(), 1u);
  // Two picks, one close: COM3 was released and COM4 is still held.
  EXPECT_EQ(f.serial.Count("CloseHandle"), 1);
  EXPECT_EQ(f.serial.Count("CreateFileA COM4"), 1);
  EXPECT_TRUE(f.link.PortReady);
}

TEST(FormClose, AFailedCloseIsShownAndTheLinkEnds) {
  TFakeLink f;
  f.serial.failCloseHandle = 5;
  f.Pick(2);
  f.link.FormClose();
  EXPECT_EQ(f.status.caption, "error 5");
  // Readiness drops even though CloseHandle failed, so a later tick does not poll this link.
  EXPECT_FALSE(f.link.PortReady);
}

TEST(InquiryPort, GivesEveryPortThatOpensInOrder) {
  TFakeLink f;
  // COM32 and COM33 straddle the upper limit: the inquiry stops after 32, so COM33 exists but is
  // not found.
  f.serial.existing = {"COM1", "COM4", "COM32", "COM33"};
  HANDLE inquiry = nullptr;
  const std::vector<std::string> found = f.link.InquiryPort(inquiry);

  EXPECT_EQ(found, (std::vector<std::string>{"COM1", "COM4", "COM32"}));
  // Ports that don't exist are tried too: 32 attempts, of which 3 open. The 29 failures leave no
  // text in the status.
  EXPECT_EQ(f.serial.openFlags.size(), 32u);
  for (DWORD flags : f.serial.openFlags) EXPECT_EQ(flags, FILE_FLAG_OVERLAPPED);
  EXPECT_TRUE(f.serial.open.empty());  // each probe closed at once
  EXPECT_TRUE(f.status.history.empty());
  // The probes use the caller's handle variable, so the link's own handle and readiness stay
  // untouched.
  EXPECT_EQ(f.link.PortHandle, nullptr);
  EXPECT_FALSE(f.link.PortReady);
}

}  // namespace
}  // namespace btthermo::testing
