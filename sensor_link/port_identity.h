// Which port a pick means: what the user picked or typed, and the device it
// leads to.  Made once from the pick; the link opens the device and the
// session keys its store and what it publishes on the shown name.
#pragma once

#include <string>

namespace btthermo {

struct TPortIdentity {
  // What the selector shows: a list entry's text or text typed into it.
  std::string shown;
  // The device the link opens ("COM3": the serial service's port name).
  std::string device;
  // The pick named an entry of the list of ports: a failure there is worth
  // another attempt.
  bool listed = false;
};

// The identity of a pick: `shown` as picked or typed, `listIndex` its
// position in the list of ports, -1 for text that names no entry.  The
// device is the port at that position + 1 (COM1 for the first entry), and
// COM0 for typed text.
TPortIdentity PortIdentity(std::string shown, int listIndex);

}  // namespace btthermo
