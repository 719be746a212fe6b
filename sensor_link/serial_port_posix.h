// Details of the termios backend that tests look at directly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth.h"
#include "serial_port.h"

namespace btthermo {

// Where "COMn" leads on this system, or nothing when it leads nowhere:
//  1. the entry named exactly like the port in <configHome>/btthermo/ports/
//     (normally a symbolic link to the device), where configHome is
//     $XDG_CONFIG_HOME, else ~/.config;
//  2. else the first that exists of <devDir>/rfcomm{n-1} (Bluetooth serial),
//     ttyUSB{n-1}, ttyACM{n-1}, ttyS{n-1}.
// Only "COM" followed by a decimal number from 1 without leading zeros is a
// port name; anything else (including "COM0") leads nowhere.
std::optional<std::string> ResolvePortDevice(std::string_view name, const std::string& configHome,
                                             const std::string& devDir = "/dev");

// What a port's name opens: a name starting with '/' is the device's own
// path (/dev/serial/by-id/..., as a service's configuration names it),
// opened as it stands; any other name is a COM name (ResolvePortDevice).
std::optional<std::string> PortDevice(std::string_view name, const std::string& configHome,
                                      const std::string& devDir = "/dev");

// The device a path leads to through symbolic links (a chain of them, with
// relative targets taken from the link's own folder).  The target need not
// exist; a path that is no link is returned as it stands.
std::string FollowLinks(const std::string& path);

// The open(2) flags for a port's device path.  A Bluetooth RFCOMM TTY
// (/dev/rfcommN, also reached through links) is opened blocking: the kernel
// brings its Bluetooth connection up during the open and waits for it only
// in a blocking one, so that a port that opens is a sensor connected.  Every
// other device is opened non-blocking, so that a line without carrier never
// holds the open.  Reads are non-blocking either way (the backend switches
// the descriptor after the open).
int PortOpenFlags(const std::string& devicePath);

// The configuration folder used by the backend: $XDG_CONFIG_HOME, else
// $HOME/.config; empty when neither is set.
std::string UserConfigHome();

// Whether a COM name leads to a device by the backend's rules on this
// system: ResolvePortDevice in UserConfigHome() and /dev.  The Bluetooth
// sensor's dialog asks it (settings::TPortLeads).
bool PortLeadsToDevice(const std::string& name);

// Reads up to `size` bytes from the non-blocking descriptor `fd`, polling
// for more until kReadBoundMs have passed; `*got` is what came.  Returns 0,
// or the error that ended the read: EIO for an end (a hang-up, the end of
// the stream, or `down` saying the link is gone), else the system's.  The
// serial line and the Bluetooth socket read alike through it.
int ReadWithinBound(int fd, unsigned char* buffer, DWORD size, DWORD* got,
                    const std::function<bool()>& down = {});

// The COM names the ports folder (<configHome>/btthermo/ports/) holds
// entries for, exactly as ResolvePortDevice looks them up ("COM12", not
// "com12"), in no order, followed by the names in `assigned`.  Lists the
// folder only; a missing folder gives none.  SystemPortNames is this with
// UserConfigHome().
std::vector<std::string> PortNamesOf(const std::string& configHome,
                                     const bluetooth::TAssignments& assigned);

}  // namespace btthermo
