// The system's error texts on Windows: Win32, Winsock and registry error
// codes, worded by the system in its own language.
#include <string>

#include "error.h"
#include "wide_text.h"
#include "win.h"

namespace btthermo {

std::string SystemErrorText(unsigned long code) {
  // Inserts are left as they stand: some system messages carry "%1", and
  // with no arguments to give, expanding them would read from nowhere.
  wchar_t buffer[512] = {};
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, buffer,
                                        static_cast<DWORD>(std::size(buffer)), nullptr);
  return TrimSystemMessage(Narrow(std::wstring(buffer, length)));
}

}  // namespace btthermo
