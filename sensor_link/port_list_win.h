// The registry's serial device map, read by the Windows port list.
// Windows only.
#pragma once

#include "base/win.h"

#include <string>
#include <vector>

namespace btthermo {

// Where Windows lists the serial ports it has, under HKEY_LOCAL_MACHINE:
// one value per port, its data the port's name ("COM12").
inline constexpr const wchar_t* kSerialDeviceMap = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The string data of every value of `root`\`subKey`, in UTF-8, in the
// key's order; values of another type are skipped.  A key that cannot be
// opened gives none.  SystemPortNames reads HKEY_LOCAL_MACHINE's
// kSerialDeviceMap with it.
std::vector<std::string> SerialDeviceMapNames(HKEY root, const wchar_t* subKey);

}  // namespace btthermo
