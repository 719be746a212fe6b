// Windows gives paired Bluetooth sensors COM ports of its own: the program
// watches no Bluetooth service there.
#include "bluetooth.h"

namespace btthermo::bluetooth {
namespace {

class TNoServiceWatch final : public TDeviceWatch {
 public:
  bool ServiceAvailable() const override { return false; }
  std::vector<TDevice> Devices() const override { return {}; }
  void SetOnChanged(std::function<void()>) override {}
};

}  // namespace

TTransportChooser BluetoothPortChooser(std::function<TAssignments()>) {
  return [](const std::string&) -> std::unique_ptr<TTransport> { return nullptr; };
}

std::unique_ptr<TDeviceWatch> SystemDeviceWatch() { return std::make_unique<TNoServiceWatch>(); }

}  // namespace btthermo::bluetooth
