// Details of the termios backend that tests look at directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace btthermo {

// Where "COMn" leads on this system, or nothing when it leads nowhere:
//  1. the entry named exactly like the port in <configHome>/btthermo/ports/
//     (normally a symbolic link to the device), where configHome is
//     $XDG_CONFIG_HOME, else ~/.config;
//  2. else the first that exists of <devDir>/rfcomm{n-1} (Bluetooth serial),
//     ttyUSB{n-1}, ttyACM{n-1}, ttyS{n-1}.
// Only "COM" followed by a decimal number from 1 without leading zeros is a
// port name; anything else (including "COM0") leads nowhere.
std::optional<std::string> ResolvePortDevice(std::string_view name,
                                             const std::string& configHome,
                                             const std::string& devDir = "/dev");

// The configuration folder used by the backend: $XDG_CONFIG_HOME, else
// $HOME/.config; empty when neither is set.
std::string UserConfigHome();

}  // namespace btthermo
