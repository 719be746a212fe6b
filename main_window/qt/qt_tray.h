// The tray icon on Qt: a QSystemTrayIcon that draws what tray::TrayView
// decides (the digits in their colour on a light rounded square, the
// tooltip) and offers tray::TrayMenu.  What a click or a menu item does to
// the window is the window's (TFormWindow), told through TTrayHandlers.
#pragma once

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

#include "tray/tray_view.h"

namespace btthermo::qt {

// The sides, in pixels, the icon is drawn at: the sizes trays ask for.
inline constexpr int kTrayIconSides[] = {16, 22, 24, 32, 48, 64};

// The icon drawn at one size: the rounded square with its border, the
// digits bold in their colour, as wide as the square but its margins.
QImage DrawTrayIcon(const tray::TTrayIcon& icon, int side);
// The icon at every size of kTrayIconSides.
QIcon MakeTrayIcon(const tray::TTrayIcon& icon);

// What the icon's click and menu do; set by the window.
struct TTrayHandlers {
  // The icon activated: clicked, double-clicked (tray::TIconPress::kClick,
  // kDoubleClick), or its menu asked for (kOther).
  std::function<void(tray::TIconPress)> Click;
  std::function<void(tray::TTrayCommand)> Menu;
};

class TTray : public QObject {
 public:
  TTray(TTrayHandlers handlers, QObject* parent);
  ~TTray() override;

  // Shows `view`: the icon is drawn anew only when it differs from what
  // is shown, the tooltip set only when it changed.
  // Not Win32's Sync: this icon is there as long as the TTray lives.
  void Show(const tray::TTrayView& view);

  // How many times the icon has been drawn.
  int Redraws() const { return redraws_; }
  QSystemTrayIcon* Icon() const { return icon_; }
  QMenu* Menu() const { return menu_.get(); }

 private:
  QSystemTrayIcon* icon_;
  std::unique_ptr<QMenu> menu_;  // QSystemTrayIcon does not own it
  std::optional<tray::TTrayView> shown_;
  int redraws_ = 0;
};

}  // namespace btthermo::qt
