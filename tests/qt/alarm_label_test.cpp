// The value label while an alarm holds: drawn in the alarm's red, which
// wins over the stale grey, and back in its own colour when the alarm ends.
#include <QImage>

#include "alarms/alarm_monitor.h"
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
  qt::TQtLabel* value = Widget(form.Label1);
  PickWithMouse(2);
  ASSERT_TRUE(link.PortReady);
  Send(31);
  Tick();
  ASSERT_EQ(form.Label1->Caption(), "31");

  const QColor own = value->palette().color(QPalette::WindowText);
  const QColor red(alarms::kAlarmColor.R, alarms::kAlarmColor.G,
                   alarms::kAlarmColor.B);
  const QColor gray =
      QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
  ASSERT_NE(own, red);
  EXPECT_EQ(RedPixels(value), 0);

  form.Label1->SetAlarm(true);
  EXPECT_EQ(value->palette().color(QPalette::Active, QPalette::WindowText), red);
  EXPECT_EQ(value->palette().color(QPalette::Inactive, QPalette::WindowText), red);
  EXPECT_GT(RedPixels(value), 20) << "the digits are drawn red";

  // Stale as well (5 s without a reading): still red.
  now += 5s;
  Tick();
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
  Tick();
  ASSERT_FALSE(link.Stale());
  EXPECT_EQ(value->palette().color(QPalette::WindowText), red);
  form.Label1->SetAlarm(false);
  EXPECT_EQ(value->palette().color(QPalette::WindowText), own);
  EXPECT_EQ(RedPixels(value), 0);
}

}  // namespace
}  // namespace btthermo::testing
