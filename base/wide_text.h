// UTF-8 (every text and path of the program) to and from UTF-16 (the
// wide-character Windows API), so that Russian texts and paths come through
// whatever the system's ANSI code page.  Windows only.
#pragma once

#include <string>

namespace btthermo {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace btthermo
