#include "tray/tray_view.h"

#include <gtest/gtest.h>

#include "alarms/alarm_monitor.h"
#include "history/local_time.h"
#include "tray/texts.h"

namespace btthermo::tray {
namespace {

history::TTime At(int hour, int minute, int second) {
  // Today's date and offset, the given local clock time: ClockText shows
  // local time.
  std::string text = history::IsoLocalTime(history::TTime::clock::now());
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", hour, minute, second);
  text.replace(11, 8, clock);
  auto parsed = history::ParseIsoTime(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(history::TTime{});
}

TEST(TrayViewTest, DigitsColourAndTooltipFollowTheWindow) {
  struct Case {
    const char* name;
    TTrayState state;
    TTrayView expected;
  };
  const history::TTime arrived = At(14, 3, 27);
  const Case cases[] = {
      {"fresh value",
       {23, arrived, "COM3", false, false},
       {{"23", kIconText}, "23 °C · COM3 · 14:03:27"}},
      {"three digits",
       {255, arrived, "COM10", false, false},
       {{"255", kIconText}, "255 °C · COM10 · 14:03:27"}},
      {"stale value is grey",
       {23, arrived, "COM3", true, false},
       {{"23", kIconStaleText}, "23 °C · COM3 · 14:03:27"}},
      {"alarm wins over stale",
       {31, arrived, "COM3", true, true},
       {{"31", alarms::kAlarmColor}, "31 °C · COM3 · 14:03:27"}},
      {"no reading yet",
       {std::nullopt, std::nullopt, "COM3", false, false},
       {{kIconNoValue, kIconStaleText}, "btthermo · COM3"}},
      {"silence alarm before any reading",
       {std::nullopt, std::nullopt, "COM3", true, true},
       {{kIconNoValue, alarms::kAlarmColor}, "btthermo · COM3"}},
      {"no port picked",
       {std::nullopt, std::nullopt, "", false, false},
       {{kIconNoValue, kIconStaleText}, "btthermo"}},
      {"typed device path",
       {0, arrived, "/dev/rfcomm0", false, false},
       {{"0", kIconText}, "0 °C · /dev/rfcomm0 · 14:03:27"}},
      {"publishing: the status on a line of its own",
       {23, arrived, "COM3", false, false, "MQTT: подключено"},
       {{"23", kIconText}, "23 °C · COM3 · 14:03:27\nMQTT: подключено"}},
      {"publishing before any reading",
       {std::nullopt, std::nullopt, "", false, false, "MQTT: подключение…"},
       {{kIconNoValue, kIconStaleText}, "btthermo\nMQTT: подключение…"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TTrayView view = TrayView(c.state);
    EXPECT_EQ(view.icon.text, c.expected.icon.text);
    EXPECT_EQ(view.icon.color, c.expected.icon.color);
    EXPECT_EQ(view.tooltip, c.expected.tooltip);
  }
}

TEST(TrayViewTest, MenuOffersWindowHistorySettingsAndExit) {
  std::vector<std::string> texts;
  for (const TTrayMenuItem& item : TrayMenu()) texts.emplace_back(item.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Показать окно", "История…", "Настройки…", "", "Выход"}));
  EXPECT_EQ(TrayMenu().back().command, TTrayCommand::kExit);
}

TEST(TrayViewTest, WindowNeverHidesWithoutAnIconToBringItBack) {
  struct Case {
    bool trayIcon, minimizeToTray, available;
    bool shown, hides;
  };
  const Case cases[] = {
      {true, true, true, true, true},      {true, false, true, true, false},
      {false, true, true, false, false},   {true, true, false, false, false},
      {false, false, false, false, false},
  };
  for (const Case& c : cases) {
    settings::TSettings s;
    s.TrayIcon = c.trayIcon;
    s.MinimizeToTray = c.minimizeToTray;
    SCOPED_TRACE(testing::Message() << c.trayIcon << c.minimizeToTray << c.available);
    EXPECT_EQ(TrayShown(s, c.available), c.shown);
    EXPECT_EQ(HidesOnMinimize(s, c.available), c.hides);
  }
}

TEST(TrayViewTest, StartAndClickPlaceTheWindow) {
  EXPECT_EQ(StartShow(false, true), TStartShow::kNormal);
  EXPECT_EQ(StartShow(true, true), TStartShow::kHidden);
  EXPECT_EQ(StartShow(true, false), TStartShow::kMinimized);
  EXPECT_EQ(ClickAction(true, false), TClickAction::kHide);
  EXPECT_EQ(ClickAction(true, true), TClickAction::kShow);
  EXPECT_EQ(ClickAction(false, false), TClickAction::kShow);
}

// The icon's presses, in the order each front end gets them, on a window
// that starts hidden (or shown): where the window ends after each press.
TEST(TrayViewTest, ADoubleClickActsOnceAsOneClick) {
  using P = TIconPress;
  struct Case {
    const char* name;
    bool startsVisible;
    std::vector<P> presses;
    std::vector<bool> visibleAfter;  // after each press
  };
  const Case cases[] = {
      {"clicks toggle", false, {P::kClick, P::kClick, P::kClick}, {true, false, true}},
      {"Qt: a double click on a hidden window shows it",
       false,
       {P::kClick, P::kDoubleClick},
       {true, true}},
      {"Qt: a double click on a shown window hides it",
       true,
       {P::kClick, P::kDoubleClick},
       {false, false}},
      {"Qt: a click after a double click toggles",
       true,
       {P::kClick, P::kDoubleClick, P::kClick},
       {false, false, true}},
      {"Qt: two double clicks in a row",
       false,
       {P::kClick, P::kDoubleClick, P::kClick, P::kDoubleClick},
       {true, true, false, false}},
      {"Win32: a double click on a hidden window shows it",
       false,
       {P::kRelease, P::kDoubleClick, P::kRelease},
       {true, true, true}},
      {"Win32: a double click on a shown window hides it",
       true,
       {P::kRelease, P::kDoubleClick, P::kRelease},
       {false, false, false}},
      {"Win32: the next click toggles again",
       true,
       {P::kRelease, P::kDoubleClick, P::kRelease, P::kRelease},
       {false, false, false, true}},
      {"a double click alone acts as a click", false, {P::kDoubleClick}, {true}},
      {"a double click after the menu acts as a click",
       true,
       {P::kClick, P::kOther, P::kDoubleClick},
       {false, false, true}},
      {"a release after the menu is a click",
       false,
       {P::kRelease, P::kDoubleClick, P::kOther, P::kRelease},
       {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.presses.size(), c.visibleAfter.size());
    TTrayClicks clicks;
    bool visible = c.startsVisible;
    for (std::size_t i = 0; i < c.presses.size(); ++i) {
      const std::optional<TClickAction> action = clicks.Press(c.presses[i], visible, false);
      if (action) visible = *action == TClickAction::kShow;
      EXPECT_EQ(visible, c.visibleAfter[i]) << "after press " << i;
    }
  }
}

TEST(TrayViewTest, TheMenuAndThePairsLastReleaseDoNothing) {
  TTrayClicks clicks;
  EXPECT_EQ(clicks.Press(TIconPress::kOther, true, false), std::nullopt);
  EXPECT_EQ(clicks.Press(TIconPress::kRelease, true, false), TClickAction::kHide);
  EXPECT_EQ(clicks.Press(TIconPress::kDoubleClick, false, false), TClickAction::kHide);
  EXPECT_EQ(clicks.Press(TIconPress::kRelease, false, false), std::nullopt);
  // A minimised window is shown by a double click, as by a click.
  EXPECT_EQ(clicks.Press(TIconPress::kDoubleClick, true, true), TClickAction::kShow);
}

// Hidden by a click, by minimising, or never shown (started into the
// tray), the window is not visible: it comes back minimised when the icon
// goes.  On screen, or minimised to the task bar, it stays.
TEST(TrayViewTest, AHiddenWindowComesBackMinimisedWhenTheTrayGoes) {
  EXPECT_EQ(WhenTrayGoes(false), TTrayGoneShow::kMinimized);
  EXPECT_EQ(WhenTrayGoes(true), TTrayGoneShow::kStay);
}

}  // namespace
}  // namespace btthermo::tray
