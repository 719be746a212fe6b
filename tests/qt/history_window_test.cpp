// The history in the Qt window: the context menu wherever it is asked for,
// the one history window it opens, the chart of the readings the link
// shows, the CSV export, and the running log with its failures.
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "history/csv.h"
#include "history/local_time.h"
#include "history/reading_store.h"
#include "history/texts.h"
#include "settings/texts.h"
#include "main_window/qt/qt_history_window.h"
#include "session/texts.h"
#include "tests/shared/history_view_cases.h"
#include "tests/shared/write_gate.h"
#include "window_fixture.h"
#include "store_fixture.h"

// Texts in failure messages as text, not code units.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;
using history::TTime;
using qt::THistoryWindow;
using session::kStatusConnected;

const QString kHistory = QString::fromUtf8(history::kMenuHistory);
const QString kStartLog = QString::fromUtf8(history::kMenuStartLog);
const QString kStopLog = QString::fromUtf8(history::kMenuStopLog);
const QString kSettings = QString::fromUtf8(settings::kMenuSettings);
const QString kBluetooth = QString::fromUtf8(settings::kMenuBluetooth);

// How the user asks for the context menu.
// The pixels of a grabbed chart as the shared checks read them (outside
// the image: a colour no stroke has).
TPixelAt PixelsOf(const QImage& image) {
  return [&image](int x, int y) {
    if (!image.rect().contains(x, y)) return btthermo::TRgb{1, 2, 3};
    const QRgb p = image.pixel(x, y);
    return btthermo::TRgb{static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                          static_cast<std::uint8_t>(qBlue(p))};
  };
}

enum class TAsk { kRightClick, kMenuKey, kShiftF10 };

class HistoryWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    programAsker = qt::SetSavePathAsker([this](const qt::TSaveDialogRequest& request) {
      asked.push_back(request);
      return answer;
    });
  }

  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(w)) menu->close();
    }
    WindowTest::TearDown();
    qt::SetSavePathAsker(programAsker);
  }

 public:
  // Asks for the menu and returns it as it pops up.  A right-click lands
  // at `at` in the window; the keys go to the focused control.
  QMenu* OpenMenu(TAsk how, QPoint at = {}) {
    switch (how) {
      case TAsk::kRightClick:
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, at);
        break;
      case TAsk::kMenuKey: {
        // The menu key reaches the window as X11 delivers it: a keyboard
        // request for a context menu, which Qt hands to the focused control.
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QCoreApplication::sendEvent(window->windowHandle(), &request);
        break;
      }
      case TAsk::kShiftF10:
        QTest::keyClick(QApplication::focusWidget() != nullptr
                            ? QApplication::focusWidget()
                            : static_cast<QWidget*>(window.get()),
                        Qt::Key_F10, Qt::ShiftModifier);
        break;
    }
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }

  static std::vector<QString> Items(QMenu* menu) {
    std::vector<QString> texts;
    for (QAction* action : menu->actions()) texts.push_back(action->text());
    return texts;
  }

  // Clicks the menu's item with this text.
  static void Choose(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
      if (action->text() != text) continue;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      QCoreApplication::processEvents();
      return;
    }
    ADD_FAILURE() << "the menu has no item " << text.toStdString();
  }

  // Right-clicks an empty part of the window and picks the item.
  void ChooseFromMenu(const QString& text) {
    QMenu* menu = OpenMenu(TAsk::kRightClick, QPoint(20, 200));
    ASSERT_NE(menu, nullptr) << "no menu popped up";
    Choose(menu, text);
  }

  // The history windows that are open.
  static std::vector<THistoryWindow*> HistoryWindows() {
    std::vector<THistoryWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* history = dynamic_cast<THistoryWindow*>(w); history && history->isVisible())
        found.push_back(history);
    }
    return found;
  }

  // Runs the event loop until pred holds (the window's own timers follow
  // the export), ten seconds at most; whether it held.
  static bool WaitFor(const std::function<bool()>& pred) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
      if (clock.elapsed() > 10000) return false;
      QTest::qWait(10);
    }
    return true;
  }

  // Until the export started by a click has ended and the window shows so:
  // the button pressable again, the progress line gone.
  bool ExportShownDone(THistoryWindow* history) {
    return WaitFor([&] {
      return !form.Program().Session().History.Exporting().Running() &&
             history->SaveButton()->isEnabled() && history->ExportLine()->isHidden();
    });
  }

  // The message boxes over the window.
  std::vector<QMessageBox*> Boxes(QWidget* over) const {
    std::vector<QMessageBox*> found;
    for (QMessageBox* box : over->findChildren<QMessageBox*>()) {
      if (box->isVisible()) found.push_back(box);
    }
    return found;
  }

  // Picks COM3 and shows each value, one a tick; returns the captions the
  // value label showed.
  std::vector<std::string> ShowReadings(const std::vector<BYTE>& values) {
    if (!link.PortReady) QTest::keyClicks(Combo(), "COM3");
    EXPECT_EQ(form.Label2->Caption(), kStatusConnected);
    std::vector<std::string> shown;
    for (const BYTE value : values) {
      Send(value);
      Tick();
      shown.push_back(form.Label1->Caption());
    }
    return shown;
  }

  std::string PathOf(const char* name) const {
    return dir.filePath(QString::fromUtf8(name)).toStdString();
  }

  // The readings of the run as a CSV file holds them: to the second.
  std::vector<btthermo::TReading> RunToTheSecond() const {
    std::vector<btthermo::TReading> rows;
    for (const btthermo::TReading r : form.Program().Session().History.AllReadings())
      rows.push_back({std::chrono::floor<std::chrono::seconds>(r.Time), r.Celsius});
    return rows;
  }

  QTemporaryDir dir;
  QString answer;  // what the save dialog returns
  std::vector<qt::TSaveDialogRequest> asked;
  qt::TSavePathAsker programAsker;
};

