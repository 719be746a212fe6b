// Paired Bluetooth sensors through BlueZ on the system bus (bluez_posix.h).
#include <utility>

#include "bluetooth.h"
#include "bluez_posix.h"

namespace btthermo::bluetooth {

TTransportChooser BluetoothPortChooser(std::function<TAssignments()> assignments) {
  return [assignments =
              std::move(assignments)](const std::string& name) -> std::unique_ptr<TTransport> {
    const auto address = AssignedSensor(name, assignments);
    if (!address) return nullptr;
    // The client starts with the first open of an assigned port.
    return BluezTransport(SystemBluezClient(), *address);
  };
}

std::unique_ptr<TDeviceWatch> SystemDeviceWatch() { return BluezDeviceWatch(SystemBluezClient()); }

}  // namespace btthermo::bluetooth
