// The texts made from what the link tells: its stages and a reading's time.
#include <ctime>

#include "texts.h"

namespace btthermo::session {

std::string StatusText(const TLinkStatus& status) {
  switch (status.stage) {
    case TLinkStage::kConnecting:
      return ConnectingText(status.port);
    case TLinkStage::kOpened:
      return kStatusPortOpened;
    case TLinkStage::kConnected:
      return kStatusConnected;
    case TLinkStage::kNoData:
      return kStatusNoData;
    case TLinkStage::kOpenFailed:
    case TLinkStage::kSetupFailed:
    case TLinkStage::kDropped:
    case TLinkStage::kCloseFailed:
      return status.errorText;
  }
  // Reached only by a stage value outside the cases above; with no default label, a compiler can
  // warn when a new stage is left out.
  return status.errorText;
}

std::string ConnectingText(const std::string& portName) {
  return kConnectingBefore + portName + kConnectingAfter;
}

std::string LastReadingHint(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
#ifdef _WIN32
  // The two platforms' calls take the same arguments in opposite order.
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  // A time such as 14:03:27 takes 8 characters and the terminator, 9 bytes of the 16.
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  // The std::string is needed here, as two char pointers cannot be added.
  return kLastReadingBefore + std::string(clock);
}

}  // namespace btthermo::session