// ---- The menu ----

TEST_F(HistoryWindowTest, TheWindowsMenuOpensWhereverItIsAskedFor) {
  QWidget* value = Widget(form.Label1);
  QWidget* heading = Widget(form.Label3);
  QLineEdit* edit = Combo()->lineEdit();
  const QPoint onEdit = edit->mapTo(window.get(), edit->rect().center());
  const QRect selector(Combo()->mapToGlobal(QPoint(0, 0)), Combo()->size());

  const struct {
    const char* where;
    TAsk how;
    QPoint at;  // in the window, for a right-click
  } cases[] = {
      {"empty area", TAsk::kRightClick, {20, 200}},
      {"value", TAsk::kRightClick, value->geometry().center()},
      {"heading", TAsk::kRightClick, heading->geometry().center()},
      {"selector's text", TAsk::kRightClick, onEdit},
      {"selector's arrow", TAsk::kRightClick,
       Combo()->geometry().topRight() + QPoint(-4, Combo()->height() / 2)},
      {"menu key, selector focused", TAsk::kMenuKey, {}},
      {"Shift+F10, selector focused", TAsk::kShiftF10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Combo()->setFocus();
    QMenu* menu = OpenMenu(c.how, c.at);
    ASSERT_NE(menu, nullptr) << "no menu popped up";
    // The window's own menu, not the edit's cut-and-paste menu.
    EXPECT_EQ(Items(menu), (std::vector<QString>{kHistory, kStartLog, kSettings, kBluetooth}));
    if (c.how == TAsk::kRightClick) {
      EXPECT_EQ(menu->pos(), window->mapToGlobal(c.at));
    } else {
      EXPECT_TRUE(selector.contains(menu->pos()))
          << "opened by the keyboard at the focused selector, not at " << menu->pos().x() << ","
          << menu->pos().y();
    }
    EXPECT_FALSE(Combo()->view()->isVisible()) << "the port list stays shut";
    menu->close();
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(HistoryWindows().empty());
  EXPECT_TRUE(changes.empty()) << "no port was picked on the way";
  EXPECT_EQ(form.ComPort->Text(), "Выберите порт");
}

TEST_F(HistoryWindowTest, HistoryOpensOneWindowAndASecondChoiceRaisesIt) {
  ChooseFromMenu(kHistory);
  std::vector<THistoryWindow*> open = HistoryWindows();
  ASSERT_EQ(open.size(), 1u);
  THistoryWindow* history = open[0];
  EXPECT_EQ(history, window->History());
  EXPECT_EQ(history->windowTitle(), QString::fromUtf8(history::kHistoryTitle));
  EXPECT_EQ(history->size(), QSize(640, 360));
  EXPECT_NE(history->minimumSize(), history->maximumSize()) << "resizable";
  EXPECT_EQ(history->Span(), history::TSpan::kOneHour);
  std::vector<QString> checked;
  for (QRadioButton* choice : history->findChildren<QRadioButton*>()) {
    if (choice->isChecked()) checked.push_back(choice->text());
  }
  EXPECT_EQ(checked, std::vector<QString>{"1 час"});
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(history));

  window->activateWindow();
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(window.get()));
  ChooseFromMenu(kHistory);
  EXPECT_EQ(HistoryWindows(), open) << "the same window, not a second one";
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(history));

  // Closed, it goes, and readings arrive as before.
  QPointer<THistoryWindow> gone = history;
  EXPECT_TRUE(history->close());
  QTRY_VERIFY(gone.isNull());
  EXPECT_EQ(window->History(), nullptr);
  EXPECT_FALSE(form.Program().Session().History.OnAdded);
  EXPECT_EQ(ShowReadings({23}), std::vector<std::string>{"23"});

  ChooseFromMenu(kHistory);
  ASSERT_EQ(HistoryWindows().size(), 1u);
  EXPECT_EQ(HistoryWindows()[0]->findChild<QLabel*>("nowValue")->text(), "23 °C");
}

// The window hands each reading shown to the history with both of its
// arrival times: the wall time the user reads, and the steady time the
// spans are counted in, so that a clock set meanwhile moves no span.
TEST_F(HistoryWindowTest, EachReadingShownIsKeptWithItsWallAndSteadyTimes) {
  const auto wallBefore = history::TClock::now();
  const auto steadyBefore = history::TSteadyClock::now();
  ShowReadings({21, 22});
  const auto steadyAfter = history::TSteadyClock::now();
  const auto wallAfter = history::TClock::now();

  ASSERT_EQ(form.Program().Session().History.Size(), 2u);
  for (const btthermo::TReading r : form.Program().Session().History.AllReadings()) {
    ASSERT_TRUE(r.Steady.has_value()) << r.Celsius;
    EXPECT_GE(*r.Steady, std::chrono::floor<std::chrono::milliseconds>(steadyBefore));
    EXPECT_LE(*r.Steady, steadyAfter);
    EXPECT_GE(r.Time, std::chrono::floor<std::chrono::milliseconds>(wallBefore));
    EXPECT_LE(r.Time, wallAfter);
  }
}

// ---- The shared cases: what the window shows, read off its controls ----

