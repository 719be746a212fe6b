// Paired Bluetooth sensors reached through the system's Bluetooth service
// (BlueZ on Linux): which COM names lead to which sensor, and the paired
// devices that offer the serial port service.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport.h"

namespace btthermo::bluetooth {

// The serial port profile's service class.
inline constexpr const char* kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";

// "98:D3:31:F5:12:34": six pairs of hex digits, either case.
bool IsAddress(std::string_view text);

// COM names assigned to sensors: "COM3" → "98:D3:31:F5:12:34".  Names are
// kept as "COM<n>" (n from 1 to 255, no leading zeros), addresses in upper
// case.
using TAssignments = std::map<std::string, std::string>;

// The settings' form: "COM3=98:D3:31:F5:12:34;COM12=00:11:22:33:44:55".
// An entry that names no COM port or no address, or a COM name given twice
// (the first counts), is dropped.
TAssignments ParseAssignments(std::string_view text);
std::string FormatAssignments(const TAssignments& assignments);

// A paired device that offers the serial port service.
struct TDevice {
  std::string address;  // "98:D3:31:F5:12:34"
  std::string alias;    // the name the user sees ("HC-05")
  bool connected = false;
  bool operator==(const TDevice&) const = default;
};

// The paired serial devices as the system's Bluetooth service tells them,
// followed for as long as the watch lives.
class TDeviceWatch {
 public:
  virtual ~TDeviceWatch() = default;
  // False while no Bluetooth service answers on the system bus.
  virtual bool ServiceAvailable() const = 0;
  // Paired devices with the serial port service, by alias, then address.
  virtual std::vector<TDevice> Devices() const = 0;
  // Called, on a thread of the watch's own, after Devices() or
  // ServiceAvailable() changed.  Set it before anything may change, or
  // with nothing else calling the watch.
  virtual void SetOnChanged(std::function<void()> onChanged) = 0;
};

// The transports of COM names assigned to paired sensors: the sensor's
// serial port service through the system's Bluetooth service, for a name
// in `assignments()` (asked at each open, so the current settings count);
// nullptr for any other name.  On Linux a name with an entry of its own in
// the ports folder (~/.config/btthermo/ports/COMn, see ResolvePortDevice)
// keeps that entry.  On Windows, where paired sensors have COM ports of the
// system's, always nullptr.
TTransportChooser BluetoothPortChooser(std::function<TAssignments()> assignments);

// This system's watch: BlueZ on the system bus on Linux; on Windows, where
// paired sensors get COM ports from the system, a watch with no service.
std::unique_ptr<TDeviceWatch> SystemDeviceWatch();

}  // namespace btthermo::bluetooth
