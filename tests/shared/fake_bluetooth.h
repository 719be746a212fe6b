// A TDeviceWatch the test sets by hand.  Each change is told as the
// system's watch tells it: on a thread of the watch's own, which Change
// starts and joins.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sensor_link/bluetooth.h"

namespace btthermo::testing {

class TFakeDeviceWatch final : public bluetooth::TDeviceWatch {
 public:
  explicit TFakeDeviceWatch(std::vector<bluetooth::TDevice> devices = {}, bool service = true)
      : devices_(std::move(devices)), service_(service) {}

  bool ServiceAvailable() const override {
    std::lock_guard lock(mutex_);
    return service_;
  }
  std::vector<bluetooth::TDevice> Devices() const override {
    std::lock_guard lock(mutex_);
    return devices_;
  }
  void SetOnChanged(std::function<void()> onChanged) override {
    std::lock_guard lock(mutex_);
    onChanged_ = std::move(onChanged);
  }

  // New devices (and service), then OnChanged on the watch's thread;
  // returns once that call is over.
  void Change(std::vector<bluetooth::TDevice> devices, bool service = true) {
    std::function<void()> onChanged;
    {
      std::lock_guard lock(mutex_);
      devices_ = std::move(devices);
      service_ = service;
      onChanged = onChanged_;
    }
    std::thread watchThread([onChanged] {
      if (onChanged) onChanged();
    });
    watchThread.join();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bluetooth::TDevice> devices_;
  bool service_;
  std::function<void()> onChanged_;
};

}  // namespace btthermo::testing
