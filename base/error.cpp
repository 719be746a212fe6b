// The parts of the system's error texts shared by every platform.
#include "error.h"

namespace btthermo {

TError SystemFailure(unsigned long code) {
  std::string text = SystemErrorText(code);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

std::string TrimSystemMessage(std::string text) {
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last > 32 && last != '.') break;
    text.pop_back();
  }
  return text;
}

}  // namespace btthermo
