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
      {"fresh value", {23, arrived, "COM3", false, false},
       {{"23", kIconText}, "23 °C · COM3 · 14:03:27"}},
      {"three digits", {255, arrived, "COM10", false, false},
       {{"255", kIconText}, "255 °C · COM10 · 14:03:27"}},
      {"stale value is grey", {23, arrived, "COM3", true, false},
       {{"23", kIconStaleText}, "23 °C · COM3 · 14:03:27"}},
      {"alarm wins over stale", {31, arrived, "COM3", true, true},
       {{"31", alarms::kAlarmColor}, "31 °C · COM3 · 14:03:27"}},
      {"no reading yet", {std::nullopt, std::nullopt, "COM3", false, false},
       {{kIconNoValue, kIconStaleText}, "btthermo · COM3"}},
      {"silence alarm before any reading", {std::nullopt, std::nullopt, "COM3", true, true},
       {{kIconNoValue, alarms::kAlarmColor}, "btthermo · COM3"}},
      {"no port picked", {std::nullopt, std::nullopt, "", false, false},
       {{kIconNoValue, kIconStaleText}, "btthermo"}},
      {"typed device path", {0, arrived, "/dev/rfcomm0", false, false},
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
  EXPECT_EQ(texts, (std::vector<std::string>{"Показать окно", "История…", "Настройки…",
                                             "", "Выход"}));
  EXPECT_EQ(TrayMenu().back().command, TTrayCommand::kExit);
}

TEST(TrayViewTest, WindowNeverHidesWithoutAnIconToBringItBack) {
  struct Case {
    bool trayIcon, minimizeToTray, available;
    bool shown, hides;
  };
  const Case cases[] = {
      {true, true, true, true, true},    {true, false, true, true, false},
      {false, true, true, false, false}, {true, true, false, false, false},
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

}  // namespace
}  // namespace btthermo::tray
