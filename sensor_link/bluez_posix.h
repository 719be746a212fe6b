// Paired Bluetooth sensors through BlueZ on the system bus (Linux): the
// pieces behind BluetoothPortChooser and SystemDeviceWatch, which tests use
// on a bus and a Bluetooth service of their own.
//
// One client talks to org.bluez on a thread of its own (sd-bus): it
// registers the serial port profile as a client (org.bluez.Profile1 at
// kProfilePath, ProfileManager1.RegisterProfile) and registers it again
// whenever bluetoothd comes back, keeps the devices it reports
// (GetManagedObjects, InterfacesAdded/Removed, PropertiesChanged), and
// connects sensors: Device1.ConnectProfile, answered by bluetoothd calling
// NewConnection with the connected RFCOMM socket.  Nothing outside that
// thread waits for the bus, except an open waiting for its connection.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bluetooth.h"
#include "transport.h"

namespace btthermo::bluetooth {

// The Bluetooth transport's own failure codes; its other codes are errno
// values (EIO: the connection dropped), put into words as the serial
// line's are.
enum TBluezCode : DWORD {
  kCodeNoAnswer = 0x42540001,  // kBluetoothNoAnswer
  kCodeNoSerialPort,           // kBluetoothNoSerialPort
  kCodeProfileTaken,           // kBluetoothProfileTaken
  kCodeNotPaired,              // kBluetoothNotPaired
  kCodeServiceGone,            // kBluetoothServiceGone
  kCodeBusError,               // any other D-Bus error: its own message
};

// Where the client's org.bluez.Profile1 object lives on its connection.
inline constexpr const char* kProfilePath = "/org/btthermo/serial_port";

// How long an open waits for its connection at most: longer than the
// ConnectProfile call's own time-out, which bluetoothd's page time-out
// stays within.
inline constexpr int kConnectWaitSeconds = 45;

class TBluezClient;

// A client on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set), running
// until the last holder lets it go.  A bus that cannot be reached is tried
// again every second; meanwhile the service counts as gone.
std::shared_ptr<TBluezClient> StartBluezClient();

// The program's client, started at its first use and never stopped.
std::shared_ptr<TBluezClient> SystemBluezClient();

// The transport to the paired sensor at `address` ("98:D3:31:F5:12:34").
std::unique_ptr<TTransport> BluezTransport(std::shared_ptr<TBluezClient> client,
                                           std::string address);

// The sensor's address for the COM name `name`: its entry in
// `assignments()`, unless the ports folder has an entry of that name.
std::optional<std::string> AssignedSensor(const std::string& name,
                                          const std::function<TAssignments()>& assignments);

// The chooser of BluetoothPortChooser over `client`.
TTransportChooser BluezPortChooser(std::shared_ptr<TBluezClient> client,
                                   std::function<TAssignments()> assignments);

// The paired serial devices as `client` follows them.
std::unique_ptr<TDeviceWatch> BluezDeviceWatch(std::shared_ptr<TBluezClient> client);

}  // namespace btthermo::bluetooth
