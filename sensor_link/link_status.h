// What the link tells of its stages: which stage, the port's name, and the
// system's error where the stage is a failure.  The texts shown for them are
// made outside the link (session/texts.h: StatusText).
#pragma once

#include <string>

#include "serial_port.h"

namespace btthermo {

enum class TLinkStage {
  kConnecting,   // a pick's open has run for kConnectingNotice
  kOpened,       // the port opened (its settings follow)
  kConnected,    // the port took its settings, or the first reading since
                 // a trouble came
  kNoData,       // the open port delivered nothing for kSilenceLimit: the
                 // link dropped
  kOpenFailed,   // the port did not open
  kSetupFailed,  // the port opened but did not take its settings
  kDropped,      // a read failed: the link dropped
  kCloseFailed,  // the window's close could not close the port
};

// A failure: a stage that carries the system's error.
bool IsFailure(TLinkStage stage);

// "kConnecting" and so on, for test messages.
const char* StageName(TLinkStage stage);

struct TLinkStatus {
  TLinkStage stage = TLinkStage::kConnecting;
  std::string port;       // the picked port's device ("COM3")
  DWORD error = 0;        // a failure's system error code; 0 otherwise
  std::string errorText;  // its text from the serial service; empty otherwise
};

// Two statuses that show the same: the same failure text, or the same stage
// that is none.
bool SaysTheSame(const TLinkStatus& a, const TLinkStatus& b);

}  // namespace btthermo