TEST_F(HistoryWindowTest, ShowsWhatTheSharedCasesExpect) {
  for (const THistoryViewCase& c : HistoryViewCases()) {
    SCOPED_TRACE(c.Name);
    history::TRunHistory run;
    const TTime now = history::TClock::now();
    for (const TAgoReading& r : c.Readings) run.Add(now - r.Ago, r.Celsius);
    run.SetLimits(c.UpperLimit, c.LowerLimit);
    for (const auto ago : c.AlarmStartsAgo) run.AddAlarmStart(now - ago);
    THistoryWindow history(run);
    history.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));

    // The spans: radio buttons; a click on the case's one checks it.
    const QList<QRadioButton*> buttons = history.findChildren<QRadioButton*>();
    std::vector<std::string> labels;
    for (QRadioButton* b : buttons) labels.push_back(b->text().toStdString());
    EXPECT_EQ(labels, kExpectedSpanLabels);
    for (QRadioButton* b : buttons) {
      if (b->text().toStdString() == ExpectedCheckedLabel(c.Span)) {
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
      }
    }
    std::vector<std::string> checked;
    for (QRadioButton* b : buttons) {
      if (b->isChecked()) checked.push_back(b->text().toStdString());
    }
    EXPECT_EQ(checked, std::vector<std::string>{ExpectedCheckedLabel(c.Span)});

    const auto text = [&](const QString& name) {
      return history.findChild<QLabel*>(name)->text().toStdString();
    };
    for (const auto& [name, stat] : {std::pair{"now", c.Now}, std::pair{"minimum", c.Minimum},
                                     std::pair{"maximum", c.Maximum}}) {
      SCOPED_TRACE(name);
      const QString n = QString::fromLatin1(name);
      EXPECT_EQ(text(n + "Caption"), stat.Caption);
      EXPECT_EQ(text(n + "Value"), stat.Value);
      EXPECT_EQ(text(n + "Time"), ExpectedTime(stat, now));
    }
    // The values' row: each text whole, in order, the export's button after
    // the last.  The window keeps its designed width unless the system's
    // font needs more for the row.
    QCoreApplication::processEvents();
    EXPECT_EQ(history.width(), std::max(640, history.minimumSizeHint().width()));
    int right = 0;
    for (const char* name : {"nowCaption", "nowValue", "nowTime", "minimumCaption", "minimumValue",
                             "minimumTime", "maximumCaption", "maximumValue", "maximumTime"}) {
      const QLabel* label = history.findChild<QLabel*>(QString::fromLatin1(name));
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << name;
      EXPECT_GE(label->x(), right) << name;
      right = label->geometry().right() + 1;
    }
    const QPushButton* save = nullptr;
    for (const QPushButton* b : history.findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(history::kSaveCsv)) save = b;
    }
    ASSERT_NE(save, nullptr);
    EXPECT_GE(save->x(), right);
    EXPECT_LE(save->geometry().right() + 1, history.width());

    // The chart: each limit a line on its row, each alarm start a mark at
    // its time, read back from the pixels drawn.
    const QImage image = history.Chart()->grab().toImage();
    const history::TChartLayout& drawn = history.Chart()->LastLayout();
    const TPixelAt pixelAt = PixelsOf(image);
    std::vector<int> limits;
    for (const history::TLimitLine& limit : drawn.Limits) {
      limits.push_back(limit.Celsius);
      EXPECT_GT(LimitRowShare(drawn, limit, pixelAt), 0.8) << "limit " << limit.Celsius;
    }
    EXPECT_EQ(limits, c.LimitsDrawn);
    ASSERT_EQ(drawn.AlarmMarks.size(), c.MarksDrawn);
    for (const history::TAlarmMark& mark : drawn.AlarmMarks) {
      EXPECT_NEAR(mark.X, XOf(drawn, mark.Time), 0.5);
      EXPECT_GE(MarkPixels(mark, pixelAt), 9);
      EXPECT_TRUE(MarkAtItsTime(drawn, mark, pixelAt));
    }
    if (c.LimitsDrawn.empty() && c.MarksDrawn == 0) {
      int marked = 0;  // no limit and no mark: neither colour anywhere
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const btthermo::TRgb p = pixelAt(x, y);
          marked += p == history::kChartStyle.Limit || p == history::kChartStyle.AlarmMark;
        }
      }
      EXPECT_EQ(marked, 0);
    }

    asked.clear();
    answer.clear();
    QTest::mouseClick(history.SaveButton(), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Caption.toStdString(), kExpectedSaveCaption);
    EXPECT_EQ(QFileInfo(asked[0].SuggestedPath).fileName().toStdString(), ExpectedFileName(now));
  }
}

// The suggested file lies in the documents folder the XDG user directories
// name.
TEST_F(HistoryWindowTest, TheSaveDialogSuggestsTheDocumentsFolder) {
  const QString documents = dir.filePath(QString::fromUtf8("Документы"));
  ASSERT_TRUE(QDir().mkpath(documents));
  const QByteArray saved = qgetenv("XDG_DOCUMENTS_DIR");
  qputenv("XDG_DOCUMENTS_DIR", documents.toUtf8());
  ChooseFromMenu(kStartLog);
  qputenv("XDG_DOCUMENTS_DIR", saved);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Caption, "Записывать в файл");
  EXPECT_EQ(QFileInfo(asked[0].SuggestedPath).absolutePath(), documents);
  EXPECT_EQ(QFileInfo(asked[0].SuggestedPath).fileName().toStdString(),
            ExpectedFileName(history::TClock::now()));
}

// ---- The chart ----

// Whether a pixel is (mostly) the colour of the readings' lines.
bool LineColoured(QRgb pixel) {
  return qBlue(pixel) - qRed(pixel) > 60 && qBlue(pixel) - qGreen(pixel) > 30;
}

// Whether the image has a line-coloured pixel within `radius` of (x, y).
bool LineNear(const QImage& image, double x, double y, int radius = 2) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const QPoint p(static_cast<int>(x) + dx, static_cast<int>(y) + dy);
      if (image.rect().contains(p) && LineColoured(image.pixel(p))) return true;
    }
  }
  return false;
}

