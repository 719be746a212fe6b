// Parts of the serial service shared by every backend.
#include "port_identity.h"
#include "serial_port.h"

#include <utility>

namespace btthermo {

std::string PortName(int number) { return "COM" + std::to_string(number); }

TPortIdentity PortIdentity(std::string shown, int listIndex) {
  TPortIdentity identity;
  identity.device = PortName(listIndex + 1);
  identity.shown = std::move(shown);
  identity.listed = listIndex >= 0;
  return identity;
}

}  // namespace btthermo
