// The settings dialog on Qt: "Настройки", modal, drawn from the shared
// dialog model (settings/settings_dialog.h), which also checks what the
// user entered.  OK with a refused field stays open and shows the reason
// beside that field.  The MQTT group below the check boxes: its fields in
// use only while "Публиковать по MQTT" is on, the password masked, a line
// saying where the password is kept and the status line of the context's
// MqttStatus, asked again while the dialog is open.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <array>
#include <optional>

#include "settings/settings_dialog.h"

namespace btthermo::qt {

class TSettingsDialog : public QDialog {
 public:
  TSettingsDialog(const settings::TSettings& current, QWidget* parent,
                  settings::TDialogContext context = settings::SystemDialogContext());

  // After OK: the settings chosen; nothing after Отмена.
  // Not Win32's Run: QDialog::exec runs the dialog, Result is read after it.
  const std::optional<settings::TSettings>& Result() const { return result_; }

  // A number row (settings::kNumberRows): its check box, or for a number
  // always in use its label instead, the number and the reason refused.
  struct TNumberRow {
    QCheckBox* Enabled = nullptr;
    QLabel* Label = nullptr;
    QLineEdit* Value = nullptr;
    QLabel* Error = nullptr;
  };
  std::array<TNumberRow, settings::kNumberRowCount> NumberRows;
  TNumberRow& Upper = NumberRows[settings::kUpperRow];
  TNumberRow& Lower = NumberRows[settings::kLowerRow];
  TNumberRow& Silence = NumberRows[settings::kSilenceRow];
  TNumberRow& Reminder = NumberRows[settings::kReminderRow];
  TNumberRow& KeepDays = NumberRows[settings::kKeepDaysRow];
  // The check boxes below them (settings::kCheckRows).
  std::array<QCheckBox*, settings::kCheckRowCount> CheckRows{};
  QCheckBox *TrayIcon, *MinimizeToTray, *Autostart, *StartMinimized;
  // A text field of the MQTT group: its label, the text and the reason
  // refused (fields never refused have none).
  struct TTextRow {
    QLabel* Label;
    QLineEdit* Value;
    QLabel* Error;
  };
  struct TMqttGroup {
    QGroupBox* Group;
    QCheckBox* Enabled;
    TTextRow Host, Port, User, Password, SensorName, Prefix;
    QCheckBox* Tls;  // hidden where TLS is not offered
    QLabel* PasswordPlace;
    QLabel* Status;
  };
  TMqttGroup Mqtt;
  QDialogButtonBox* Buttons;

  void accept() override;

 private:
  settings::TDialogFields Fields() const;
  // Enables the MQTT fields by the shared rule.
  void FollowMqttEnabled();
  void ShowMqttStatus();

  settings::TSettings current_;
  settings::TDialogContext context_;
  QTimer statusTimer_;
  std::optional<settings::TSettings> result_;
};

}  // namespace btthermo::qt
