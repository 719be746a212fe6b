// The texts the session makes from what the link tells: every stage's
// status, and the value's tooltip.
#include <chrono>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "session/texts.h"

namespace btthermo::session {
namespace {

using namespace std::chrono_literals;

// Each row goes through StatusText as one TLinkStatus. The first five stages have fixed texts, and
// only kConnecting puts the port into its text. The failure stages pass the system's text through
// unchanged.
TEST(StatusText, EveryStageShowsItsText) {
  const struct {
    TLinkStage stage;
    std::string port;
    // The code never reaches the shown text: the last row has a nonzero code and an empty
    // errorText, and expects an empty status.
    DWORD error;
    std::string errorText;
    std::string shown;
  } cases[] = {
      {TLinkStage::kConnecting, "COM3", 0, "", "Подключение к COM3…"},
      {TLinkStage::kConnecting, "COM12", 0, "", "Подключение к COM12…"},
      {TLinkStage::kOpened, "COM3", 0, "", "Порт открыт"},
      {TLinkStage::kConnected, "COM3", 0, "", "Соединение установлено"},
      {TLinkStage::kNoData, "COM3", 0, "", "Нет данных от датчика"},
      // A failure shows the system's text, whatever its code and port.
      {TLinkStage::kOpenFailed, "COM8", 2, "Не удается найти указанный файл",
       "Не удается найти указанный файл"},
      {TLinkStage::kSetupFailed, "COM3", 87, "error 87", "error 87"},
      {TLinkStage::kDropped, "COM3", 5, "Input/output error", "Input/output error"},
      {TLinkStage::kCloseFailed, "", 6, "Bad file descriptor", "Bad file descriptor"},
      {TLinkStage::kDropped, "COM3", 0x2000ABCDu, "", ""},
  };
  for (const auto& c : cases) {
    // The rows have no names of their own, so the stage's name tells which one failed.
    EXPECT_EQ(StatusText(TLinkStatus{c.stage, c.port, c.error, c.errorText}), c.shown)
        << StageName(c.stage);
  }
  EXPECT_EQ(ConnectingText("COM3"), "Подключение к COM3…");
}

TEST(StatusText, TheHintGivesTheLocalClockTime) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so month 11 is December.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 15;
  local.tm_hour = 14;
  local.tm_min = 3;
  local.tm_sec = 27;
  // -1 lets mktime work out whether daylight saving applies, so the hour stays 14 in the machine's
  // own time zone.
  local.tm_isdst = -1;
  const auto time = std::chrono::system_clock::from_time_t(std::mktime(&local));
  // The extra 400 ms must not show: 27.4 seconds reads as 27.
  EXPECT_EQ(LastReadingHint(time + 400ms), "Последнее показание в 14:03:27");
}

}  // namespace
}  // namespace btthermo::session
