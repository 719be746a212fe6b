#include "bluetooth_dialog.h"

#include <algorithm>
#include <cctype>

#include "texts.h"

namespace btthermo::settings {

std::vector<std::string> BluetoothPortChoices() {
  std::vector<std::string> names;
  for (int n = 1; n <= kBluetoothPortCount; ++n) names.push_back("COM" + std::to_string(n));
  return names;
}

TBluetoothDialogModel::TBluetoothDialogModel(const std::string& bluetoothPorts,
                                             const TPortLeads& leads)
    : assignments_(bluetooth::ParseAssignments(bluetoothPorts)) {
  const std::vector<std::string> names = BluetoothPortChoices();
  const auto free = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
    return assignments_.count(name) == 0 && !(leads && leads(name));
  });
  port_ = free != names.end() ? *free : names.front();
}

void TBluetoothDialogModel::Follow(const bluetooth::TDeviceWatch* watch) {
  serviceAvailable_ = watch != nullptr && watch->ServiceAvailable();
  rows_.clear();
  if (serviceAvailable_) {
    for (const bluetooth::TDevice& device : watch->Devices()) {
      rows_.push_back({device.alias + " (" + device.address + ")",
                       device.connected ? kBluetoothConnected : "", device.address});
    }
  }
  if (Selected() < 0) Select(0);
}

const char* TBluetoothDialogModel::Message() const {
  if (!serviceAvailable_) return kBluetoothServiceGone;
  return rows_.empty() ? kBluetoothNoDevices : "";
}

int TBluetoothDialogModel::Selected() const {
  if (selected_.empty()) return -1;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].Address == selected_) return static_cast<int>(i);
  }
  return -1;
}

void TBluetoothDialogModel::Select(int row) {
  const bool inside = row >= 0 && static_cast<std::size_t>(row) < rows_.size();
  selected_ = inside ? rows_[static_cast<std::size_t>(row)].Address : std::string();
}

void TBluetoothDialogModel::ChoosePort(const std::string& name) {
  const std::vector<std::string> names = BluetoothPortChoices();
  if (std::find(names.begin(), names.end(), name) != names.end()) port_ = name;
}

std::string TBluetoothDialogModel::Unassign() {
  assignments_.erase(port_);
  return bluetooth::FormatAssignments(assignments_);
}

std::optional<std::string> TBluetoothDialogModel::Accept() const {
  const int row = Selected();
  if (row < 0) return std::nullopt;
  bluetooth::TAssignments chosen = assignments_;
  std::string address = rows_[static_cast<std::size_t>(row)].Address;
  for (char& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  chosen[port_] = address;
  return bluetooth::FormatAssignments(chosen);
}

}  // namespace btthermo::settings
