// The tick: one reading per second from a ready link.
#include <cerrno>

#include <gtest/gtest.h>

#include "fake_link.h"
#include "sensor_link/port_connection.h"
#include "sim_fixture.h"

namespace btthermo::testing {
namespace {

TEST(ReadingText, TakesTheSecondByteWhenTheFirstIsZero) {
  const struct {
    BYTE b0, b1;
    const char* text;
  } cases[] = {
      {0x00, 0x17, "23"},  {0x19, 0x00, "25"},  {0x00, 0x00, "0"},
      {0xFF, 0x00, "255"}, {0x00, 0x80, "128"}, {0x07, 0x09, "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadingText(c.b0, c.b1), c.text);
}

// A ready link on a pseudo-terminal that plays the sensor.
class PollingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_.Map("COM3", pty_.DevicePath());
    PickAndSettle(link_, 2, dcb_);
    ASSERT_TRUE(link_.PortReady);
    status_.history.clear();
  }
  void TearDown() override { link_.FormClose(); }

  void Tick() { link_.Timer1Timer(); }

  TPortsFolder ports_;
  TSensorPty pty_;
  TPortLink link_{SystemSerialService()};
  TCaptionRecorder value_{"?"};
  TCaptionRecorder status_;
  const TLinkRecorder events_{link_, status_, &value_};
  DCB dcb_{};
};

TEST_F(PollingTest, EachTickShowsTheReadingOfThePairWaiting) {
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* shown;
  } cases[] = {
      {{0x00, 0x17}, "23"},  {{0x19, 0x00}, "25"}, {{0x00, 0x00}, "0"},
      {{0xFF, 0x00}, "255"}, {{0x0D, 0x00}, "13"},  // CR is not turned into LF
      {{0x00, 0x11}, "17"},                         // XON is not eaten by flow control
      {{0x03, 0x00}, "3"},                          // ^C raises no signal
      {{0x00, 0x04}, "4"},                          // ^D is no end of file
  };
  for (const auto& c : cases) {
    pty_.Send(c.bytes);
    ASSERT_TRUE(pty_.WaitQueued(2));
    Tick();
    EXPECT_EQ(value_.caption, c.shown);
  }
  EXPECT_TRUE(status_.history.empty());
}

TEST_F(PollingTest, BytesBeyondThePairAreDiscarded) {
  pty_.Send({0x00, 0x17, 0x05});
  ASSERT_TRUE(pty_.WaitQueued(3));
  Tick();
  EXPECT_EQ(value_.caption, "23");
  Tick();  // the 0x05 went with the purge: nothing to read, nothing shown
  EXPECT_EQ(value_.history, std::vector<std::string>{"23"});
}

TEST_F(PollingTest, NoReadingKeepsTheShownValue) {
  Tick();  // silent sensor
  EXPECT_EQ(value_.caption, "?");
  pty_.Send({0x00});  // a lone zero: its reading would be the missing byte
  ASSERT_TRUE(pty_.WaitQueued(1));
  Tick();
  EXPECT_EQ(value_.caption, "?");
  pty_.Send({0x1A});  // a lone non-zero byte is a reading
  ASSERT_TRUE(pty_.WaitQueued(1));
  Tick();
  EXPECT_EQ(value_.caption, "26");
  EXPECT_TRUE(status_.history.empty());
  EXPECT_TRUE(link_.PortReady);
}

TEST_F(PollingTest, HangUpIsShownOnceAndPollingStopsUntilTheLinkIsOpenedAgain) {
  pty_.Send({0x00, 0x17});
  ASSERT_TRUE(pty_.WaitQueued(2));
  Tick();
  pty_.HangUp();
  Tick();
  EXPECT_EQ(status_.history, std::vector<std::string>{SystemSerialService().SystemErrorText(EIO)});
  EXPECT_FALSE(link_.PortReady);
  EXPECT_EQ(value_.caption, "23");  // the last good value stays
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(status_.history.size(), 1u);
}

TEST(Polling, BeforeThePortIsReadyTheTickTouchesNothing) {
  TFakeLink f;
  f.serial.incoming = {0x00, 0x17};
  f.Tick();
  EXPECT_TRUE(f.serial.calls.empty());
  EXPECT_EQ(f.value.caption, "?");
  EXPECT_TRUE(f.value.history.empty());
}

TEST(Polling, ReadsTwoBytesThenPurgesEverything) {
  TFakeLink f;
  f.Pick(2);
  f.serial.calls.clear();
  f.serial.incoming = {0x00, 0x2A, 0x01};
  f.Tick();
  EXPECT_EQ(f.serial.calls, (std::vector<std::string>{"ReadFile", "PurgeComm 15"}));
  EXPECT_EQ(f.value.caption, "42");
}

TEST(Polling, AReadFailureIsShownAndStopsPollingUntilTheLinkIsOpenedAgain) {
  TFakeLink f;
  f.Pick(2);
  f.serial.failReadFile = 1167;  // the device is not connected
  f.Tick();
  f.Tick();
  EXPECT_EQ(f.status.caption, "error 1167");
  EXPECT_EQ(f.value.caption, "?");
  EXPECT_FALSE(f.link.PortReady);
  EXPECT_EQ(f.serial.Count("ReadFile"), 1);
}

}  // namespace
}  // namespace btthermo::testing
