// PLACEHOLDER until the BlueZ watch lands: no service.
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

std::unique_ptr<TDeviceWatch> SystemDeviceWatch() { return std::make_unique<TNoServiceWatch>(); }

}  // namespace btthermo::bluetooth
