// What the "Bluetooth-датчик" dialog shows and decides, for any front end:
// the paired serial devices as rows, the COM name to give the chosen one,
// and the assignments (TSettings::BluetoothPorts) that OK and "Отвязать"
// leave.  A front end copies the rows, the message and the buttons' states
// onto its controls, forwards the user's choices and decides nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sensor_link/bluetooth.h"

namespace btthermo::settings {

// The dialog and its menu item are offered on Linux only: Windows gives
// paired sensors COM ports itself.
#ifdef _WIN32
inline constexpr bool kBluetoothDialogOffered = false;
#else
inline constexpr bool kBluetoothDialogOffered = true;
#endif

// Whether a COM name leads to a device on this system by the serial
// service's own rules, Bluetooth assignments aside (on Linux: the ports
// folder's entry or a device ResolvePortDevice finds).
using TPortLeads = std::function<bool(const std::string& name)>;

// The COM names offered, "COM1" to "COM10", as the window's selector lists
// them.
inline constexpr int kBluetoothPortCount = 10;
std::vector<std::string> BluetoothPortChoices();

// One paired device as a row of the list.
struct TBluetoothRow {
  std::string Text;     // "HC-05 (98:D3:31:F5:12:34)"
  std::string Status;   // kBluetoothConnected while connected, else empty
  std::string Address;  // "98:D3:31:F5:12:34"
  friend bool operator==(const TBluetoothRow&, const TBluetoothRow&) = default;
};

// The dialog's state, from the assignments kept when it opened and the
// watch's devices, re-read (Follow) whenever the watch says they changed.
//  - The rows are the watch's devices in its order; none while no
//    Bluetooth service answers.  Message() then says why the list is empty.
//  - A row is selected whenever there is one: the first at first, then the
//    user's; it stays selected by its address while devices come and go,
//    and when it goes the first row is.
//  - The port is at first the first of BluetoothPortChoices that leads to
//    no device: neither assigned to a sensor nor leading anywhere by
//    `leads` (COM1 when every one does).  The user may choose any of them.
//  - "Отвязать" is shown while the chosen port is assigned to a sensor;
//    it removes that assignment (Unassign), the dialog staying open.
//  - OK is enabled while a row is selected; it assigns the chosen port to
//    that device, in place of what the port led to before (Accept).
class TBluetoothDialogModel {
 public:
  // `bluetoothPorts`: TSettings::BluetoothPorts as kept now.
  TBluetoothDialogModel(const std::string& bluetoothPorts, const TPortLeads& leads);

  // Reads the watch's service and devices again; no watch (nullptr) is
  // taken as no service.
  void Follow(const bluetooth::TDeviceWatch* watch);

  const std::vector<TBluetoothRow>& Rows() const { return rows_; }
  // kBluetoothServiceGone while no service answers, kBluetoothNoDevices while
  // it shows no device; empty while there are rows.
  const char* Message() const;
  // The selected row, -1 while there is none.
  int Selected() const;
  // Selects row `row` (-1 or a row outside the list: none).
  void Select(int row);

  // The chosen COM name, one of BluetoothPortChoices.
  const std::string& Port() const { return port_; }
  // Chooses `name`; a name not offered changes nothing.
  void ChoosePort(const std::string& name);

  bool UnassignShown() const { return assignments_.count(port_) != 0; }
  bool OkEnabled() const { return Selected() >= 0; }

  // "Отвязать": the chosen port's assignment removed.  Returns the
  // assignments to keep now (TSettings::BluetoothPorts' form).
  std::string Unassign();
  // OK: the assignments to keep, the chosen port leading to the selected
  // device; nothing while OK is not enabled.
  std::optional<std::string> Accept() const;

  // The assignments as they stand (after any Unassign).
  const bluetooth::TAssignments& Assignments() const { return assignments_; }

 private:
  bluetooth::TAssignments assignments_;
  std::vector<TBluetoothRow> rows_;
  bool serviceAvailable_ = false;
  std::string selected_;  // the selected row's address, empty: none
  std::string port_;
};

}  // namespace btthermo::settings
