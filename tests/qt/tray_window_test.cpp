// The tray icon on the Qt window, on the offscreen platform: the icon as
// drawn, what it shows and when it is drawn anew, minimising to it, its
// click and its menu, and the settings that bring it or take it away.
// Qt's offscreen platform has no tray: the window is told there is one
// (TFormWindow::SetTrayAvailability); the real tray is tests/e2e/tray_e2e.py.
#include <QAction>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "alarms/alarm_monitor.h"
#include "main_window/qt/qt_settings_dialog.h"
#include "main_window/qt/qt_tray.h"
#include "tray/texts.h"
#include "window_fixture.h"

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;

QColor ColorOf(const btthermo::TRgb& rgb) { return QColor(rgb.R, rgb.G, rgb.B); }

// The columns and rows where `ink` holds, and how many pixels.
struct TInk {
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1, pixels = 0;
};
template <typename Is>
TInk InkOf(const QImage& image, Is is) {
  TInk ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!is(image.pixelColor(x, y))) continue;
      ++ink.pixels;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}
auto Near(const QColor& color) {
  return [color](const QColor& c) {
    return c.alpha() == 255 && std::abs(c.red() - color.red()) <= 12 &&
           std::abs(c.green() - color.green()) <= 12 && std::abs(c.blue() - color.blue()) <= 12;
  };
}

// The icon at every size it is drawn: a light rounded square (corners left
// transparent) with a border, and the digits filling the width but the
// margin, inside the border.  Drawn in blue here, to tell the digits'
// antialiased edges from the grey border's.
TEST(TrayIconDrawing, DigitsFillTheSquareInsideItsBorder) {
  const auto blueish = [](const QColor& c) { return c.blue() - c.red() > 60; };
  for (const char* text : {"23", "255", "7", tray::kIconNoValue}) {
    for (int side : qt::kTrayIconSides) {
      SCOPED_TRACE(std::string(text) + " at " + std::to_string(side));
      const QImage image = qt::DrawTrayIcon({text, {0, 0, 255}}, side);
      ASSERT_EQ(image.size(), QSize(side, side));
      EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corner";
      EXPECT_EQ(image.pixelColor(side / 2, 0), ColorOf(tray::kIconBorder));
      EXPECT_EQ(image.pixelColor(0, side / 2), ColorOf(tray::kIconBorder));
      EXPECT_GT(InkOf(image, Near(ColorOf(tray::kIconBackground))).pixels, side * side / 4);
      const TInk digits = InkOf(image, blueish);
      ASSERT_GT(digits.pixels, 0);
      const int inside = tray::kIconMargin + 1;  // the border, then the margin
      EXPECT_GE(digits.left, inside);
      EXPECT_LE(digits.right, side - 1 - inside);
      EXPECT_GE(digits.top, inside);
      EXPECT_LE(digits.bottom, side - 1 - inside);
      if (std::string(text).size() > 1) {
        // Several digits fill the width, within a pixel of each side.
        EXPECT_LE(digits.left, inside + 1);
        EXPECT_GE(digits.right, side - 1 - inside - 1);
      }
    }
  }
  // The digits take the view's colour.
  for (const btthermo::TRgb color : {tray::kIconText, alarms::kAlarmColor}) {
    for (int side : {16, 64}) {
      EXPECT_GT(InkOf(qt::DrawTrayIcon({"23", color}, side), Near(ColorOf(color))).pixels, 0);
    }
  }
  const QIcon icon = qt::MakeTrayIcon({"23", tray::kIconText});
  EXPECT_EQ(icon.availableSizes().size(), std::size(qt::kTrayIconSides));
}

class TrayWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    link.SetClock([this] { return now; });
    form.Program().Session().SetAlarmClocks(
        {[this] { return steady; }, [] { return history::TClock::now(); }});
    window->SetTrayAvailability([this] { return available; });
  }

 public:
  // Turns the icon and minimising to it on or off, as the dialog's OK.
  void Settings(bool icon, bool minimize, std::optional<int> upper = {}) {
    settings::TSettings s = form.Program().Settings;
    s.TrayIcon = icon;
    s.MinimizeToTray = minimize;
    s.UpperLimit = upper;
    window->ApplySettings(s);
  }
  QSystemTrayIcon* Icon() const { return window->Tray() ? window->Tray()->Icon() : nullptr; }
  // A reading, and the tick that shows it, a second later.
  void Reading(BYTE value) {
    now += 1s;
    steady += 1s;
    Send(value);
    Tick();
    ASSERT_EQ(form.Label1->Caption(), std::to_string(value));
  }
  void Click(QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Trigger) {
    emit Icon()->activated(reason);
    QCoreApplication::processEvents();
  }
  QAction* MenuItem(const char* text) const {
    for (QAction* action : window->Tray()->Menu()->actions()) {
      if (action->text() == QString::fromUtf8(text)) return action;
    }
    return nullptr;
  }

  bool available = true;
  TPortLink::TClock::time_point now = TPortLink::TClock::now();
  history::TSteadyClock::time_point steady = history::TSteadyClock::now();
};

TEST_F(TrayWindowTest, TheIconIsThereWhileTheSettingsAndTheDesktopHaveIt) {
  EXPECT_EQ(window->Tray(), nullptr) << "off by default";
  Settings(true, false);
  ASSERT_NE(Icon(), nullptr) << "at the dialog's OK, at once";
  EXPECT_TRUE(Icon()->isVisible());
  EXPECT_FALSE(Icon()->icon().isNull());
  Settings(false, false);
  EXPECT_EQ(window->Tray(), nullptr);

  // No tray on the desktop: no icon, whatever the settings; one that
  // comes later is found at the next tick.
  available = false;
  Settings(true, true);
  EXPECT_EQ(window->Tray(), nullptr);
  available = true;
  Tick();
  EXPECT_NE(window->Tray(), nullptr);
}

// The icon shows the reading, the port and its time; it is drawn anew when
// the value, its staleness or the alarm changes, and not for a new reading
// of the same value (only the tooltip's time changes then).
TEST_F(TrayWindowTest, TheIconIsRedrawnOnlyWhenWhatItShowsChanges) {
  Settings(true, false, 30);
  ASSERT_NE(Icon(), nullptr);
  EXPECT_EQ(window->Tray()->Redraws(), 1);
  PickWithMouse(2);
  ASSERT_TRUE(link.PortReady);

  Reading(23);
  const QString tooltip = Icon()->toolTip();
  EXPECT_TRUE(tooltip.startsWith("23 °C · COM3 · ")) << tooltip.toStdString();
  EXPECT_EQ(window->Tray()->Redraws(), 2);
  const qint64 shown23 = Icon()->icon().cacheKey();

  Reading(23);
  EXPECT_EQ(window->Tray()->Redraws(), 2) << "same value, same icon";
  EXPECT_EQ(Icon()->icon().cacheKey(), shown23);
  Tick();
  EXPECT_EQ(window->Tray()->Redraws(), 2) << "a tick without news";

  Reading(24);
  EXPECT_EQ(window->Tray()->Redraws(), 3);
  EXPECT_TRUE(Icon()->toolTip().startsWith("24 °C"));

  // Stale: 5 s without a reading greys the digits.
  now += 5s;
  Tick();
  ASSERT_TRUE(link.Stale());
  EXPECT_EQ(window->Tray()->Redraws(), 4);
  Tick();
  EXPECT_EQ(window->Tray()->Redraws(), 4);

  // Above the upper limit for 10 s: the alarm's red.
  Reading(31);
  EXPECT_EQ(window->Tray()->Redraws(), 5) << "31, live again";
  steady += 3s;  // each reading comes a second later as well
  Reading(31);
  steady += 3s;
  Reading(31);
  EXPECT_EQ(window->Tray()->Redraws(), 5);
  ASSERT_FALSE(form.Program().Session().Alarms.Alarmed());
  steady += 1s;
  Reading(31);
  ASSERT_TRUE(form.Program().Session().Alarms.Alarmed());
  EXPECT_EQ(window->Tray()->Redraws(), 6);
  EXPECT_EQ(form.Program().TrayView(form.ComPort).icon.color, alarms::kAlarmColor);
  // The limit taken away in the settings ends the alarm: drawn at once.
  Settings(true, false);
  EXPECT_EQ(window->Tray()->Redraws(), 7);
  EXPECT_EQ(form.Program().TrayView(form.ComPort).icon.color, tray::kIconText);
}