// The value a y position of the plot stands for.
double CelsiusAt(const history::TChartLayout& layout, double y) {
  return layout.CelsiusLow +
         (layout.Plot.Bottom() - y) * (layout.CelsiusHigh - layout.CelsiusLow) / layout.Plot.Height;
}

TEST_F(HistoryWindowTest, TheChartShowsTheReadingsTheLinkShowedAndFollowsNewOnes) {
  ShowReadings({21, 25, 19, 23});
  ChooseFromMenu(kHistory);
  ASSERT_EQ(HistoryWindows().size(), 1u);
  THistoryWindow* history = HistoryWindows()[0];
  ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
  qt::THistoryChart* chart = history->Chart();

  const QImage image = chart->grab().toImage();
  const history::TChartLayout& drawn = chart->LastLayout();
  ASSERT_EQ(drawn.Lines.size(), 1u) << "readings a tick apart make one line";
  std::set<long> values;
  for (const history::TPointF& point : drawn.Lines[0]) {
    values.insert(std::lround(CelsiusAt(drawn, point.Y)));
    EXPECT_TRUE(LineNear(image, point.X, point.Y))
        << "no line drawn at " << point.X << "," << point.Y;
  }
  EXPECT_EQ(values, (std::set<long>{19, 21, 23, 25}));
  // The readings arrived just now: at the right end of the hour.
  EXPECT_GT(drawn.Lines[0].front().X, drawn.Plot.Right() - 3);
  EXPECT_LE(drawn.CelsiusLow, 19);
  EXPECT_GE(drawn.CelsiusHigh, 25);
  EXPECT_FALSE(drawn.TimeTicks.empty());
  EXPECT_EQ(drawn.Unit.Text, "°C");

  const auto label = [&](const char* name) { return history->findChild<QLabel*>(name)->text(); };
  const TTime latest = form.Program().Session().History.Latest()->Time;
  EXPECT_EQ(label("nowValue"), "23 °C");
  EXPECT_EQ(label("nowTime"), QString::fromStdString(history::ClockText(latest)));
  EXPECT_EQ(label("minimumValue"), "19 °C");
  EXPECT_EQ(label("maximumValue"), "25 °C");

  // A new reading is drawn and stated as it arrives.
  ShowReadings({30});
  EXPECT_EQ(label("nowValue"), "30 °C");
  EXPECT_EQ(label("maximumValue"), "30 °C");
  const QImage after = chart->grab().toImage();
  const history::TChartLayout& redrawn = chart->LastLayout();
  ASSERT_EQ(redrawn.Lines.size(), 1u);
  const history::TPointF newest = redrawn.Lines[0].back();
  EXPECT_EQ(std::lround(CelsiusAt(redrawn, newest.Y)), 30);
  EXPECT_TRUE(LineNear(after, newest.X, newest.Y));
}

TEST_F(HistoryWindowTest, AGapInTheReadingsIsABreakInTheLine) {
  // Two minutes at 20 °C, three minutes of silence, then 30 °C.
  const TTime start = std::chrono::floor<std::chrono::seconds>(history::TClock::now()) - 1h;
  for (int s = 0; s < 120; ++s)
    form.Program().Session().History.Add(start + std::chrono::seconds(s), 20);
  for (int s = 300; s <= 540; ++s)
    form.Program().Session().History.Add(start + std::chrono::seconds(s), 30);

  THistoryWindow history(form.Program().Session().History);
  history.SetClock([&] { return history::TInstant::FromWall(start + 600s); });
  history.SetSpan(history::TSpan::kTenMinutes);
  history.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
  const QImage image = history.Chart()->grab().toImage();
  const history::TChartLayout& drawn = history.Chart()->LastLayout();
  ASSERT_EQ(drawn.Lines.size(), 2u);

  const double gapFrom = drawn.Lines[0].back().X, gapTo = drawn.Lines[1].front().X;
  ASSERT_GT(gapTo - gapFrom, 60) << "three minutes of ten are wide";
  int linePixels = 0;
  for (int x = static_cast<int>(gapFrom) + 3; x < static_cast<int>(gapTo) - 3; ++x) {
    for (int y = drawn.Plot.Top; y <= drawn.Plot.Bottom(); ++y) {
      linePixels += LineColoured(image.pixel(x, y));
    }
  }
  EXPECT_EQ(linePixels, 0) << "nothing is drawn across the gap";
  EXPECT_TRUE(LineNear(image, gapFrom - 5, drawn.Lines[0].back().Y));
  EXPECT_TRUE(LineNear(image, gapTo + 5, drawn.Lines[1].front().Y));

  EXPECT_EQ(history.findChild<QLabel*>("minimumValue")->text(), "20 °C");
  EXPECT_EQ(history.findChild<QLabel*>("maximumValue")->text(), "30 °C");
  // The first reading's time (with its date when the hour began yesterday).
  EXPECT_EQ(history.findChild<QLabel*>("minimumTime")->text(),
            QString::fromStdString(history::SummaryTimeText(
                btthermo::TReading{start, 20}, history::TInstant::FromWall(start + 600s))));
}

// ---- The long spans, from a store as a long run leaves it ----

