// The settings dialog on Win32: "Настройки", a modal window built in code
// with check boxes, edit fields and the reason beside a refused field,
// drawn from the shared dialog model (settings/settings_dialog.h), which
// also checks what the user entered.  Below the check boxes the MQTT group:
// its fields in use only while "Публиковать по MQTT" is on, the password
// masked (ES_PASSWORD), no TLS box (Windows publishes over plain TCP), a
// line saying where the password is kept and the status line of the
// context's MqttStatus, asked again while the dialog is open.
#pragma once

#include "main_window/win32/win32_controls.h"  // first: <windows.h>
#include "main_window/win32/win32_gdi.h"

#include <array>
#include <optional>

#include "settings/settings_dialog.h"

namespace btthermo::win32 {

class TSettingsDialog {
 public:
  // The window class, for finding an open dialog.
  static constexpr const wchar_t* kClassName = L"BtthermoSettings";

  // Builds the dialog, owned by owner, showing `current`; Run shows it.
  TSettingsDialog(const settings::TSettings& current, HWND owner,
                  settings::TDialogContext context = settings::SystemDialogContext());
  ~TSettingsDialog();
  TSettingsDialog(const TSettingsDialog&) = delete;
  TSettingsDialog& operator=(const TSettingsDialog&) = delete;

  // Shows the dialog modally (the owner disabled) until OK with every field
  // accepted, Отмена, Escape or its close; gives the settings after OK.
  // Not Qt's Result: no toolkit runs the modal loop here, so Run does.
  std::optional<settings::TSettings> Run();

  // The dialog of an open window of kClassName, else nullptr.
  static TSettingsDialog* Of(HWND window);

  // The controls, for the tests.
  // A number row (settings::kNumberRows): its check box, or for a number
  // always in use its label instead, the number and the reason refused.
  struct TNumberRow {
    HWND Enabled = nullptr, Label = nullptr, Value = nullptr, Error = nullptr;
  };
  std::array<TNumberRow, settings::kNumberRowCount> NumberRows;
  TNumberRow& Upper = NumberRows[settings::kUpperRow];
  TNumberRow& Lower = NumberRows[settings::kLowerRow];
  TNumberRow& Silence = NumberRows[settings::kSilenceRow];
  TNumberRow& Reminder = NumberRows[settings::kReminderRow];
  TNumberRow& KeepDays = NumberRows[settings::kKeepDaysRow];
  // The check boxes below them (settings::kCheckRows).
  std::array<HWND, settings::kCheckRowCount> CheckRows{};
  HWND TrayIcon = nullptr, MinimizeToTray = nullptr, Autostart = nullptr, StartMinimized = nullptr,
       Ok = nullptr, Cancel = nullptr;
  // A text field of the MQTT group: its label, the text and the reason
  // refused (none for fields never refused).
  struct TTextRow {
    HWND Label = nullptr, Value = nullptr, Error = nullptr;
  };
  struct TMqttGroup {
    HWND Group = nullptr, Enabled = nullptr;
    TTextRow Host, Port, User, Password, SensorName, Prefix;
    HWND Tls = nullptr;  // hidden where TLS is not offered
    HWND PasswordPlace = nullptr, Status = nullptr;
  };
  TMqttGroup Mqtt;
  HWND Handle() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  settings::TDialogFields Fields() const;
  void Accept();
  void End(bool accepted);
  // Enables the MQTT fields by the shared rule.
  void FollowMqttEnabled();
  void ShowMqttStatus();

  settings::TSettings current_;
  settings::TDialogContext context_;
  HWND owner_ = nullptr;
  HWND window_ = nullptr;
  TGdiFont font_;
  bool running_ = false;
  bool ownerDisabled_ = false;  // by Run, until End
  std::optional<settings::TSettings> result_;
};

}  // namespace btthermo::win32
