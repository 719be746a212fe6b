// The tray icon as both front ends show it, decided here without a GUI
// toolkit: the digits and their colour, the tooltip, the menu, and where
// the window goes when it is minimised, started or clicked.  The front
// ends only draw what TrayView gives and follow these rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/history_view.h"
#include "history/readings.h"
#include "settings/settings.h"

namespace btthermo::tray {

// What the icon is drawn from: the value shown in the window, if any, when
// it arrived, the port, whether it is stale or alarmed, and the MQTT
// publisher's status.
struct TTrayState {
  std::optional<int> celsius;             // the latest reading shown
  std::optional<history::TTime> arrived;  // its wall time
  std::string port;                       // "COM3"; empty: none picked
  bool stale = false;                     // the window greys the value
  bool alarmed = false;                   // an alarm holds
  std::string mqttStatus{};               // "MQTT: подключено"; empty: off
};

// The icon: its digits in their colour on a light square, so that they
// read on dark and light panels alike.
struct TTrayIcon {
  std::string text;  // "23", "255"; kIconNoValue before any reading
  btthermo::TRgb color;
  friend bool operator==(const TTrayIcon&, const TTrayIcon&) = default;
};
struct TTrayView {
  TTrayIcon icon;
  // "23 °C · COM3 · 14:03:27", and "\nMQTT: подключено" while publishing
  // is on.  The status comes last: where the system cuts a long tooltip
  // (Windows: 127 characters), the first line stays whole.
  std::string tooltip;
  friend bool operator==(const TTrayView&, const TTrayView&) = default;
};

// The icon's square and the digits' colours: the usual black, the grey of
// a stale value, the alarm's red (alarms win over staleness, as in the
// window).  Rounded corners: kCornerPercent of the side.
inline constexpr btthermo::TRgb kIconBackground{255, 255, 255};
inline constexpr btthermo::TRgb kIconBorder{110, 110, 110};
inline constexpr btthermo::TRgb kIconText{0, 0, 0};
inline constexpr btthermo::TRgb kIconStaleText{128, 128, 128};
inline constexpr int kCornerPercent = 20;
// The digits fill the square's width but this margin, in pixels.
inline constexpr int kIconMargin = 1;

TTrayView TrayView(const TTrayState& state);

// The tray menu, top to bottom.  An empty text is a separator.
enum class TTrayCommand { kShowWindow, kHistory, kSettings, kExit, kNone };
struct TTrayMenuItem {
  const char* text;
  TTrayCommand command;
};
std::vector<TTrayMenuItem> TrayMenu();

// Whether the icon is there: asked for in the settings, and the desktop
// has a tray to put it in.
bool TrayShown(const settings::TSettings& settings, bool trayAvailable);
// Minimising hides the window to the icon only when the icon is there and
// "Сворачивать в значок" is on; otherwise it minimises as usual, so that a
// window is never out of reach.
bool HidesOnMinimize(const settings::TSettings& settings, bool trayAvailable);

// How the window appears at start.
enum class TStartShow { kNormal, kMinimized, kHidden };
// Started minimised: into the tray when the icon is there, else minimised
// to the task bar.
TStartShow StartShow(bool startMinimized, bool trayShown);

// A click on the icon: a window on screen goes to the tray, any other
// (hidden or minimised) is shown, restored and brought to the front.
enum class TClickAction { kShow, kHide };
TClickAction ClickAction(bool windowVisible, bool windowMinimized);

// The icon's left button as the front ends get it: Qt reports a click
// (QSystemTrayIcon::Trigger) and, for the second press of a pair within
// the double-click time, a double click alone; Win32 reports each release
// (WM_LBUTTONUP, NIN_SELECT) and, between the pair's two releases, the
// double click (WM_LBUTTONDBLCLK).  kOther: anything else the icon got
// (its menu), which ends a pair.
enum class TIconPress { kClick, kRelease, kDoubleClick, kOther };

// What the icon's presses do to the window.  A double click acts once, as
// one click: on a hidden window it shows it, on a shown one it hides it.
// Its first click has done that already, so the double click does again
// what that click did (showing a shown window brings it to the front,
// hiding a hidden one does nothing), and the release that ends the pair
// does nothing.  A double click with no click before it (the tray sent
// the pair's second press alone) acts as a click.
class TTrayClicks {
 public:
  // What to do for `press`, the window on screen or not, minimised or
  // not, as it is now; nothing for the menu and the pair's last release.
  std::optional<TClickAction> Press(TIconPress press, bool windowVisible, bool windowMinimized);

 private:
  std::optional<TClickAction> lastClick_;  // the last press was this click
  bool afterDoubleClick_ = false;          // the last press was a double click
};

// The icon goes (turned off, or the desktop's tray went away) with the
// window hidden to it: hidden by a click on the icon, by minimising, or
// never shown because the program started into the tray.  Such a window
// comes back minimised, to the task bar, so that it is never out of reach;
// a window on screen, or minimised to the task bar, stays as it is.
enum class TTrayGoneShow { kStay, kMinimized };
TTrayGoneShow WhenTrayGoes(bool windowVisible);

}  // namespace btthermo::tray