TEST_F(HistoryWindowTest, TheLongSpansDrawTheBandAndTheMeanAndTheDayItsReadings) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  const history::TInstant now =
      history::TInstant::FromWall(std::chrono::floor<std::chrono::minutes>(history::TClock::now()));
  // A month of readings and a year of summaries, up to an hour ago.
  history::bench::GenerateStore(data.path().toStdString(), now.Wall - 1h, 31 * 24h, 365 * 24h);
  history::TReadingStore store(data.path().toStdString());
  store.Open(now.Wall);
  ASSERT_TRUE(store.WaitLoaded(60s));
  form.Program().Session().History.UseStore(&store);

  THistoryWindow history(form.Program().Session().History);
  history.SetClock([&] { return now; });
  history.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
  for (const history::TSpan span :
       {history::TSpan::kDay, history::TSpan::kWeek, history::TSpan::kMonth, history::TSpan::kYear,
        history::TSpan::kAll}) {
    SCOPED_TRACE(history::SpanLabel(span));
    history.SetSpan(span);
    const QImage image = history.Chart()->grab().toImage();
    const history::TChartLayout& drawn = history.Chart()->LastLayout();
    const TPixelAt pixelAt = PixelsOf(image);
    // The lines (the readings, or the means) over everything else.
    const auto [linePoints, points] = LinePointsDrawn(drawn, pixelAt);
    EXPECT_GE(points, 2u);
    EXPECT_EQ(linePoints, points);
    if (span == history::TSpan::kDay) {
      EXPECT_TRUE(drawn.Bands.empty());
      int band = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) band += pixelAt(x, y) == history::kChartStyle.Band;
      EXPECT_EQ(band, 0) << "a day draws the readings alone";
    } else {
      ASSERT_FALSE(drawn.Bands.empty());
      const TBandPixels inside = BandPixels(drawn, pixelAt);
      EXPECT_GE(inside.Checked, 100);
      EXPECT_EQ(inside.InBand, inside.Checked);
    }
    const QString minimum = history.findChild<QLabel*>("minimumValue")->text();
    EXPECT_NE(minimum, QStringLiteral("—"));
  }
  form.Program().Session().History.UseStore(nullptr);
}

TEST_F(HistoryWindowTest, AStoreThatCannotBeWrittenIsALineUnderTheChart) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  const std::string file = data.path().toStdString() + "/file";
  {
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  history::TReadingStore store(file + "/COM3");
  store.Open(history::TClock::now());
  form.Program().Session().History.UseStore(&store);
  THistoryWindow history(form.Program().Session().History);
  history.show();
  form.Program().Session().History.Add(history::TClock::now(), 21);
  ASSERT_TRUE(store.WaitWritten(10s));
  history.Refresh();
  EXPECT_TRUE(history.StoreLine()->isVisible());
  EXPECT_EQ(history.StoreLine()->text().toStdString(),
            std::string(history::kStoreNotWritten) + ": Not a directory");
  form.Program().Session().History.UseStore(nullptr);
  history.Refresh();
  EXPECT_FALSE(history.StoreLine()->isVisible());
}

// ---- Export ----

TEST_F(HistoryWindowTest, SaveCsvWritesEveryReadingOfTheRunReplacingTheFile) {
  ShowReadings({21, 22, 0, 255});
  answer = QString::fromStdString(PathOf("export.csv"));
  {
    QFile old(answer);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents\nthat go\n");
  }
  ChooseFromMenu(kHistory);
  THistoryWindow* history = window->History();
  ASSERT_NE(history, nullptr);
  history->SetSpan(history::TSpan::kTenMinutes);  // the export holds the whole run all the same

  QTest::mouseClick(history->SaveButton(), Qt::LeftButton);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Parent, history);
  EXPECT_TRUE(asked[0].ConfirmOverwrite);
  EXPECT_EQ(history->SaveButton()->text(), "Сохранить CSV…");
  ASSERT_TRUE(ExportShownDone(history));

  const auto rows = history::ReadCsv(answer.toStdString());
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->Readings, RunToTheSecond());
  ASSERT_EQ(rows->Readings.size(), 4u);
  EXPECT_EQ(rows->Readings.at(3).Celsius, 255);
  std::string text;
  ASSERT_FALSE(history::ReadWholeFile(answer.toStdString(), text));
  EXPECT_EQ(text.substr(0, 13), "time,celsius\n");
  EXPECT_TRUE(Boxes(history).empty());

  // Cancelled: nothing is written.
  answer.clear();
  QFile::remove(QString::fromStdString(PathOf("export.csv")));
  QTest::mouseClick(history->SaveButton(), Qt::LeftButton);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(PathOf("export.csv"))));
}

