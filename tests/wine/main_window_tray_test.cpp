// The tray icon of the native window, in process, under Wine: the picture
// drawn from the view, the tooltip's field, the icon's life with the
// settings (added, redrawn only on a change, removed, added again for a new
// taskbar), a click, a double click and minimising, the tray gone with
// Explorer, the tray menu, and the alarms' balloons, with and without the
// icon in the settings.  Every call to Shell_NotifyIconW goes through a
// recorder that passes it on to Wine's.
#include "form_fixture.h"  // first: <windows.h> as the window has it

#include <chrono>
#include <string>
#include <vector>

#include "check.h"
#include "main_window/win32/win32_settings_dialog.h"
#include "main_window/win32/win32_tray.h"
#include "mqtt/mqtt_publisher.h"
#include "base/wide_text.h"
#include "tray/tray_view.h"

namespace {

using btthermo::Narrow;
using btthermo::Widen;
using btthermo::alarms::TUrgency;
using btthermo::win32::TAlarmNotifier;
using btthermo::win32::TFormWindow;
using btthermo::win32::TTray;
using fixture::TFixture;

// Records every call with what it sent and what came back; refuses them
// all (as a desktop without a tray would) while `refuse` is set.
struct TRecorder {
  struct TCall {
    DWORD message;
    NOTIFYICONDATAW data;
    BOOL result;
  };
  std::vector<TCall> calls;
  bool refuse = false;

  explicit TRecorder(TTray& tray) {
    tray.ShellNotify = [this](DWORD message, NOTIFYICONDATAW* data) {
      const BOOL result = refuse ? FALSE : ::Shell_NotifyIconW(message, data);
      calls.push_back({message, *data, result});
      return result;
    };
  }
  int Count(DWORD message) const {
    int count = 0;
    for (const TCall& call : calls) count += call.message == message;
    return count;
  }
  const TCall& Last() const { return calls.back(); }
};

void Tick(TFixture& f) {
  ::SendMessageW(f.window.Handle(), WM_TIMER,
                 dynamic_cast<btthermo::win32::TTimerControl*>(f.form.Timer1)->Id(), 0);
}

// A pick of "COM3" from the selector's list, as the user makes it.
void PickCom3(TFixture& f) {
  HWND box = f.Box().Handle();
  ::SendMessageW(box, CB_SETCURSEL, 2, 0);
  ::SendMessageW(f.window.Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(box), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
}

void TrayMouse(TFixture& f, UINT mouseMessage) {
  ::SendMessageW(f.window.Handle(), TTray::kCallbackMessage, TTray::kIconId, mouseMessage);
}

bool Visible(TFixture& f) { return ::IsWindowVisible(f.window.Handle()) != FALSE; }
bool Minimized(TFixture& f) { return ::IsIconic(f.window.Handle()) != FALSE; }

// ---- the picture ----

struct TPixels {
  int side = 0;
  std::vector<DWORD> argb;  // top-down
  DWORD At(int x, int y) const { return argb[static_cast<std::size_t>(y * side + x)]; }
};

TPixels Read(HICON icon) {
  ICONINFO parts{};
  ::GetIconInfo(icon, &parts);
  BITMAP bitmap{};
  ::GetObjectW(parts.hbmColor, sizeof bitmap, &bitmap);
  TPixels pixels;
  pixels.side = bitmap.bmWidth;
  pixels.argb.resize(static_cast<std::size_t>(bitmap.bmWidth * bitmap.bmHeight));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = bitmap.bmWidth;
  info.bmiHeader.biHeight = -bitmap.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = ::CreateCompatibleDC(nullptr);
  ::GetDIBits(dc, parts.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), pixels.argb.data(), &info,
              DIB_RGB_COLORS);
  ::DeleteDC(dc);
  ::DeleteObject(parts.hbmColor);
  ::DeleteObject(parts.hbmMask);
  return pixels;
}

DWORD Opaque(btthermo::TRgb c) {
  return 0xFF000000u | (DWORD{c.R} << 16) | (DWORD{c.G} << 8) | c.B;
}

// The digits in their colour inside the margins, the square with its border,
// and clear corners, at the tray's size and larger.
void IconPicture() {
  using btthermo::tray::kIconMargin;
  const btthermo::tray::TTrayIcon cases[] = {
      {"23", btthermo::tray::kIconText},
      {"255", btthermo::alarms::kAlarmColor},
      {"--", btthermo::tray::kIconStaleText},
  };
  for (int side : {::GetSystemMetrics(SM_CXSMICON), 32}) {
    for (const auto& icon : cases) {
      std::printf("   \"%s\" at %d px\n", icon.text.c_str(), side);
      HICON handle = btthermo::win32::DrawTrayIcon(icon, side);
      if (!CHECK(handle != nullptr)) continue;
      const TPixels p = Read(handle);
      ::DestroyIcon(handle);
      CHECK_EQ(p.side, side);
      CHECK_EQ(p.At(0, 0) >> 24, 0u);  // a rounded corner: clear
      CHECK_EQ(p.At(side - 1, side - 1) >> 24, 0u);
      CHECK_EQ(p.At(side / 2, 0), Opaque(btthermo::tray::kIconBorder));
      CHECK_EQ(p.At(0, side / 2), Opaque(btthermo::tray::kIconBorder));
      int digits = 0, background = 0, outsideMargins = 0;
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
          const bool digit = p.At(x, y) == Opaque(icon.color);
          digits += digit;
          background += p.At(x, y) == Opaque(btthermo::tray::kIconBackground);
          outsideMargins += digit && (x < kIconMargin || x >= side - kIconMargin);
        }
      }
      CHECK(digits >= side / 2);  // strokes, not a speck
      CHECK(background > digits / 2);
      CHECK_EQ(outsideMargins, 0);
    }
  }
}

