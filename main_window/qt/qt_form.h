// The Qt window of TForm1, built from the form's stored description.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "main_window/form1.h"
#include "main_window/form_description.h"
#include "qt_history_window.h"
#include "qt_tray.h"
#include "settings/single_instance.h"

namespace btthermo::qt {

class TComboBoxControl;
class TTimerControl;

// Shows an error message (history::FileErrorMessage, ExceptionMessage)
// over a window.  The default puts up a modal critical-error box and waits
// until it is closed; the box is placed by history::ErrorBoxPlace, clear
// of the main window's value (TFormWindow::ValueLabel).
using TErrorReporter = std::function<void(QWidget* parent, const btthermo::TMessage& message)>;

// Replaces the reporter and returns the previous one.
TErrorReporter SetErrorReporter(TErrorReporter reporter);
// Shows a message through the current reporter.
void ShowError(QWidget* parent, const btthermo::TMessage& message);

// Runs one event handler as the message loop dispatches it: an exception
// escaping the handler is reported (btthermo::RunHandler) and the program
// goes on.  Returns false when the handler ended with an exception.
bool Dispatch(const std::function<void()>& handler);

// Loads Qt's own Russian texts (qtbase_ru from Qt's translations folder),
// so that its dialogs and message boxes speak the program's language.
// Returns false when they are not installed.
bool InstallQtTranslations();

// The window of a TForm1.  The constructor creates every control of the
// description in its order, stores each in the form's field of the same
// name, binds the named handlers and starts the enabled timers.  Positions,
// sizes and fonts are scaled from the description's PixelsPerInch to the
// screen's logical density; controls are placed absolutely, so resizing the
// window moves none of them.  `form` must outlive the window.
//
// The window is also the sensor link's scheduler: the link's call-backs
// arrive as queued calls and a single-shot timer on the window's thread.
//
// Its context menu, the same wherever it opens on the window (the port
// selector's own edit menu gives way to it): "История…" shows the history
// window, one at a time; "Записывать в файл…" starts the running log in a
// file chosen in the save dialog, and reads "Остановить запись" while the
// log runs; "Настройки…" opens the settings dialog; "Bluetooth-датчик…"
// the Bluetooth sensor's dialog.  A right-click, the menu key and Shift+F10 open it.
//
// The tray icon (TTray) is there while tray::TrayShown holds for the
// settings and the desktop's tray; it shows TProgram::TrayView, looked at
// after every tick, pick and OK of the settings.  With "Сворачивать в
// значок" on, minimising hides the window to it; a click on it hides or
// shows the window (tray::ClickAction), a double click acts as one click
// (tray::TTrayClicks); its menu shows the window, the history or the
// settings, or closes the window, which ends the program.  When the icon
// goes, a window hidden to it comes back minimised (tray::WhenTrayGoes).
class TFormWindow : public QWidget, public TLinkScheduler {
 public:
  TFormWindow(const TFormDescription& description, TForm1& form, QWidget* parent = nullptr);
  ~TFormWindow() override;

  // The designed outer size, frame included, scaled to the screen.
  QSize OuterSize() const { return outerSize_; }

  void WakeSoon() override;
  void WakeAfter(int ms) override;

  // The menu's commands.  ShowHistory opens the history window, or raises
  // the one already open.  The log's item runs TProgram::LogCommand.
  void ShowHistory();
  // The history window while it is open, else nullptr.
  THistoryWindow* History() const { return history_; }
  // "Настройки…": the modal settings dialog; OK keeps and applies the
  // settings (TProgram::ApplySettings), Отмена changes nothing.
  void ShowSettings();
  // "Bluetooth-датчик…": the modal dialog of the paired sensors over the
  // program's watch (TBluetoothDialog); its OK keeps the assignment and
  // picks the port assigned in the selector as the user would (its text
  // set, then TForm1::ComPortChange), Отмена picks nothing.
  void ShowBluetooth();
  // The settings dialog's OK: TProgram::ApplySettings, then the tray icon
  // comes or goes as they say.
  void ApplySettings(const settings::TSettings& chosen);

  // Whether the desktop has a tray to put the icon in; by default
  // QSystemTrayIcon::isSystemTrayAvailable.  Replacing it looks again.
  void SetTrayAvailability(std::function<bool()> available);
  bool TrayAvailable() const { return trayAvailable_(); }
  // The icon while it is there, else nullptr.
  TTray* Tray() const { return tray_.get(); }
  // The icon comes or goes as tray::TrayShown says now and shows the
  // program's TrayView (drawn anew only when that changed).  Returns whether
  // the icon is there.
  bool FollowTray();
  // Out of the tray or the task bar: shown, restored, in front, active.
  void ShowFromTray();
  // Answers the later starts of the program: each that asks through
  // `claim` (held by this copy, and outliving the window) brings the
  // window out with ShowFromTray.
  void AnswerLaterStarts(settings::TInstanceClaim& claim);

  // The value's label (the form's Label1), which error boxes keep clear
  // of; nullptr when the description has none.
  QWidget* ValueLabel() const;

  // Runs when the window has closed (FormClose let it); the program ends
  // there.
  std::function<void()> OnClosed;

 protected:
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  int Scale(int pixels) const;
  QFont MakeFont(const TFontDescription& font) const;
  void CreateLabel(const TControlDescription& c);
  void CreateComboBox(const TControlDescription& c);
  void CreateTimer(const TControlDescription& c);
  void AddComponent(const std::string& name, TObject* component);
  // The dispatching call of the form's notify handler `name`; empty for "".
  std::function<void()> Bind(const std::string& name, TObject* sender);
  void FitFrame();

  TForm1& form_;
  // What the window shows and changes beyond the form: the settings, the
  // sensor session.
  program::TProgram& program_;
  TForm1::TCloseEvent onClose_ = nullptr;
  TColor fontColor_ = TColor::clWindowText;  // the form's font's
  double scale_ = 1.0;
  QSize outerSize_;
  bool frameFitted_ = false;
  std::vector<TComboBoxControl*> comboBoxes_;
  std::vector<TTimerControl*> timers_;
  QTimer* linkTimer_ = nullptr;
  QPointer<THistoryWindow> history_;
  std::function<bool()> trayAvailable_;
  std::unique_ptr<TTray> tray_;
  tray::TTrayClicks trayClicks_;  // what the icon's presses do
};

}  // namespace btthermo::qt
