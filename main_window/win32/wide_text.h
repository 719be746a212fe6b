// UTF-8 (the form description's and the sensor link's texts) to and from
// UTF-16 (the wide-character Windows API), so that the Russian texts show
// correctly whatever the system's ANSI code page.
#pragma once

#include <string>

namespace btthermo {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace btthermo
