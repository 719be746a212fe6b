/*
 * Converts COM-to-sensor assignments between settings text and a map. Parsing splits entries at
 * semicolons, then at the first equals sign, and normalises both halves once they pass their
 * checks. Formatting writes the map as it stands, without checking it again.
 */
#include "bluetooth.h"

#include <cctype>

namespace btthermo::bluetooth {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// "COM3" (any case) as "COM3"; empty for anything else.
std::string ComName(std::string_view text) {
  // At most three digits can follow the prefix, so the number below stays within 999 and cannot
  // overflow.
  if (text.size() < 4 || text.size() > 6) return {};
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i]) return {};
  }
  const std::string_view digits = text.substr(3);
  if (digits.front() == '0') return {};
  int number = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > 255) return {};
  return "COM" + std::to_string(number);
}

}  // namespace

bool IsAddress(std::string_view text) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Colons belong at indexes 2, 5, 8, 11 and 14; hex digits everywhere else.
    if (i % 3 == 2 ? c != ':' : !std::isxdigit(c)) return false;
  }
  return true;
}

TAssignments ParseAssignments(std::string_view text) {
  TAssignments assignments;
  while (!text.empty()) {
    const auto end = text.find(';');
    const std::string_view entry = text.substr(0, end);
    // Without a further semicolon the rest becomes empty, which ends the loop after this entry.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name = ComName(Trimmed(entry.substr(0, equals)));
    const std::string_view address = Trimmed(entry.substr(equals + 1));
    if (name.empty() || !IsAddress(address)) continue;
    std::string upper(address);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // emplace leaves an existing key alone; plain assignment would let a later duplicate win.
    assignments.emplace(name, upper);
  }
  return assignments;
}

std::string FormatAssignments(const TAssignments& assignments) {
  std::string text;
  // Keys sort as text, so COM12 is written before COM3.
  for (const auto& [name, address] : assignments) {
    if (!text.empty()) text += ';';
    text += name + '=' + address;
  }
  return text;
}

}  // namespace btthermo::bluetooth
