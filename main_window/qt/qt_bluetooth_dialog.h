// The Bluetooth sensor's dialog on Qt: "Bluetooth-датчик", modal, drawn
// from the shared model (settings/bluetooth_dialog.h), which decides what
// it shows.  The paired serial devices of the program's watch, a row each
// with "подключено" in its second column while connected, or the message
// why there is none; "Порт:" with COM1 to COM10 and "Отвязать" beside it
// while the chosen port leads to a sensor; OK and Отмена.  The list follows
// the watch while the dialog is open: the watch's call, on its own thread,
// becomes a queued call on the dialog's.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <optional>
#include <string>

#include "program/program.h"
#include "sensor_link/serial_port_posix.h"  // PortLeadsToDevice
#include "settings/bluetooth_dialog.h"

namespace btthermo::qt {

class TBluetoothDialog : public QDialog {
 public:
  // The devices of `program`'s watch (none: no service), the assignments
  // of its settings.  "Отвязать" and OK keep what they change with the
  // program's settings (TProgram::SaveBluetoothPorts) at once.
  TBluetoothDialog(program::TProgram& program, QWidget* parent,
                   const settings::TPortLeads& leads = PortLeadsToDevice);
  ~TBluetoothDialog() override;
  TBluetoothDialog(const TBluetoothDialog&) = delete;
  TBluetoothDialog& operator=(const TBluetoothDialog&) = delete;

  // After OK: the COM name assigned, for the window to pick; nothing after
  // Отмена.
  const std::optional<std::string>& Result() const { return result_; }

  QTreeWidget* Devices = nullptr;  // the rows: the device, "подключено"
  QLabel* Message = nullptr;       // shown instead of an empty list
  QLabel* PortLabel = nullptr;
  QComboBox* Port = nullptr;
  QPushButton* Unassign = nullptr;
  QDialogButtonBox* Buttons = nullptr;

  void accept() override;

 private:
  // Reads the watch again, on the dialog's thread.
  void Follow();
  // Copies the model onto the controls.
  void Show();

  program::TProgram& program_;
  settings::TBluetoothDialogModel model_;
  bool showing_ = false;  // Show is setting the controls: no echo back
  std::optional<std::string> result_;
};

}  // namespace btthermo::qt
