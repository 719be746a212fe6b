// The ports this system knows on Linux: the ports folder and the Bluetooth
// assignments.  Nothing is opened; the folder is only listed.
#include <filesystem>
#include <system_error>

#include "port_identity.h"
#include "port_list.h"
#include "serial_port.h"
#include "serial_port_posix.h"

namespace btthermo {

std::vector<std::string> PortNamesOf(const std::string& configHome,
                                     const bluetooth::TAssignments& assigned) {
  std::vector<std::string> names;
  if (!configHome.empty()) {
    namespace fs = std::filesystem;
    std::error_code error;
    // An entry counts under the very name ResolvePortDevice looks for.
    for (fs::directory_iterator entry(configHome + "/btthermo/ports", error), end;
         !error && entry != end; entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      const int number = ComPortNumber(name);
      if (number > 0 && PortName(number) == name) names.push_back(name);
    }
  }
  for (const auto& [name, address] : assigned) names.push_back(name);
  return names;
}

std::vector<std::string> SystemPortNames(const bluetooth::TAssignments& assigned) {
  return PortNamesOf(UserConfigHome(), assigned);
}

}  // namespace btthermo
