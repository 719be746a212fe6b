// The window while the link has its troubles: an open that takes seconds
// holds nothing, a newer pick wins over it, the window closes during it,
// or while a port's close blocks; a stale value turns grey and its tooltip
// tells when it arrived.
#include <QHelpEvent>
#include <QImage>
#include <QPixmap>
#include <QToolTip>

#include "session/texts.h"
#include "window_fixture.h"

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;
using session::kStatusConnected;
using session::LastReadingHint;

// Counts the paint events a widget gets.
class TPaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The darkest grey level in a widget as drawn: the colour of its text.
int DarkestLevel(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  int darkest = 255;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
  }
  return darkest;
}

class SlowOpenWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Opens on their own threads, as in the program; the fake's record of
    // the selector would read the window from there, so it goes.
    port.onOpen = nullptr;
    link.SetOpenRunner(nullptr);
    port.HoldOpens();
  }
  void TearDown() override {
    port.ReleaseOpens();
    port.ReleaseCloses();
    EXPECT_TRUE(WaitNoPortThreads());
    WindowTest::TearDown();
  }
};

TEST_F(SlowOpenWindowTest, TheWindowGoesOnAndSaysItIsConnecting) {
  PickWithMouse(2);  // returns although the open is held
  ASSERT_TRUE(port.WaitOpensHeld(1));
  EXPECT_EQ(form.Label2->Caption(), "");

  // Ticks and repaints go on; ticks read nothing.
  TPaintCounter counter;
  Widget(form.Label3)->installEventFilter(&counter);
  Widget(form.Label3)->update();
  Tick();
  QTRY_VERIFY(counter.paints > 0);
  EXPECT_EQ(port.Count("ReadFile"), 0);

  QTRY_COMPARE(form.Label2->Caption(), std::string("Подключение к COM3…"));

  port.ReleaseOpens();
  QTRY_COMPARE(form.Label2->Caption(), std::string(kStatusConnected));
  EXPECT_TRUE(link.PortReady);
  EXPECT_TRUE(errors.empty());
}

TEST_F(SlowOpenWindowTest, ANewerPickWins) {
  port.existing = {"COM3", "COM4"};
  port.openAny = false;
  PickWithMouse(2);
  ASSERT_TRUE(port.WaitOpensHeld(1));
  PickWithMouse(3);
  ASSERT_TRUE(port.WaitOpensHeld(2));
  port.ReleaseOpens();
  QTRY_VERIFY(link.PortReady);
  ASSERT_TRUE(WaitNoPortThreads());
  QTest::qWait(50);  // any late call-back of the older open

  EXPECT_EQ(form.Label2->Caption(), kStatusConnected);
  EXPECT_EQ(port.OpenCount(), 1u);
  EXPECT_EQ(port.Count("GetCommState"), 1) << "only COM4 was configured";
  Send(19);
  Tick();
  EXPECT_EQ(form.Label1->Caption(), "19");
}

TEST_F(SlowOpenWindowTest, TheWindowClosesAtOnceAndNothingLeaks) {
  PickWithMouse(2);
  ASSERT_TRUE(port.WaitOpensHeld(1));
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  window.reset();

  port.ReleaseOpens();
  ASSERT_TRUE(WaitNoPortThreads());
  QTest::qWait(50);  // a posted call-back to the window finds it gone
  EXPECT_EQ(port.OpenCount(), 0u);
  EXPECT_TRUE(errors.empty());
}

// A Bluetooth stack that holds CloseHandle for seconds holds neither the
// window's close nor anything after it; the port is closed all the same.
TEST_F(SlowOpenWindowTest, TheWindowClosesAtOnceWhileThePortsCloseBlocks) {
  port.ReleaseOpens();
  PickWithMouse(2);
  QTRY_VERIFY(link.PortReady);
  port.HoldCloses();
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(port.WaitClosesHeld(1));
  EXPECT_EQ(ClosesInFlight(), 1);
  EXPECT_EQ(form.Label2->Caption(), kStatusConnected);
  window.reset();

  port.ReleaseCloses();
  ASSERT_TRUE(WaitNoPortThreads());
  EXPECT_EQ(port.OpenCount(), 0u);
  EXPECT_TRUE(errors.empty());
}

// The inquiry probes COM1 to COM32 and appends each port that opens to the
// selector's list, after the entries it has; it shows no status.
TEST_F(WindowTest, ThePortInquiryAppendsEveryPortThatOpensAfterTheList) {
  port.openAny = false;
  port.existing = {"COM1", "COM4", "COM32", "COM33"};
  std::vector<std::string> expected = form.ComPort->Items();
  ASSERT_FALSE(expected.empty());
  const std::string status = form.Label2->Caption();

  form.InquiryPort();

  expected.insert(expected.end(), {"COM1", "COM4", "COM32"});
  EXPECT_EQ(form.ComPort->Items(), expected);
  EXPECT_EQ(Combo()->count(), static_cast<int>(expected.size()));
  EXPECT_TRUE(port.open.empty()) << "each probe closed at once";
  EXPECT_EQ(form.Label2->Caption(), status);
  EXPECT_EQ(link.PortHandle, nullptr);
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, AStaleValueTurnsGreyAndItsTooltipTellsWhenItArrived) {
  auto now = TPortLink::TClock::now();
  link.SetClock([&] { return now; });
  std::vector<TReading> readings;
  link.OnReading = [&](const TReading& r) { readings.push_back(r); };
  qt::TLabelControl* value = Widget(form.Label1);

  PickWithMouse(2);
  ASSERT_TRUE(link.PortReady);
  Tick();
  EXPECT_EQ(value->toolTip(), "") << "no tooltip before any reading";

  Send(123);
  Tick();
  ASSERT_EQ(readings.size(), 1u);
  const QColor own = value->palette().color(QPalette::WindowText);
  const int ownLevel = DarkestLevel(value);
  const QString hint = QString::fromStdString(LastReadingHint(readings[0].Time));
  EXPECT_TRUE(hint.startsWith("Последнее показание в "));
  EXPECT_EQ(value->toolTip(), hint);

  // Hovering shows it.
  QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), value->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(value, &hover);
  EXPECT_EQ(QToolTip::text(), hint);
  QToolTip::hideText();

  now += 5s;
  Tick();
  const QColor gray = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
  ASSERT_NE(gray, own);
  EXPECT_EQ(value->palette().color(QPalette::WindowText), gray);
  EXPECT_EQ(form.Label1->Caption(), "123");
  EXPECT_GT(DarkestLevel(value), ownLevel + 40) << "the text is drawn lighter";

  Send(124);
  Tick();
  EXPECT_EQ(value->palette().color(QPalette::WindowText), own);
  EXPECT_EQ(DarkestLevel(value), ownLevel);

  // A dropped link greys it at once.
  port.failReadFile = 5;
  Tick();
  EXPECT_EQ(value->palette().color(QPalette::WindowText), gray);
}

}  // namespace
}  // namespace btthermo::testing