// A week from a store of two days' readings, on a slow disk (a gate
// before each chunk of rows): while it writes, the line under the chart
// says how many rows are written and the button cannot be pressed; at the
// end the file holds every row.  A second export goes on when its window
// is closed halfway: a window opened again shows its progress, and the
// file is complete under the chosen name.
TEST_F(HistoryWindowTest, ASlowExportShowsItsProgressAndGoesOnWhenTheWindowCloses) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  const history::TInstant now =
      history::TInstant::FromWall(std::chrono::floor<std::chrono::seconds>(history::TClock::now()));
  const history::TTime end = now.Wall - 1h;
  const std::string folder = data.path().toStdString() + "/port";
  history::bench::GenerateStore(folder, end, 48h, 48h);
  history::TReadingStore store(folder);
  store.Open(now.Wall);
  ASSERT_TRUE(store.WaitLoaded(60s));
  form.Program().Session().History.UseStore(&store);

  QPointer<THistoryWindow> history = new THistoryWindow(form.Program().Session().History);
  history->setAttribute(Qt::WA_DeleteOnClose);
  history->SetClock([now] { return now; });
  history->SetSpan(history::TSpan::kWeek);
  history->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
  EXPECT_TRUE(history->ExportLine()->isHidden());
  const int chartBottom = history->Chart()->geometry().bottom();

  const std::string path = PathOf("week.csv");
  {
    QFile old(QString::fromStdString(path));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content\n");
  }
  auto gate = std::make_shared<TWriteGate>(3);
  form.Program().Session().History.Exporting().SetBeforeWrite(TWriteGate::Hook(gate));
  answer = QString::fromStdString(path);
  QTest::mouseClick(history->SaveButton(), Qt::LeftButton);
  ASSERT_TRUE(gate->WaitHeld());
  const std::size_t written = form.Program().Session().History.Exporting().RowsWritten();
  EXPECT_GT(written, 0u);
  const QString progress = QString::fromUtf8("Сохранение… строк: ") + QString::number(written);
  EXPECT_TRUE(WaitFor([&] { return history->ExportLine()->text() == progress; }))
      << history->ExportLine()->text().toStdString();
  EXPECT_TRUE(history->ExportLine()->isVisible());
  EXPECT_FALSE(history->SaveButton()->isEnabled());
  QTest::mouseClick(history->SaveButton(), Qt::LeftButton);
  EXPECT_EQ(asked.size(), 1u) << "a disabled button asks nothing";
  EXPECT_TRUE(WaitFor([&] { return history->Chart()->geometry().bottom() < chartBottom; }))
      << "the line takes its room under the chart";
  EXPECT_GT(history->ExportLine()->geometry().top(), history->Chart()->geometry().bottom());
  std::string text;
  ASSERT_FALSE(history::ReadWholeFile(path, text));
  EXPECT_EQ(text, "old content\n");
  // More rows, a larger count.
  gate->Allow(2);
  ASSERT_TRUE(gate->WaitHeld());
  const QString later = QString::fromUtf8(history::kExportProgress) +
                        QString::number(form.Program().Session().History.Exporting().RowsWritten());
  EXPECT_NE(later, progress);
  EXPECT_TRUE(WaitFor([&] { return history->ExportLine()->text() == later; }));

  gate->Open();
  ASSERT_TRUE(ExportShownDone(history));
  EXPECT_TRUE(Boxes(history).empty());
  const auto rows = history::ReadCsv(path);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->Readings.size(), static_cast<std::size_t>(48 * 3600));
  EXPECT_EQ(rows->Readings.front().Time, end - 48h);
  EXPECT_EQ(rows->Readings.back().Time, end - 1s);

  // Closed while it writes: it writes on, and a window opened meanwhile
  // shows how far it is.
  const std::string closed = PathOf("closed.csv");
  auto held = std::make_shared<TWriteGate>(2);
  form.Program().Session().History.Exporting().SetBeforeWrite(TWriteGate::Hook(held));
  answer = QString::fromStdString(closed);
  QTest::mouseClick(history->SaveButton(), Qt::LeftButton);
  ASSERT_EQ(asked.size(), 2u);
  ASSERT_TRUE(held->WaitHeld());
  EXPECT_TRUE(WaitFor([&] { return history->ExportLine()->isVisible(); }));
  history->close();
  EXPECT_TRUE(WaitFor([&] { return history.isNull(); })) << "closed and destroyed";
  EXPECT_TRUE(form.Program().Session().History.Exporting().Running());

  QPointer<THistoryWindow> reopened = new THistoryWindow(form.Program().Session().History);
  reopened->setAttribute(Qt::WA_DeleteOnClose);
  reopened->SetClock([now] { return now; });
  reopened->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(reopened));
  const QString held2 = QString::fromUtf8(history::kExportProgress) +
                        QString::number(form.Program().Session().History.Exporting().RowsWritten());
  EXPECT_TRUE(reopened->ExportLine()->isVisible());
  EXPECT_EQ(reopened->ExportLine()->text(), held2);
  EXPECT_FALSE(reopened->SaveButton()->isEnabled());
  held->Open();
  ASSERT_TRUE(ExportShownDone(reopened));
  EXPECT_TRUE(Boxes(reopened).empty());
  EXPECT_TRUE(messages.empty());
  const auto whole = history::ReadCsv(closed);
  ASSERT_TRUE(whole.has_value()) << "the file complete under the chosen name";
  EXPECT_EQ(whole->Readings.size(), static_cast<std::size_t>(48 * 3600));
  const QStringList left = QDir(dir.path()).entryList(QDir::Files);
  EXPECT_EQ(left, (QStringList{QStringLiteral("closed.csv"), QStringLiteral("week.csv")}))
      << "no temporary is left";
  reopened->close();
  EXPECT_TRUE(WaitFor([&] { return reopened.isNull(); }));
  form.Program().Session().History.UseStore(nullptr);
}

// An export whose history window was closed, and which then fails, is told
// in the main window's error box, after its tick; once.
TEST_F(HistoryWindowTest, AnExportThatFailsAfterItsWindowClosedIsToldByTheMainWindow) {
  ShowReadings({20, 21});
  ChooseFromMenu(kHistory);
  QPointer<THistoryWindow> history = window->History();
  ASSERT_NE(history, nullptr);
  const std::string path = PathOf("taken.csv");
  auto held = std::make_shared<TWriteGate>(0);
  form.Program().Session().History.Exporting().SetBeforeWrite(TWriteGate::Hook(held));
  answer = QString::fromStdString(path);
  QTest::mouseClick(history->SaveButton(), Qt::LeftButton);
  ASSERT_TRUE(held->WaitHeld());
  history->close();
  ASSERT_TRUE(WaitFor([&] { return history.isNull(); }));
  // The name is taken by a folder meanwhile: the file cannot be put there.
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(path)));
  held->Open();
  ASSERT_TRUE(form.Program().Session().History.Exporting().Wait(10s));
  EXPECT_TRUE(messages.empty()) << "nothing before the tick";

  ShowReadings({22});
  ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }));  // put up after the tick
  EXPECT_EQ(messages[0].message,
            (btthermo::TMessage{"Ошибка записи файла", std::strerror(EISDIR)}));
  EXPECT_EQ(messages[0].parent, window.get());
  ShowReadings({23});
  QCoreApplication::processEvents();
  EXPECT_EQ(messages.size(), 1u) << "said once";
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{}) << "no temporary is left";
}

