// The settings dialog on Qt: "Настройки", modal, drawn from the shared
// dialog model (settings/settings_dialog.h), which also checks what the
// user entered.  OK with a refused field stays open and shows the reason
// beside that field.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <optional>

#include "settings/settings_dialog.h"

namespace btthermo::qt {

class TSettingsDialog : public QDialog {
 public:
  TSettingsDialog(const settings::TSettings& current, QWidget* parent);

  // After OK: the settings chosen; nothing after Отмена.
  const std::optional<settings::TSettings>& Result() const { return result_; }

  // One number field: its check box, the number and the reason refused.
  struct TNumberRow {
    QCheckBox* Enabled;
    QLineEdit* Value;
    QLabel* Error;
  };
  TNumberRow Upper, Lower, Silence;
  // The kept days: a number always in use, its label instead of a box.
  struct TPlainNumberRow {
    QLabel* Label;
    QLineEdit* Value;
    QLabel* Error;
  };
  TPlainNumberRow KeepDays;
  QCheckBox *TrayIcon, *MinimizeToTray, *Autostart, *StartMinimized;
  QDialogButtonBox* Buttons;

  void accept() override;

 private:
  settings::TDialogFields Fields() const;

  settings::TSettings current_;
  std::optional<settings::TSettings> result_;
};

}  // namespace btthermo::qt
