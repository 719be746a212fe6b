// The ports this system knows on Windows: the registry's serial device map,
// which every serial driver (Bluetooth's included) fills as its ports come.
// Nothing is opened but the registry key.
#include "port_list_win.h"

#include "port_list.h"
#include "base/wide_text.h"

namespace btthermo {

std::vector<std::string> SerialDeviceMapNames(HKEY root, const wchar_t* subKey) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    // Value names and port names are short; longer ones are no port's.
    wchar_t valueName[256];
    DWORD nameLength = sizeof valueName / sizeof valueName[0];
    wchar_t data[64];
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    const LONG result = ::RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataSize);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    std::wstring name(data, dataSize / sizeof(wchar_t));
    while (!name.empty() && name.back() == L'\0') name.pop_back();
    names.push_back(Narrow(name));
  }
  ::RegCloseKey(key);
  return names;
}

std::vector<std::string> SystemPortNames(const bluetooth::TAssignments& /*assigned*/) {
  return SerialDeviceMapNames(HKEY_LOCAL_MACHINE, kSerialDeviceMap);
}

}  // namespace btthermo