// The tooltip's 128 characters, the last the terminating zero; a character
// beyond the BMP is kept whole or left out.
void TooltipField() {
  struct Case {
    std::wstring text;
    std::size_t kept;
  };
  const std::wstring pair = L"\xD83C\xDF21";  // one character, two units
  const Case cases[] = {
      {L"23 °C · COM3 · 14:03:27", 23},      {std::wstring(127, L'a'), 127},
      {std::wstring(300, L'a'), 127},        {std::wstring(126, L'a') + pair, 126},
      {std::wstring(125, L'a') + pair, 127},
  };
  for (const Case& c : cases) {
    wchar_t field[128];
    std::fill(std::begin(field), std::end(field), L'#');
    btthermo::win32::CopyToField(c.text, field, 128);
    CHECK_EQ(std::wstring(field).size(), c.kept);
    CHECK(std::wstring(field) == c.text.substr(0, c.kept));
  }
}

// ---- the icon's life ----

void IconFollowsSettingsAndReadings() {
  TFixture f;
  TRecorder shell(*f.window.Tray());
  f.window.FollowTray();
  CHECK(shell.calls.empty());  // not asked for
  CHECK(!f.window.Tray()->Shown());

  f.form.Program().Settings.TrayIcon = true;
  f.window.FollowTray();
  if (!CHECK_EQ(shell.Count(NIM_ADD), 1)) return;
  const TRecorder::TCall& add = shell.Last();
  CHECK(add.result);
  CHECK_EQ(add.data.uFlags, static_cast<UINT>(NIF_ICON | NIF_TIP | NIF_MESSAGE));
  CHECK(add.data.hWnd == f.window.Handle());
  CHECK_EQ(add.data.uID, TTray::kIconId);
  CHECK_EQ(add.data.uCallbackMessage, TTray::kCallbackMessage);
  CHECK(add.data.hIcon != nullptr);
  CHECK(Narrow(add.data.szTip).starts_with("btthermo"));
  CHECK(f.window.Tray()->Shown());

  // A reading: the icon is redrawn once, with the value, port and time.
  PickCom3(f);
  Tick(f);
  CHECK_EQ(shell.Count(NIM_MODIFY), 1);
  const std::string tip = Narrow(shell.Last().data.szTip);
  const std::string head = "23 °C · COM3 · ";
  CHECK(tip.starts_with(head));
  const std::string clock = tip.substr(std::min(head.size(), tip.size()));
  CHECK(clock.size() == 8 && clock[2] == ':' && clock[5] == ':');
  CHECK(shell.Last().data.hIcon != add.data.hIcon);
  CHECK(shell.Last().result);

  // The same value a second later: the tooltip's time changes, the
  // picture is kept.
  const HICON picture = shell.Last().data.hIcon;
  ::Sleep(1100);
  Tick(f);
  CHECK_EQ(shell.Count(NIM_MODIFY), 2);
  CHECK(Narrow(shell.Last().data.szTip) != tip);
  CHECK(shell.Last().data.hIcon == picture);

  // Nothing changed: nothing sent.
  const std::size_t sent = shell.calls.size();
  f.window.FollowTray();
  f.window.FollowTray();
  CHECK_EQ(shell.calls.size(), sent);

  // A new taskbar: the icon is added again.
  ::SendMessageW(f.window.Handle(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  CHECK_EQ(shell.Count(NIM_ADD), 2);
  CHECK(f.window.Tray()->Shown());
  CHECK(shell.Last().message == NIM_ADD && shell.Last().result);
  CHECK(Narrow(shell.Last().data.szTip).starts_with(head));

  // Turned off: the icon goes.
  f.form.Program().Settings.TrayIcon = false;
  Tick(f);
  CHECK_EQ(shell.Count(NIM_DELETE), 2);  // one before the add again
  CHECK(shell.Last().message == NIM_DELETE && shell.Last().result);
  CHECK(!f.window.Tray()->Shown());
  Tick(f);
  CHECK_EQ(shell.Count(NIM_DELETE), 2);
  CHECK(f.errors.empty());
}

// The settings dialog's OK takes the icon away at once.
bool gDialogSeen = false;
void CALLBACK TurnIconOff(HWND, UINT, UINT_PTR, DWORD) {
  HWND window = ::FindWindowW(btthermo::win32::TSettingsDialog::kClassName, nullptr);
  auto* dialog = btthermo::win32::TSettingsDialog::Of(window);
  if (dialog == nullptr || gDialogSeen || !::IsWindowVisible(window)) return;
  gDialogSeen = true;
  ::SendMessageW(dialog->TrayIcon, BM_CLICK, 0, 0);
  ::SendMessageW(dialog->Ok, BM_CLICK, 0, 0);
}

// The tray menu's items, and what each does.
void TrayMenu() {
  TFixture f;
  TRecorder shell(*f.window.Tray());
  f.form.Program().Settings.TrayIcon = true;
  f.window.FollowTray();
  std::vector<std::string> texts;
  std::string choice;
  f.window.SetTrackTrayMenu([&](HMENU menu, POINT) -> UINT {
    texts.clear();
    UINT chosen = 0;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
      wchar_t text[64] = {};
      ::GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
      texts.push_back(Narrow(text));
      if (texts.back() == choice) chosen = ::GetMenuItemID(menu, i);
    }
    return chosen;
  });

  choice = "";  // dismissed
  TrayMouse(f, WM_RBUTTONUP);
  CHECK(texts ==
        (std::vector<std::string>{"Показать окно", "История…", "Настройки…", "", "Выход"}));
  CHECK(Visible(f));

  ::ShowWindow(f.window.Handle(), SW_HIDE);
  choice = "Показать окно";
  TrayMouse(f, WM_RBUTTONUP);
  CHECK(Visible(f));

  choice = "История…";
  TrayMouse(f, WM_RBUTTONUP);
  CHECK(f.window.History() != nullptr);

  choice = "Настройки…";
  gDialogSeen = false;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &TurnIconOff);
  TrayMouse(f, WM_RBUTTONUP);
  ::KillTimer(nullptr, timer);
  CHECK(gDialogSeen);
  CHECK(!f.form.Program().Settings.TrayIcon);
  CHECK(!f.window.Tray()->Shown());
  CHECK_EQ(shell.Count(NIM_DELETE), 1);

  f.form.Program().Settings.TrayIcon = true;
  f.window.FollowTray();
  choice = "Выход";
  TrayMouse(f, WM_RBUTTONUP);
  CHECK(f.window.Handle() == nullptr);  // closed, and the icon with it
  CHECK_EQ(shell.Count(NIM_DELETE), 2);
  CHECK(shell.Last().message == NIM_DELETE && shell.Last().result);
  MSG quit;
  CHECK(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // the program ends
  CHECK(f.errors.empty());
}

// A click hides a window on screen and brings back a hidden or minimised
// one.
void ClickTogglesTheWindow() {
  TFixture f;
  f.form.Program().Settings.TrayIcon = true;
  f.window.FollowTray();
  TrayMouse(f, WM_LBUTTONUP);
  CHECK(!Visible(f));
  TrayMouse(f, WM_LBUTTONUP);
  CHECK(Visible(f) && !Minimized(f));
  ::ShowWindow(f.window.Handle(), SW_MINIMIZE);
  TrayMouse(f, NIN_SELECT);
  CHECK(Visible(f) && !Minimized(f));
  CHECK(::GetForegroundWindow() == f.window.Handle());
}

// A double click comes as the first click's release, the double click,
// and its own release: the pair acts once, as one click, on a shown, a
// hidden and a minimised window.
void DoubleClickActsOnce() {
  TFixture f;
  f.form.Program().Settings.TrayIcon = true;
  f.window.FollowTray();
  const auto doubleClick = [&f] {
    for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE, WM_LBUTTONDBLCLK, WM_MOUSEMOVE,
                         WM_LBUTTONUP}) {
      TrayMouse(f, message);
    }
  };
  doubleClick();
  CHECK(!Visible(f));
  doubleClick();
  CHECK(Visible(f) && !Minimized(f));
  CHECK(::GetForegroundWindow() == f.window.Handle());
  ::ShowWindow(f.window.Handle(), SW_MINIMIZE);
  doubleClick();
  CHECK(Visible(f) && !Minimized(f));
  TrayMouse(f, WM_LBUTTONUP);  // the next click toggles again
  CHECK(!Visible(f));

  // After the menu, the double click alone (no click of the pair seen)
  // acts as a click.
  f.window.SetTrackTrayMenu([](HMENU, POINT) -> UINT { return 0; });
  TrayMouse(f, WM_RBUTTONUP);
  CHECK(!Visible(f));
  TrayMouse(f, WM_LBUTTONDBLCLK);
  CHECK(Visible(f) && !Minimized(f));
  TrayMouse(f, WM_LBUTTONUP);  // its own release
  CHECK(Visible(f));
  CHECK(f.errors.empty());
}

