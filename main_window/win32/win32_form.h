// Builds a form's native window from its stored description: the top-level
// window, its fonts and controls, the timer, and the binding of the form's
// handlers by name.  Every handler is called through one dispatch point
// that catches an escaping exception and reports it, so the program keeps
// running.
//
// Beyond the description, the window has a context menu (right button on
// the window, or the menu key / Shift+F10 wherever the focus is) with
// "История…", the running log's item and "Настройки…", and "История…" and
// "Настройки…" in its system menu.
//
// The tray icon (win32_tray.h) is there while the settings ask for it, and
// while an alarm holds so that its balloon can show; a click on it hides or
// brings back the window (a double click acts as one click), its menu has
// "Показать окно", "История…", "Настройки…" and "Выход".  Minimised, the
// window hides to the icon when the settings say so.  When the icon goes
// (turned off, or the tray gone with Explorer), a window hidden to it
// comes back minimised.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "main_window/form_description.h"
#include "main_window/form1.h"
#include "main_window/win32/win32_controls.h"
#include "main_window/win32/win32_gdi.h"
#include "main_window/win32/win32_history_window.h"
#include "main_window/win32/win32_tray.h"

namespace btthermo::win32 {

// The window is also the sensor link's scheduler: the link's call-backs
// arrive as a posted message and a window timer.  A later start of the
// program asks it to come to the front with the registered message
// settings::kShowWindowMessage: it is shown, restored and brought to the
// front, and answers settings::kShowWindowAnswer.
class TFormWindow : public TLinkScheduler {
 public:
  // Shows an error: an exception that escaped a handler, a file that
  // could not be written.
  using TErrorReporter = TMessageReporter;

  // The standard error box: modal, with the message's title.
  static void ShowErrorBox(HWND owner, const btthermo::TMessage& message) {
    btthermo::win32::ShowErrorBox(owner, message);
  }

  TFormWindow(const TFormDescription& description, TForm1& form, HINSTANCE instance,
              TErrorReporter reportError = ShowErrorBox);
  ~TFormWindow() override;
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;

  void Show(int showCommand);
  HWND Handle() const { return window_; }

  // Where the window asks for the file of the running log and of the
  // export; the system's save dialog unless replaced.
  void SetAskSavePath(TAskSavePath askPath) { askSavePath_ = std::move(askPath); }

  // The history window while it is open, else nullptr.
  THistoryWindow* History() const {
    return history_ != nullptr && history_->IsOpen() ? history_.get() : nullptr;
  }

  // The menus' commands.  The system menu's item takes the same id as the
  // context menu's (below 0xF000, the system's own commands).
  static constexpr UINT kCommandHistory = 0x0110;
  static constexpr UINT kCommandLog = 0x0120;
  static constexpr UINT kCommandSettings = 0x0130;
  static constexpr UINT kCommandShowWindow = 0x0140;  // the tray menu's
  static constexpr UINT kCommandExit = 0x0150;        // the tray menu's

  // The tray icon (the window always has one, shown or not), and a notifier
  // that shows the alarms as its balloons (for TProgram::Notifier; it goes
  // with the window).
  TTray* Tray() const { return tray_.get(); }
  std::unique_ptr<alarms::TNotifier> MakeNotifier() {
    return std::make_unique<TAlarmNotifier>(*tray_);
  }
  // Brings the icon in line with the settings, the alarm and the view:
  // done on each tick of the form's timer and after the settings' OK.
  // Returns whether the icon is there.
  bool FollowTray();

  // The menus' commands: the history window (raised when open), the modal
  // settings dialog (OK keeps and applies the settings), and the window out
  // of the tray or the task bar (shown, restored, brought to the front).
  void ShowHistory();
  void ShowSettings();
  void ShowFromTray();

  // Shows the tray menu at a point and gives the command chosen (0: none);
  // TrackPopupMenu unless replaced (tests choose without a mouse).
  using TTrackMenu = std::function<UINT(HMENU menu, POINT at)>;
  void SetTrackTrayMenu(TTrackMenu track) { trackTrayMenu_ = std::move(track); }

  void WakeSoon() override;
  void WakeAfter(int ms) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Close();
  LRESULT LabelColors(HDC dc, HWND control);
  LRESULT ComboBoxColors(UINT message, HDC dc, HWND control);
  void SetIcon(HINSTANCE instance, const std::string& name);
  void Release();

  void CreateControls(const TFormDescription& description);
  void CreateLabel(const TControlDescription& control, int id);
  void CreateComboBox(const TControlDescription& control, int id);
  void CreateTimer(const TControlDescription& control, int id);
  void AddComponent(const std::string& name, std::unique_ptr<TObject> component);
  HFONT MakeFont(const TFontDescription& font);
  int Scale(int designPixels) const;
  RECT Bounds(const TControlDescription& control) const;

  // Calls a handler; an exception it throws is reported, not propagated.
  // Returns false when the handler ended with an exception.
  bool Dispatch(const std::function<void()>& handler);

  void AddSystemMenuItem();
  // Shows the context menu at a point on the screen and carries out the
  // chosen command.
  void ShowContextMenu(POINT at);
  // Where the menu goes when the keyboard asked for it: under the control
  // with the focus, else at the window's top-left corner.
  POINT KeyboardMenuPoint() const;
  void Command(UINT command);
  // The tray icon's mouse message: a click hides or shows the window, a
  // double click acts as one click (tray::TTrayClicks), the right button
  // opens the tray menu.
  void TrayEvent(UINT mouseMessage);
  void ShowTrayMenu();

  TForm1& form_;
  // What the window shows and changes beyond the form: the settings, the
  // sensor session.
  program::TProgram& program_;
  TErrorReporter reportError_;
  HWND window_ = nullptr;
  int screenDpi_ = 96;
  int designDpi_ = 96;
  TFontDescription formFont_;
  TColor formColor_ = TColor::clBtnFace;
  HBRUSH background_ = nullptr;  // the form's colour, behind the labels
  TGdiBrush madeBackground_;     // background_, when made for the form
  std::vector<TGdiFont> fonts_;
  std::vector<std::unique_ptr<TObject>> components_;
  std::map<HWND, TLabelControl*> labels_;
  std::vector<HWND> labelOrder_;  // in creation order
  TComboBoxControl* comboBox_ = nullptr;
  HWND firstTabStop_ = nullptr;
  std::map<UINT_PTR, std::function<void()>> timerHandlers_;
  TForm1::TCloseEvent onClose_ = nullptr;
  TAskSavePath askSavePath_ = AskSavePathDialog;
  std::unique_ptr<THistoryWindow> history_;
  std::unique_ptr<TTray> tray_;
  UINT taskbarCreated_ = 0;  // the message of a new taskbar
  // A later start's request to come to the front (settings::TInstanceClaim).
  UINT showWindowRequest_ = 0;
  TTrackMenu trackTrayMenu_;
  tray::TTrayClicks trayClicks_;  // what the icon's presses do
};

// Runs the message loop until the main window's WM_QUIT; returns its code.
// The main window and the history window get their dialog keys (Tab).
int RunMessageLoop(HWND mainWindow);

}  // namespace btthermo::win32
