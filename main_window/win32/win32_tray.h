// The tray icon on Win32 (the notification area): Shell_NotifyIconW with
// the digits, colour and tooltip of tray::TTrayView drawn with GDI, and the
// alarms' balloons over it (TAlarmNotifier).  What the icon shows, when
// it is there and what a click does are decided in tray/tray_view.h; this
// only draws and forwards.
#pragma once

#include "main_window/win32/win32_controls.h"  // first: <windows.h>

#include <shellapi.h>

#include <functional>
#include <optional>
#include <string>

#include "alarms/notifier.h"
#include "tray/tray_view.h"

namespace btthermo::win32 {

// The icon's picture: the digits of `icon` in its colour, bold, as wide as
// the square allows but kIconMargin, on a rounded square of
// kIconBackground with a kIconBorder line; outside the corners the icon is
// transparent.  `side` pixels square, 32-bit with alpha.  The caller
// destroys the icon.
HICON DrawTrayIcon(const tray::TTrayIcon& icon, int side);

// Copies `text` into a fixed field of `capacity` characters (the last one
// the terminating zero), cut short where needed but never inside a
// surrogate pair.
void CopyToField(const std::wstring& text, wchar_t* field, std::size_t capacity);

class TTray {
 public:
  // The message the icon's events come back as, to the window: wParam the
  // icon's id, lParam the mouse message (WM_LBUTTONUP, WM_RBUTTONUP …).
  static constexpr UINT kCallbackMessage = WM_APP + 2;
  static constexpr UINT kIconId = 1;

  // Where the calls go: Shell_NotifyIconW unless replaced (tests watch or
  // refuse them).
  using TShellNotify = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;
  TShellNotify ShellNotify = [](DWORD message, NOTIFYICONDATAW* data) {
    return ::Shell_NotifyIconW(message, data);
  };

  // The icon of `window`, drawn from what `view` gives when it is asked.
  TTray(HWND window, std::function<tray::TTrayView()> view);
  ~TTray();  // takes the icon away
  TTray(const TTray&) = delete;
  TTray& operator=(const TTray&) = delete;

  // Puts the icon in the tray (NIM_ADD) or takes it away (NIM_DELETE), as
  // `shown` says; while it is there, redraws it (NIM_MODIFY) only when the
  // view has changed since it was last sent.  A redraw the tray refuses,
  // and an add after it, mean the tray has gone (Explorer ended): the icon
  // is lost, Shown and Available false.  True when the icon is there.
  // Not Qt's Show: the window keeps one TTray, whose icon comes and goes.
  bool Sync(bool shown);
  // The taskbar was made anew (Explorer restarted): the icon that was
  // there, or lost with the old tray, is added again, and a tray that
  // refused before is tried again.
  void Readd();
  bool Shown() const { return shown_; }
  // False once an add has failed: the desktop has no tray, or its tray
  // went away; true again with a new taskbar (Readd).
  bool Available() const { return available_; }

  // A balloon over the icon (NIF_INFO): `flags` are NIIF_*.  Adds the icon
  // first when it is not there.  False when the tray refused either.
  bool ShowBalloon(const std::string& title, const std::string& text, DWORD flags);
  // Takes the balloon away (NIF_INFO with no text).
  bool ClearBalloon();

 private:
  NOTIFYICONDATAW Data(UINT flags) const;
  bool Add();
  void Remove();

  HWND window_;
  std::function<tray::TTrayView()> view_;
  bool shown_ = false;
  bool available_ = true;
  bool lost_ = false;                    // shown, until the tray refused it
  std::optional<tray::TTrayView> sent_;  // what the icon shows now
  HICON icon_ = nullptr;                 // its picture
};

// The alarms' notifications as balloons over the tray icon.  Windows shows
// one balloon at a time: a later one replaces the earlier, whatever its
// key, and Withdraw takes it away only while it is the one shown.
// Critical events (an alarm starts) carry the warning sign, the others
// (back to normal, data again) the information sign; both respect the
// user's quiet time.
class TAlarmNotifier final : public alarms::TNotifier {
 public:
  explicit TAlarmNotifier(TTray& tray) : tray_(tray) {}
  bool Show(const std::string& key, const std::string& summary, const std::string& body,
            alarms::TUrgency urgency) override;
  bool Withdraw(const std::string& key) override;

  // NIIF_WARNING or NIIF_INFO, with NIIF_RESPECT_QUIET_TIME.
  static DWORD Flags(alarms::TUrgency urgency);
  const TTray& Tray() const { return tray_; }

 private:
  TTray& tray_;
  std::optional<std::string> shownKey_;
};

}  // namespace btthermo::win32
