// The ports the selector lists after its own "COM1" to "COM10": those
// above COM10 that this system has, found without opening any port (a
// Bluetooth port's open can take seconds).
#pragma once

#include <string>
#include <vector>

#include "bluetooth.h"

namespace btthermo {

// The last port of the selector's own entries.
inline constexpr int kListedPorts = 10;

// The COM names in `names` (as ComPortNumber reads them) above COM10,
// each once as "COMn", in their number's order; other names are dropped.
std::vector<std::string> PortsAboveListed(const std::vector<std::string>& names);

// The selector's entries with those after "COM10" replaced by `above`.
// The entries up to "COM10" stay as they are; without a "COM10" entry
// nothing changes.
std::vector<std::string> WithPortsAboveListed(std::vector<std::string> entries,
                                              const std::vector<std::string>& above);

// The COM names this system knows, unsorted and possibly twice:
//  - Linux: the entries of the ports folder named as ports
//    (<config home>/btthermo/ports/COMn, see ResolvePortDevice), and the
//    names `assigned` to Bluetooth sensors;
//  - Windows: the names in the registry's serial device map
//    (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, each value's data), where the
//    system itself gives paired sensors their ports; `assigned` is unused.
std::vector<std::string> SystemPortNames(const bluetooth::TAssignments& assigned);

// PortsAboveListed of SystemPortNames.
std::vector<std::string> SystemPortsAboveListed(const bluetooth::TAssignments& assigned);

}  // namespace btthermo