TEST_F(TrayWindowTest, MinimisingHidesToTheIconOnlyWhenSoSetAndThereIsOne) {
  const struct {
    bool icon, minimize, available, hidden;
  } cases[] = {{true, true, true, true},
               {true, false, true, false},
               {false, true, true, false},
               {true, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "icon " << c.icon << ", minimise to it " << c.minimize
                                      << ", tray " << c.available);
    available = c.available;
    Settings(c.icon, c.minimize);
    window->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(window->isVisible(), !c.hidden);
    window->ShowFromTray();
    ASSERT_TRUE(window->isVisible());
    ASSERT_FALSE(window->isMinimized());
  }
}

TEST_F(TrayWindowTest, AClickHidesAShownWindowAndShowsAHiddenOrMinimisedOne) {
  Settings(true, false);
  ASSERT_NE(Icon(), nullptr);
  Click();
  EXPECT_FALSE(window->isVisible());
  Click(QSystemTrayIcon::Context);
  Click(QSystemTrayIcon::MiddleClick);
  EXPECT_FALSE(window->isVisible()) << "the other buttons toggle nothing";
  Click();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  window->showMinimized();  // minimised to the task bar: shown again
  QCoreApplication::processEvents();
  ASSERT_TRUE(window->isVisible());
  Click();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
}

// A double click reaches the window as Qt gives it: a click (Trigger) for
// the first press, a double click for the second.  The pair acts once, as
// one click: it hides a shown window, shows a hidden or minimised one.
TEST_F(TrayWindowTest, ADoubleClickActsAsOneClick) {
  Settings(true, false);
  ASSERT_NE(Icon(), nullptr);
  const auto doubleClick = [&] {
    Click(QSystemTrayIcon::Trigger);
    Click(QSystemTrayIcon::DoubleClick);
  };
  doubleClick();
  EXPECT_FALSE(window->isVisible()) << "a shown window: hidden";
  doubleClick();
  EXPECT_TRUE(window->isVisible()) << "a hidden window: shown";
  EXPECT_FALSE(window->isMinimized());
  window->showMinimized();
  QCoreApplication::processEvents();
  ASSERT_TRUE(window->isVisible());
  doubleClick();
  EXPECT_TRUE(window->isVisible()) << "a minimised window: shown";
  EXPECT_FALSE(window->isMinimized());
  Click();
  EXPECT_FALSE(window->isVisible()) << "the click after a pair toggles";

  // The second press alone (the tray sent no click before it) is a click.
  Click(QSystemTrayIcon::Context);
  Click(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window->isVisible());
}

