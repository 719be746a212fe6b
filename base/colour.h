// A colour, as both front ends draw it: the chart's strokes, the tray
// icon's digits, the value in alarm.
#pragma once

#include <cstdint>

namespace btthermo {

struct TRgb {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const TRgb&, const TRgb&) = default;
};

}  // namespace btthermo
