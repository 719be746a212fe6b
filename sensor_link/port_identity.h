// Which port a pick means: what the user picked or typed, and the device it
// leads to.  Made once from the pick; the link opens the device and the
// session keys its store and what it publishes on the shown name.
#pragma once

#include <string>
#include <string_view>

namespace btthermo {

struct TPortIdentity {
  // What the selector shows: a list entry's text or text typed into it;
  // text that names a port as the port's name ("COM12" for " com12 "), so
  // that a port keeps one store and one published name however it is
  // written.
  std::string shown;
  // The device the link opens ("COM3": the serial service's port name).
  std::string device;
  // The pick named a port, by an entry of the list of ports or typed as
  // "COMn": a failure there is worth another attempt.
  bool listed = false;
};

// The highest port number a COM name may carry.
inline constexpr int kHighestPortNumber = 255;

// The number of a port named by `text`: "COM" in any case followed by a
// decimal number from 1 to kHighestPortNumber without leading zeros, with
// blanks around allowed (" com12 " is 12).  0 for any other text.
int ComPortNumber(std::string_view text);

// The identity of a pick: `shown` as picked or typed, `listIndex` its
// position in the list of ports, -1 for text that names no entry.  Text
// that names a port (ComPortNumber) leads to that port, whether an entry
// or typed, and is shown by its name; other text leads to the port at the
// entry's position + 1 (COM1 for the first entry), and to COM0 when it
// matches no entry.  Either way of naming a port counts as listed.
TPortIdentity PortIdentity(std::string shown, int listIndex);

}  // namespace btthermo