// Explorer ends: the tray refuses every call, found at the next redraw
// (a reading) and the add tried after it.  A window hidden to the icon
// comes back minimised to the task bar, however it was hidden: by a click
// on the icon, by minimising, or never shown since the start into the
// tray.  A new taskbar (TaskbarCreated) gets the icon again; the window
// stays in the task bar.
void TrayGoneBringsTheWindowBack() {
  enum class THidden { kByClick, kByMinimising, kNeverShown };
  for (const THidden way : {THidden::kByClick, THidden::kByMinimising, THidden::kNeverShown}) {
    std::printf("   hidden %s\n", way == THidden::kByClick        ? "by a click"
                                  : way == THidden::kByMinimising ? "by minimising"
                                                                  : "since the start");
    TFixture f({}, {}, way != THidden::kNeverShown);
    TRecorder shell(*f.window.Tray());
    f.form.Program().Settings.TrayIcon = true;
    f.form.Program().Settings.MinimizeToTray = true;
    f.window.FollowTray();
    if (!CHECK(f.window.Tray()->Shown())) continue;
    switch (way) {
      case THidden::kByClick:
        TrayMouse(f, WM_LBUTTONUP);
        break;
      case THidden::kByMinimising:
        ::SendMessageW(f.window.Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        TFixture::Pump();
        break;
      case THidden::kNeverShown:
        CHECK(btthermo::tray::StartShow(true, f.window.Tray()->Shown()) ==
              btthermo::tray::TStartShow::kHidden);
        break;
    }
    if (!CHECK(!Visible(f))) continue;

    shell.refuse = true;
    const std::size_t before = shell.calls.size();
    PickCom3(f);
    Tick(f);
    if (!CHECK(shell.calls.size() >= before + 3)) continue;
    CHECK(shell.calls[before].message == NIM_MODIFY && !shell.calls[before].result);
    CHECK(shell.Last().message == NIM_ADD && !shell.Last().result);
    CHECK(!f.window.Tray()->Shown());
    CHECK(!f.window.Tray()->Available());
    CHECK(Visible(f) && Minimized(f));
    Tick(f);
    CHECK(Visible(f) && Minimized(f));

    shell.refuse = false;
    ::SendMessageW(f.window.Handle(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    CHECK(f.window.Tray()->Shown());
    CHECK(shell.Last().message == NIM_ADD && shell.Last().result);
    CHECK(Narrow(shell.Last().data.szTip).starts_with("23 °C · COM3"));
    CHECK(Visible(f) && Minimized(f));
    CHECK(f.errors.empty());
  }
}

// Minimised, the window hides to the icon only with both settings on, and
// comes back with a click; a window hidden to an icon that goes comes back.
void MinimizeHides() {
  struct Case {
    bool icon, minimizeToTray, hides;
  };
  for (const Case c :
       {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
    std::printf("   icon %d, minimise to tray %d\n", c.icon, c.minimizeToTray);
    TFixture f;
    f.form.Program().Settings.TrayIcon = c.icon;
    f.form.Program().Settings.MinimizeToTray = c.minimizeToTray;
    f.window.FollowTray();
    ::SendMessageW(f.window.Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    TFixture::Pump();
    CHECK(Minimized(f));
    CHECK(Visible(f) == !c.hides);
    if (c.hides) {
      TrayMouse(f, WM_LBUTTONUP);
      CHECK(Visible(f) && !Minimized(f));
      ::ShowWindow(f.window.Handle(), SW_MINIMIZE);
      CHECK(!Visible(f));
      f.form.Program().Settings.TrayIcon = false;  // the icon goes: the window comes back
      f.window.FollowTray();
      CHECK(Visible(f) && Minimized(f));  // to the task bar
    }
  }
}

// ---- balloons ----

void Balloons() {
  TFixture f;
  TRecorder shell(*f.window.Tray());
  f.form.Program().Settings.TrayIcon = true;
  f.window.FollowTray();
  TAlarmNotifier balloons(*f.window.Tray());

  struct Case {
    TUrgency urgency;
    DWORD flags;
  };
  for (const Case c : {Case{TUrgency::kCritical, NIIF_WARNING | NIIF_RESPECT_QUIET_TIME},
                       Case{TUrgency::kNormal, NIIF_INFO | NIIF_RESPECT_QUIET_TIME},
                       Case{TUrgency::kLow, NIIF_INFO | NIIF_RESPECT_QUIET_TIME}}) {
    CHECK(balloons.Show("temperature", "Температура выше нормы: 31 °C", "Верхняя граница 30 °C",
                        c.urgency));
    const TRecorder::TCall& call = shell.Last();
    CHECK(call.message == NIM_MODIFY && call.result);
    CHECK_EQ(call.data.uFlags, static_cast<UINT>(NIF_INFO));
    CHECK_EQ(Narrow(call.data.szInfoTitle), std::string("Температура выше нормы: 31 °C"));
    CHECK_EQ(Narrow(call.data.szInfo), std::string("Верхняя граница 30 °C"));
    CHECK_EQ(call.data.dwInfoFlags, c.flags);
  }
  // The fields' sizes: 64 and 256 characters with the zero.
  CHECK(
      balloons.Show("silence", std::string(100, 'T'), std::string(400, 'B'), TUrgency::kCritical));
  CHECK_EQ(std::wstring(shell.Last().data.szInfoTitle).size(), 63u);
  CHECK_EQ(std::wstring(shell.Last().data.szInfo).size(), 255u);

  // Withdrawn only while it is the balloon shown.
  const std::size_t sent = shell.calls.size();
  CHECK(!balloons.Withdraw("temperature"));
  CHECK_EQ(shell.calls.size(), sent);
  CHECK(balloons.Withdraw("silence"));
  CHECK(shell.Last().message == NIM_MODIFY && shell.Last().result);
  CHECK_EQ(shell.Last().data.uFlags, static_cast<UINT>(NIF_INFO));
  CHECK(shell.Last().data.szInfo[0] == L'\0');
  CHECK(!balloons.Withdraw("silence"));
}

// Without a tray nothing fails: no icon, no balloon, the window as ever.
void NoTray() {
  TFixture f;
  TRecorder shell(*f.window.Tray());
  shell.refuse = true;
  f.form.Program().Settings.TrayIcon = true;
  f.form.Program().Settings.MinimizeToTray = true;
  f.window.FollowTray();
  CHECK(!f.window.Tray()->Shown());
  CHECK(!f.window.Tray()->Available());
  TAlarmNotifier balloons(*f.window.Tray());
  CHECK(!balloons.Show("temperature", "Температура выше нормы: 31 °C", "", TUrgency::kCritical));
  CHECK(!balloons.Withdraw("temperature"));
  ::SendMessageW(f.window.Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  CHECK(Visible(f) && Minimized(f));  // minimised as usual, never out of reach
  CHECK(f.errors.empty());
}

// With the icon off in the settings, an alarm brings it for as long as it
// holds, so that its balloons show; the window's own notifier is used.
void AlarmBringsTheIcon() {
  TFixture f;
  TRecorder shell(*f.window.Tray());
  auto steady = btthermo::history::TSteadyClock::now();
  f.form.Program().Session().SetAlarmClocks({[&steady] { return steady; }, {}});
  f.form.Program().Notifier = f.window.MakeNotifier();
  btthermo::settings::TSettings limits = f.form.Program().Settings;
  limits.UpperLimit = 20;
  f.form.Program().ApplySettings(limits);
  PickCom3(f);
  Tick(f);  // 23 °C: above, not yet long enough
  CHECK(shell.calls.empty());
  CHECK(!f.window.Tray()->Shown());

  steady += std::chrono::seconds(6);
  Tick(f);
  CHECK(shell.calls.empty());
  steady += std::chrono::seconds(5);  // 11 s above the limit
  Tick(f);
  CHECK(f.form.Program().Session().Alarms.Alarmed());
  if (!CHECK_EQ(shell.Count(NIM_ADD), 1)) return;
  CHECK(shell.calls[0].message == NIM_ADD && shell.calls[0].result);
  CHECK(Narrow(shell.calls[0].data.szTip).starts_with("23 °C"));
  CHECK(shell.calls[1].message == NIM_MODIFY && shell.calls[1].data.uFlags == NIF_INFO);
  CHECK(Narrow(shell.calls[1].data.szInfoTitle).starts_with("Температура выше нормы"));
  CHECK_EQ(shell.calls[1].data.dwInfoFlags,
           static_cast<DWORD>(NIIF_WARNING | NIIF_RESPECT_QUIET_TIME));
  CHECK(f.window.Tray()->Shown());
  steady += std::chrono::seconds(1);
  Tick(f);
  CHECK(f.window.Tray()->Shown());  // while it holds

  f.serial.values = {15};
  steady += std::chrono::seconds(1);
  Tick(f);  // 15 °C: back to normal
  CHECK(!f.form.Program().Session().Alarms.Alarmed());
  CHECK_EQ(shell.Count(NIM_DELETE), 1);
  CHECK(!f.window.Tray()->Shown());
  CHECK(f.errors.empty());
}

// With a reminder set, the alarm's balloon comes again every that many
// minutes while the alarm holds, and no more once it ended.
void AlarmBalloonComesAgain() {
  TFixture f;
  TRecorder shell(*f.window.Tray());
  auto steady = btthermo::history::TSteadyClock::now();
  f.form.Program().Session().SetAlarmClocks({[&steady] { return steady; }, {}});
  f.form.Program().Notifier = f.window.MakeNotifier();
  btthermo::settings::TSettings limits = f.form.Program().Settings;
  limits.UpperLimit = 20;
  limits.ReminderMinutes = 1;
  f.form.Program().ApplySettings(limits);
  PickCom3(f);
  Tick(f);  // 23 °C: above
  steady += std::chrono::seconds(6);
  Tick(f);
  steady += std::chrono::seconds(5);  // 11 s above the limit
  Tick(f);
  CHECK(f.form.Program().Session().Alarms.Alarmed());
  const auto balloons = [&shell] {
    int count = 0;
    for (const TRecorder::TCall& call : shell.calls) {
      count += call.message == NIM_MODIFY && call.data.uFlags == NIF_INFO &&
               Narrow(call.data.szInfoTitle) == "Температура выше нормы: 23 °C";
    }
    return count;
  };
  CHECK_EQ(balloons(), 1);
  steady += std::chrono::seconds(59);
  Tick(f);
  CHECK_EQ(balloons(), 1);
  steady += std::chrono::seconds(1);  // a minute after it was shown
  Tick(f);
  CHECK_EQ(balloons(), 2);
  CHECK(f.window.Tray()->Shown());
  steady += std::chrono::seconds(60);
  Tick(f);
  CHECK_EQ(balloons(), 3);

  f.serial.values = {15};
  steady += std::chrono::seconds(1);
  Tick(f);  // back to normal
  CHECK(!f.form.Program().Session().Alarms.Alarmed());
  steady += std::chrono::seconds(300);
  Tick(f);
  CHECK_EQ(balloons(), 3);
  CHECK(f.errors.empty());
}

// ---- publishing over MQTT ----

// The settings dialog's MQTT status line, read from the tray menu's
// "Настройки…" once the dialog is up; the dialog is then cancelled.
std::string gDialogStatus;
void CALLBACK ReadStatus(HWND, UINT, UINT_PTR, DWORD) {
  HWND window = ::FindWindowW(btthermo::win32::TSettingsDialog::kClassName, nullptr);
  auto* dialog = btthermo::win32::TSettingsDialog::Of(window);
  if (dialog == nullptr || gDialogSeen || !::IsWindowVisible(window)) return;
  gDialogSeen = true;
  wchar_t text[512] = {};
  ::GetWindowTextW(dialog->Mqtt.Status, text, 512);
  gDialogStatus = Narrow(text);
  ::SendMessageW(dialog->Cancel, BM_CLICK, 0, 0);
}

// Publishing on, to a port of 127.0.0.1 where nothing listens: the status
// (the failure) is the tooltip's second line, cut to the field, and the
// settings dialog's status line; off, the line goes.
void PublisherStatus() {
  TFixture f;
  TRecorder shell(*f.window.Tray());
  btthermo::settings::TSettings settings = f.form.Program().Settings;
  settings.TrayIcon = true;
  settings.MqttEnabled = true;
  settings.MqttHost = "127.0.0.1";
  settings.MqttPort = 1;
  settings.MqttDeviceId = "btthermo_wine_test";  // made in an earlier run
  f.form.Program().Settings = settings;          // as UseSettings loads them
  f.form.Program().UsePublisher();
  using TState = btthermo::mqtt::TPublisherStatus::TState;
  const DWORD start = ::GetTickCount();
  while (f.form.Program().Publisher()->Status().State != TState::kRetrying &&
         ::GetTickCount() - start < 10000) {
    ::Sleep(20);
  }
  const std::string status = f.form.Program().MqttStatusText();
  if (!CHECK(f.form.Program().Publisher()->Status().State == TState::kRetrying)) return;
  CHECK(status.starts_with("MQTT: "));

  f.window.FollowTray();
  if (!CHECK(!shell.calls.empty())) return;
  const std::wstring whole = Widen("btthermo\n" + status);
  CHECK(std::wstring(shell.Last().data.szTip) == whole.substr(0, 127));

  gDialogSeen = false;
  gDialogStatus.clear();
  f.window.SetTrackTrayMenu([](HMENU menu, POINT) -> UINT {
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
      wchar_t text[64] = {};
      ::GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
      if (Narrow(text) == "Настройки…") return ::GetMenuItemID(menu, i);
    }
    return 0;
  });
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &ReadStatus);
  TrayMouse(f, WM_RBUTTONUP);
  ::KillTimer(nullptr, timer);
  CHECK(gDialogSeen);
  CHECK(gDialogStatus.starts_with("MQTT: "));
  CHECK_EQ(gDialogStatus, f.form.Program().MqttStatusText());

  settings.MqttEnabled = false;
  f.form.Program().ApplySettings(settings);
  const DWORD off = ::GetTickCount();
  while (!f.form.Program().MqttStatusText().empty() && ::GetTickCount() - off < 10000) ::Sleep(20);
  CHECK_EQ(f.form.Program().MqttStatusText(), std::string());
  Tick(f);
  CHECK(Narrow(shell.Last().data.szTip).find('\n') == std::string::npos);
  CHECK(f.errors.empty());
}

}  // namespace

int main() {
  check::Run("the icon's picture", IconPicture);
  check::Run("the tooltip's field", TooltipField);
  check::Run("the icon follows the settings and the readings", IconFollowsSettingsAndReadings);
  check::Run("a click toggles the window", ClickTogglesTheWindow);
  check::Run("a double click acts once", DoubleClickActsOnce);
  check::Run("minimising hides to the icon", MinimizeHides);
  check::Run("the tray gone brings a hidden window back", TrayGoneBringsTheWindowBack);
  check::Run("balloons", Balloons);
  check::Run("the alarm's balloon again while it holds", AlarmBalloonComesAgain);
  check::Run("without a tray", NoTray);
  check::Run("an alarm brings the icon", AlarmBringsTheIcon);
  check::Run("the tray menu", TrayMenu);
  check::Run("the publisher's status", PublisherStatus);
  return check::Summary();
}