// When the desktop's tray goes away, the window hidden to the icon comes
// back minimised to the task bar, whichever way it was hidden: by a click
// on the icon, by minimising, or started into the tray and never shown.
// The icon comes back with the tray; the window stays in the task bar.
TEST_F(TrayWindowTest, TheTrayGoingAwayBringsAHiddenWindowBackMinimised) {
  enum class THidden { kByClick, kByMinimising, kNeverShown };
  for (const THidden way : {THidden::kByClick, THidden::kByMinimising, THidden::kNeverShown}) {
    SCOPED_TRACE(::testing::Message() << "hidden " << static_cast<int>(way));
    available = true;
    if (way == THidden::kNeverShown) {
      // As the program starts with --minimized: the icon alone.
      window.reset();
      window = std::make_unique<qt::TFormWindow>(Form1Description(), form);
      window->SetTrayAvailability([this] { return available; });
      Settings(true, true);
      ASSERT_EQ(tray::StartShow(true, window->FollowTray()), tray::TStartShow::kHidden);
    } else {
      Settings(true, true);
      window->ShowFromTray();
      QCoreApplication::processEvents();
      ASSERT_TRUE(window->isVisible());
      if (way == THidden::kByClick) {
        window->ShowHistory();  // open meanwhile, and left as it is
        Click();
      } else {
        window->showMinimized();
        QCoreApplication::processEvents();
      }
    }
    ASSERT_NE(window->Tray(), nullptr);
    ASSERT_FALSE(window->isVisible());

    available = false;
    Tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->Tray(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    if (way == THidden::kByClick) {
      ASSERT_NE(window->History(), nullptr);
      EXPECT_TRUE(window->History()->isVisible());
      EXPECT_FALSE(window->History()->isMinimized());
    }

    available = true;
    Tick();
    QCoreApplication::processEvents();
    EXPECT_NE(window->Tray(), nullptr);
    EXPECT_TRUE(window->isVisible()) << "minimised, the tray there again: still in the task bar";
    EXPECT_TRUE(window->isMinimized());
  }
  // A window on screen stays as it is.
  window->ShowFromTray();
  available = false;
  Tick();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
}

TEST_F(TrayWindowTest, TheMenuShowsTheWindowTheHistoryAndEndsTheProgram) {
  Settings(true, true);
  ASSERT_NE(Icon(), nullptr);
  EXPECT_EQ(Icon()->contextMenu(), window->Tray()->Menu());
  std::vector<std::string> texts;
  for (QAction* action : window->Tray()->Menu()->actions()) {
    texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Показать окно", "История…", "Настройки…", "-", "Выход"}));

  window->showMinimized();
  QCoreApplication::processEvents();
  ASSERT_FALSE(window->isVisible());
  MenuItem("Показать окно")->trigger();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());

  MenuItem("История…")->trigger();
  ASSERT_NE(window->History(), nullptr);
  EXPECT_TRUE(window->History()->isVisible());

  int closed = 0;
  window->OnClosed = [&] { ++closed; };
  window->hide();  // in the tray, as the program is when one quits from it
  MenuItem("Выход")->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(closed, 1) << "the window closed: the program ends";
  EXPECT_EQ(window->History(), nullptr) << "the history window closed with it";
}

// Turned off while the window is hidden in it, the icon goes and the window
// comes back to the task bar.
TEST_F(TrayWindowTest, TakingTheIconAwayBringsAHiddenWindowBack) {
  Settings(true, true);
  window->showMinimized();
  QCoreApplication::processEvents();
  ASSERT_FALSE(window->isVisible());
  Settings(false, true);
  EXPECT_EQ(window->Tray(), nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
}

// The settings dialog's OK brings the icon at once, and takes it away, also
// when the dialog came from the icon's own menu.
TEST_F(TrayWindowTest, TheSettingsDialogsOkBringsTheIconAndTakesItAway) {
  const auto withDialog = [&](bool icon, const std::function<void()>& open) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = dynamic_cast<qt::TSettingsDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || seen) return;
      seen = true;
      dialog->TrayIcon->setChecked(icon);
      dialog->MinimizeToTray->setChecked(true);
      QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
      if (dialog->isVisible()) dialog->reject();
    });
    poll.start(10);
    open();
    poll.stop();
    return seen;
  };
  ASSERT_TRUE(withDialog(true, [&] { window->ShowSettings(); }));
  EXPECT_TRUE(form.Program().Settings.MinimizeToTray);
  ASSERT_NE(window->Tray(), nullptr);
  EXPECT_EQ(Icon()->toolTip(), "btthermo") << "no port picked yet";

  ASSERT_TRUE(withDialog(false, [&] { MenuItem("Настройки…")->trigger(); }));
  EXPECT_FALSE(form.Program().Settings.TrayIcon);
  EXPECT_EQ(window->Tray(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window->isVisible());
}

// "Сворачивать в значок" is offered only while the icon is on.
TEST(TraySettingsDialogTest, MinimisingToTheIconWaitsForTheIcon) {
  settings::TSettings s;
  s.MinimizeToTray = true;
  qt::TSettingsDialog dialog(s, nullptr);
  EXPECT_FALSE(dialog.MinimizeToTray->isEnabled());
  EXPECT_TRUE(dialog.MinimizeToTray->isChecked());
  dialog.TrayIcon->setChecked(true);
  EXPECT_TRUE(dialog.MinimizeToTray->isEnabled());
  dialog.accept();
  ASSERT_TRUE(dialog.Result());
  EXPECT_TRUE(dialog.Result()->TrayIcon);
  EXPECT_TRUE(dialog.Result()->MinimizeToTray);
}

}  // namespace
}  // namespace btthermo::testing
