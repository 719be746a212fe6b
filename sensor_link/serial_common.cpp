// Parts of the serial service shared by every backend.
#include "serial_port.h"

namespace btthermo {

std::string TrimSystemMessage(std::string text) {
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last > 32 && last != '.') break;
    text.pop_back();
  }
  return text;
}

std::string PortName(int number) { return "COM" + std::to_string(number); }

}  // namespace btthermo