// The main window's end cancels an export under way: nothing under the
// chosen name, no temporary left.
TEST_F(HistoryWindowTest, TheMainWindowsEndCancelsARunningExport) {
  ShowReadings({20, 21});
  ChooseFromMenu(kHistory);
  QPointer<THistoryWindow> history = window->History();
  ASSERT_NE(history, nullptr);
  const std::string path = PathOf("ended.csv");
  auto held = std::make_shared<TWriteGate>(0);
  form.Program().Session().History.Exporting().SetBeforeWrite(TWriteGate::Hook(held));
  answer = QString::fromStdString(path);
  QTest::mouseClick(history->SaveButton(), Qt::LeftButton);
  ASSERT_TRUE(held->WaitHeld());
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(WaitFor([&] { return history.isNull(); }));
  held->Open();
  ASSERT_TRUE(form.Program().Session().History.Exporting().Wait(10s));
  const auto outcome = form.Program().Session().History.Exporting().TakeOutcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->Cancelled);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{}) << "no file, no temporary";
  EXPECT_TRUE(messages.empty());
}

// The save dialog as the program puts it up: a file name typed into it,
// then the dialog's own question before it replaces the file.
TEST_F(HistoryWindowTest, SaveCsvThroughTheRealDialogAsksBeforeReplacing) {
  qt::SetSavePathAsker(programAsker);
  ShowReadings({24, 26});
  const QString path = QString::fromStdString(PathOf("replaced.csv"));
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old\n");
  }
  ChooseFromMenu(kHistory);
  THistoryWindow* history = window->History();
  ASSERT_NE(history, nullptr);

  // Plays the user inside the dialog's event loop; gives up (rejecting
  // every dialog) after ten seconds, so that the test cannot hang.
  QString caption, question;
  bool typed = false, gaveUp = false;
  QElapsedTimer clock;
  clock.start();
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (clock.elapsed() > 10000) {
      gaveUp = true;
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      question = box->text();
      if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
        yes->click();
      } else {
        box->reject();
      }
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && !typed) {
      caption = dialog->windowTitle();
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name == nullptr) return;
      typed = true;
      // Typed from the event loop, not from this timer's call: the
      // dialog's own question runs a loop in which the timer must fire.
      QMetaObject::invokeMethod(
          name,
          [&, name] {
            name->clear();
            QTest::keyClicks(name, path);
            QTest::keyClick(name, Qt::Key_Return);
          },
          Qt::QueuedConnection);
    }
  });
  user.start(20);
  QTest::mouseClick(history->SaveButton(), Qt::LeftButton);
  user.stop();
  ASSERT_TRUE(ExportShownDone(history));

  EXPECT_FALSE(gaveUp) << "the dialog did not take the name";
  EXPECT_EQ(caption, "Сохранить CSV");
  EXPECT_TRUE(question.contains("replaced.csv")) << question.toStdString();
  const auto rows = history::ReadCsv(path.toStdString());
  ASSERT_TRUE(rows.has_value()) << "the file was not replaced by the readings";
  EXPECT_EQ(rows->Readings, RunToTheSecond());
}

// ---- The running log ----

TEST_F(HistoryWindowTest, ARunningLogHasEveryShownReadingAfterTheWindowCloses) {
  // A file that already holds a log: the new rows follow its rows.
  const std::string path = PathOf("log.csv");
  const TTime earlier = std::chrono::floor<std::chrono::seconds>(history::TClock::now()) - 24h;
  {
    QFile old(QString::fromStdString(path));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(("time,celsius\n" + history::CsvRow({earlier, 17})).c_str());
  }

  answer.clear();  // the dialog cancelled first: no log
  ChooseFromMenu(kStartLog);
  EXPECT_FALSE(form.Program().Session().History.Logging());

  answer = QString::fromStdString(path);
  ChooseFromMenu(kStartLog);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].Parent, window.get());
  EXPECT_FALSE(asked[1].ConfirmOverwrite) << "the log appends: nothing to replace";
  ASSERT_TRUE(form.Program().Session().History.Logging());
  QMenu* menu = OpenMenu(TAsk::kShiftF10);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Items(menu), (std::vector<QString>{kHistory, kStopLog, kSettings, kBluetooth}));
  menu->close();

  const std::vector<std::string> shown = ShowReadings({20, 21, 21, 35, 0, 19});
  ASSERT_EQ(shown, (std::vector<std::string>{"20", "21", "21", "35", "0", "19"}));
  EXPECT_TRUE(window->close());
  window.reset();

  ASSERT_TRUE(
      form.Program().Session().History.WaitForLog());  // the log's thread wrote the last rows
  const auto rows = history::ReadCsv(path);
  ASSERT_TRUE(rows.has_value()) << "not one header and rows";
  std::vector<btthermo::TReading> expected{{earlier, 17}};
  const auto run = RunToTheSecond();
  expected.insert(expected.end(), run.begin(), run.end());
  EXPECT_EQ(rows->Readings, expected);
  std::vector<std::string> logged;
  for (std::size_t i = 1; i < rows->Readings.size(); ++i)
    logged.push_back(std::to_string(rows->Readings[i].Celsius));
  EXPECT_EQ(logged, shown);
}

TEST_F(HistoryWindowTest, StopWritingEndsTheLog) {
  answer = QString::fromStdString(PathOf("stopped.csv"));
  ChooseFromMenu(kStartLog);
  ShowReadings({22});
  ChooseFromMenu(kStopLog);
  EXPECT_FALSE(form.Program().Session().History.Logging());
  ShowReadings({23});
  const auto rows = history::ReadCsv(answer.toStdString());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->Readings.size(), 1u);
  EXPECT_EQ(rows->Readings.at(0).Celsius, 22);
  EXPECT_EQ(asked.size(), 1u) << "stopping asks nothing";
}

