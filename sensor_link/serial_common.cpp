// Parts of the serial service shared by every backend.
#include "port_identity.h"
#include "serial_port.h"

#include <cctype>
#include <utility>

namespace btthermo {

std::string PortName(int number) { return "COM" + std::to_string(number); }

int ComPortNumber(std::string_view text) {
  // The cast is needed because isspace is undefined for negative char values, which non-ASCII text
  // can hold.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  constexpr std::string_view kPrefix = "COM";
  // At most three digits pass, so number stays within 999 and cannot overflow below.
  if (text.size() <= kPrefix.size() || text.size() > kPrefix.size() + 3) return 0;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != kPrefix[i]) return 0;
  }
  const std::string_view digits = text.substr(kPrefix.size());
  // Refusing a leading zero also rules out "COM0", leaving 0 free to mean no port.
  if (digits.front() == '0') return 0;
  int number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number <= kHighestPortNumber ? number : 0;
}

TPortIdentity PortIdentity(std::string shown, int listIndex) {
  TPortIdentity identity;
  const int named = ComPortNumber(shown);
  // A name in the text wins over the position: "COM12" at index 3 gives COM12, while other text
  // there gives COM4 and at -1 gives COM0.
  identity.device = PortName(named > 0 ? named : listIndex + 1);
  identity.shown = named > 0 ? identity.device : std::move(shown);
  identity.listed = named > 0 || listIndex >= 0;
  return identity;
}

}  // namespace btthermo
