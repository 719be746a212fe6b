// The value label while an alarm holds: drawn in the alarm's red, which
// wins over the stale grey, and back in its own colour when the alarm ends.
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_monitor.h"
#include "alarms/notifier.h"
#include "window_fixture.h"

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;

// How many of the widget's pixels, as drawn, are clearly red.
int RedPixels(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  int red = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
    }
  }
  return red;
}

TEST_F(WindowTest, AnAlarmDrawsTheValueInRedOverTheGrey) {
  auto now = TPortLink::TClock::now();
  link.SetClock([&] { return now; });
  // The label alone: the alarm is set by hand here, so the window's own
  // watch, which would end an alarm no monitor raised, stays out of it.
  link.OnReading = nullptr;
  qt::TLabelControl* value = Widget(form.Label1);
  PickWithMouse(2);
  ASSERT_TRUE(link.PortReady);
  Send(31);
  Tick();
  ASSERT_EQ(form.Label1->Caption(), "31");

  const QColor own = value->palette().color(QPalette::WindowText);
  const QColor red(alarms::kAlarmColor.R, alarms::kAlarmColor.G, alarms::kAlarmColor.B);
  const QColor gray = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
  ASSERT_NE(own, red);
  EXPECT_EQ(RedPixels(value), 0);

  form.Label1->SetAlarm(true);
  EXPECT_EQ(value->palette().color(QPalette::Active, QPalette::WindowText), red);
  EXPECT_EQ(value->palette().color(QPalette::Inactive, QPalette::WindowText), red);
  EXPECT_GT(RedPixels(value), 20) << "the digits are drawn red";

  // Stale as well (5 s without a reading): still red.
  now += 5s;
  link.Timer1Timer();  // its events reach the labels through the session
  ASSERT_TRUE(link.Stale());
  EXPECT_EQ(value->palette().color(QPalette::WindowText), red);
  EXPECT_GT(RedPixels(value), 20);

  // The alarm ends while the value is stale: grey.
  form.Label1->SetAlarm(false);
  EXPECT_EQ(value->palette().color(QPalette::WindowText), gray);
  EXPECT_EQ(RedPixels(value), 0);

  // An alarm that comes while greyed is red at once; a fresh reading then
  // leaves it red, and the end of the alarm gives the label its own colour.
  form.Label1->SetAlarm(true);
  EXPECT_EQ(value->palette().color(QPalette::WindowText), red);
  Send(32);
  link.Timer1Timer();  // its events reach the labels through the session
  ASSERT_FALSE(link.Stale());
  EXPECT_EQ(value->palette().color(QPalette::WindowText), red);
  form.Label1->SetAlarm(false);
  EXPECT_EQ(value->palette().color(QPalette::WindowText), own);
  EXPECT_EQ(RedPixels(value), 0);
}

// Records what reaches the desktop's notifications.
class TRecordingNotifier final : public alarms::TNotifier {
 public:
  explicit TRecordingNotifier(std::vector<std::string>& shown) : shown_(shown) {}
  bool Show(const std::string& key, const std::string& summary, const std::string&,
            alarms::TUrgency) override {
    shown_.push_back(key + ": " + summary);
    return true;
  }
  bool Withdraw(const std::string& key) override {
    shown_.push_back(key + ": withdrawn");
    return true;
  }

 private:
  std::vector<std::string>& shown_;
};

// The window watches its readings against the settings' limits: a value
// above the upper limit for 10 s turns the value red and notifies once; a
// value back inside by a degree ends it; a limit taken away in the
// settings ends its alarm at once.
TEST_F(WindowTest, TheSettingsLimitsRaiseAlarmsThatTurnTheValueRedAndNotify) {
  auto steady = history::TSteadyClock::now();
  const history::TTime wall = std::chrono::floor<std::chrono::seconds>(history::TClock::now());
  form.Program().Session().SetAlarmClocks({[&] { return steady; }, [&] { return wall; }});
  std::vector<std::string> shown;
  form.Program().Notifier = std::make_unique<TRecordingNotifier>(shown);
  settings::TSettings limits = form.Program().Settings;
  limits.UpperLimit = 25;
  form.Program().ApplySettings(limits);
  // The history's chart gets the limit with the settings' OK.
  EXPECT_EQ(form.Program().Session().History.Marks().UpperLimit, 25);
  EXPECT_FALSE(form.Program().Session().History.Marks().LowerLimit);

  qt::TLabelControl* value = Widget(form.Label1);
  const QColor red(alarms::kAlarmColor.R, alarms::kAlarmColor.G, alarms::kAlarmColor.B);
  PickWithMouse(2);
  ASSERT_TRUE(link.PortReady);
  const auto reading = [&](BYTE celsius) {
    Send(celsius);
    Tick();
    ASSERT_EQ(form.Label1->Caption(), std::to_string(celsius));
  };

  reading(31);
  steady += 5s;
  reading(31);
  EXPECT_TRUE(shown.empty()) << "not before 10 s";
  EXPECT_NE(value->palette().color(QPalette::WindowText), red);
  steady += 6s;
  reading(31);
  EXPECT_EQ(shown, (std::vector<std::string>{"temperature: Температура выше нормы: 31 °C"}));
  EXPECT_EQ(value->palette().color(QPalette::WindowText), red);
  // ...and its chart marks where the alarm began.
  EXPECT_EQ(form.Program().Session().History.Marks().AlarmStarts,
            std::vector<history::TTime>{wall});
  steady += 1s;
  reading(32);
  EXPECT_EQ(shown.size(), 1u) << "no repeat while it stays outside";

  steady += 1s;
  reading(24);
  EXPECT_EQ(shown.back(), "temperature: Температура в норме: 24 °C");
  EXPECT_NE(value->palette().color(QPalette::WindowText), red);

  // Above again for 10 s, then the limit is taken away: the alarm ends.
  reading(30);
  steady += 6s;
  reading(30);
  steady += 5s;
  reading(30);
  ASSERT_EQ(value->palette().color(QPalette::WindowText), red);
  limits.UpperLimit.reset();
  form.Program().ApplySettings(limits);
  EXPECT_NE(value->palette().color(QPalette::WindowText), red);
  EXPECT_EQ(shown.back(), "temperature: withdrawn");
  EXPECT_FALSE(form.Program().Session().History.Marks().UpperLimit);
  EXPECT_EQ(form.Program().Session().History.Marks().AlarmStarts,
            (std::vector<history::TTime>{wall, wall}))
      << "a start, not an end, is marked";
}

}  // namespace
}  // namespace btthermo::testing