TEST_F(HistoryWindowTest, AFailingLogWriteShowsOneErrorBoxAndTheProgramGoesOn) {
  answer = QString::fromStdString(PathOf("removed.csv"));
  ChooseFromMenu(kStartLog);
  ASSERT_TRUE(form.Program().Session().History.Logging());
  ShowReadings({20, 21});
  ASSERT_TRUE(form.Program().Session().History.WaitForLog());
  ASSERT_TRUE(QFile::remove(answer));

  // The log's thread fails to write 22; the next tick says so.
  ShowReadings({22});
  ASSERT_TRUE(form.Program().Session().History.WaitForLog());
  EXPECT_FALSE(form.Program().Session().History.Logging());
  ShowReadings({23});
  QTRY_COMPARE(messages.size(), 1u);  // put up from the event loop, after the tick
  EXPECT_EQ(messages[0].message,
            (btthermo::TMessage{"Ошибка записи файла", std::strerror(ENOENT)}));
  EXPECT_EQ(messages[0].parent, window.get());
  EXPECT_FALSE(form.Program().Session().History.Logging());

  EXPECT_EQ(ShowReadings({24, 25}), (std::vector<std::string>{"24", "25"}));
  QCoreApplication::processEvents();
  EXPECT_EQ(messages.size(), 1u) << "said once";
  EXPECT_EQ(form.Program().Session().History.Size(), 6u);
  QMenu* menu = OpenMenu(TAsk::kRightClick, {20, 200});
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Items(menu), (std::vector<QString>{kHistory, kStartLog, kSettings, kBluetooth}));
}

// A file that cannot be written is said in the program's own box: modal,
// critical, over the window that asked, titled and worded as on Windows.
TEST_F(HistoryWindowTest, AFileThatCannotBeOpenedIsReportedInAModalErrorBox) {
  qt::SetErrorReporter(programReporter);
  ShowReadings({20});
  answer = QString::fromStdString(PathOf("no such folder/out.csv"));
  const QString missing = QString::fromUtf8(std::strerror(ENOENT));

  struct TSeen {
    QString title, text;
    QMessageBox::Icon icon;
    bool modal;
    QWidget* parent;
  };
  std::vector<TSeen> seen;
  QTimer closer;  // runs inside the box's own event loop
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    seen.push_back(
        {box->windowTitle(), box->text(), box->icon(), box->isModal(), box->parentWidget()});
    box->accept();
  });
  closer.start(10);

  ChooseFromMenu(kStartLog);
  EXPECT_FALSE(form.Program().Session().History.Logging());
  ChooseFromMenu(kHistory);
  THistoryWindow* history = window->History();
  ASSERT_NE(history, nullptr);
  QTest::mouseClick(history->SaveButton(), Qt::LeftButton);
  // The export's failure is told once its thread has ended.
  EXPECT_TRUE(WaitFor([&] { return seen.size() >= 2; }));
  closer.stop();

  ASSERT_EQ(seen.size(), 2u) << "the log's and the export's";
  for (const TSeen& box : seen) {
    EXPECT_EQ(box.title, "Ошибка записи файла");
    EXPECT_EQ(box.text, missing);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(box.modal);
  }
  EXPECT_EQ(seen[0].parent, window.get());
  EXPECT_EQ(seen[1].parent, history);
  EXPECT_EQ(ShowReadings({21}), std::vector<std::string>{"21"});
}

// The real box of a failed log is modal and waits for the user; the
// window's own timer goes on reading meanwhile.
TEST_F(HistoryWindowTest, ReadingsGoOnWhileTheLogsErrorBoxWaits) {
  qt::SetErrorReporter(programReporter);
  answer = QString::fromStdString(PathOf("gone.csv"));
  ChooseFromMenu(kStartLog);
  ShowReadings({20});
  ASSERT_TRUE(QFile::remove(answer));
  Send(21);  // Timer1's own next tick reads it, and the write fails

  QString title;
  bool modal = false, readWhileOpen = false;
  QElapsedTimer clock;
  clock.start();
  QTimer user;  // inside the box's loop: waits for Timer1 to show 22
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (title.isEmpty()) Send(22);  // for the ticks while the box is open
    title = box->windowTitle();
    modal = box->isModal();
    readWhileOpen = readWhileOpen || form.Label1->Caption() == "22";
    if (readWhileOpen || clock.elapsed() > 5000) box->accept();
  });
  user.start(20);
  QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty() && QApplication::activeModalWidget() == nullptr, 8000);
  user.stop();
  EXPECT_EQ(title, "Ошибка записи файла");
  EXPECT_TRUE(modal);
  EXPECT_TRUE(readWhileOpen) << "Timer1 stopped while the box was open";
}

TEST_F(HistoryWindowTest, EscapeClosesTheHistoryWindow) {
  ChooseFromMenu(kHistory);
  QPointer<THistoryWindow> history = window->History();
  ASSERT_NE(history, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
  history->activateWindow();
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(history));
  QTest::keyClick(
      QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : history.data(),
      Qt::Key_Escape);
  QTRY_VERIFY(history.isNull());
  EXPECT_TRUE(window->isVisible()) << "the main window stays";
}

// Qt's own texts read Russian once the program has loaded its translations.
TEST(QtTranslationsTest, DialogButtonsReadRussian) {
  ASSERT_TRUE(qt::InstallQtTranslations()) << "qtbase_ru is not installed";
  QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text().remove('&'), "Сохранить");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove('&'), "Отмена");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:").remove('&'), "Имя файла:");
}

}  // namespace
}  // namespace btthermo::testing
