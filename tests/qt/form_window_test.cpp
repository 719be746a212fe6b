// The window as built from its description: texts, fonts, colours and
// positions at start; labels sizing themselves with the top-left fixed;
// resizing moving nothing; the timer and close bindings; and exceptions
// from handlers shown in an error box while the program goes on.
#include <QCompleter>
#include <QFontInfo>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

#include "session/texts.h"
#include "window_fixture.h"

namespace btthermo::testing {
namespace {

using session::kStatusConnected;

std::vector<QWidget*> Controls(QWidget* window) {
  const QList<QWidget*> children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  return {children.begin(), children.end()};
}

std::vector<QRect> Geometries(QWidget* window) {
  std::vector<QRect> result;
  for (QWidget* w : Controls(window)) result.push_back(w->geometry());
  return result;
}

TEST_F(WindowTest, StartsAsCreated) {
  EXPECT_EQ(window->windowTitle(), "Температура (Bluetooth)");
  EXPECT_EQ(form.Label1->Caption(), "?");
  EXPECT_EQ(form.Label2->Caption(), "");
  EXPECT_EQ(form.Label3->Caption(), "Температура датчика");
  EXPECT_EQ(form.Label4->Caption(), "градусов ");
  EXPECT_EQ(form.Label5->Caption(), "Цельсия");

  EXPECT_EQ(form.ComPort->Text(), "Выберите порт");
  EXPECT_EQ(form.ComPort->ItemIndex(), -1);
  EXPECT_EQ(form.ComPort->Items(),
            (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                      "COM8", "COM9", "COM10"}));
  EXPECT_TRUE(Combo()->isEditable());
  EXPECT_EQ(Combo()->maxVisibleItems(), 8);
  EXPECT_EQ(Combo()->insertPolicy(), QComboBox::NoInsert);
  ASSERT_NE(Combo()->completer(), nullptr);
  EXPECT_EQ(Combo()->completer()->completionMode(), QCompleter::InlineCompletion);
  // First in the tab order: it has the focus, its text selected so that
  // typing replaces it.
  EXPECT_EQ(QApplication::focusWidget(), Combo());
  EXPECT_EQ(Combo()->lineEdit()->selectedText(), "Выберите порт");

  EXPECT_EQ(form.Timer1->Interval(), 1000);
  EXPECT_TRUE(form.Timer1->Enabled());

  const QIcon icon = window->windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  EXPECT_TRUE(changes.empty());  // no port opened at start
}

TEST_F(WindowTest, TicksBeforeAnySelectionChangeNothing) {
  Send(23);
  Tick();
  Tick();
  EXPECT_EQ(form.Label1->Caption(), "?");
  EXPECT_EQ(form.Label2->Caption(), "");
  EXPECT_TRUE(changes.empty());
}

TEST_F(WindowTest, FontsAndColoursAsDesigned) {
  struct Expected {
    QWidget* widget;
    const char* family;    // as designed
    const char* resolved;  // the installed face standing in for it
    int pixelSize;
    bool bold;
    QColor color;
  };
  const QColor text = window->palette().color(QPalette::WindowText);
  const Expected table[] = {
      {Widget(form.Label1), "Times New Roman", "Liberation Serif", 80, false, text},
      {Widget(form.Label2), "MS Sans Serif", "Liberation Sans", 11, false, text},
      {Widget(form.Label3), "Times New Roman", "Liberation Serif", 19, true, QColor(255, 0, 0)},
      {Widget(form.Label4), "Times New Roman", "Liberation Serif", 16, true, text},
      {Widget(form.Label5), "Times New Roman", "Liberation Serif", 16, true, text},
      {Combo(), "MS Sans Serif", "Liberation Sans", 11, false, text},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.widget->metaObject()->className() + (" at " + std::to_string(e.widget->x())));
    const QFont font = e.widget->font();
    EXPECT_EQ(font.family(), e.family);
    EXPECT_EQ(QFontInfo(font).family(), e.resolved);
    EXPECT_EQ(font.pixelSize(), e.pixelSize);
    EXPECT_EQ(font.bold(), e.bold);
    EXPECT_EQ(e.widget->palette().color(QPalette::WindowText), e.color);
  }
  EXPECT_EQ(window->palette().color(QPalette::Window),
            QApplication::palette().color(QPalette::Button));
  EXPECT_TRUE(window->autoFillBackground());
}

TEST_F(WindowTest, PlacedAsDesigned) {
  // Offscreen there is no frame: the client area is the whole window.
  EXPECT_EQ(window->frameGeometry(), QRect(351, 244, 305, 224));
  EXPECT_EQ(Widget(form.Label1)->pos(), QPoint(112, 40));
  EXPECT_EQ(Widget(form.Label2)->pos(), QPoint(88, 168));
  EXPECT_EQ(Widget(form.Label3)->pos(), QPoint(56, 16));
  EXPECT_EQ(Widget(form.Label4)->pos(), QPoint(208, 64));
  EXPECT_EQ(Widget(form.Label5)->pos(), QPoint(208, 88));
  EXPECT_EQ(Combo()->geometry(), QRect(80, 144, 145, 21));
  QAbstractItemView* list = Combo()->view();
  EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).height(), 13);
  // Each label is the size of its text.
  for (TLabel* label : {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5}) {
    EXPECT_EQ(Widget(label)->size(), Widget(label)->sizeHint()) << label->Caption();
  }
}

TEST_F(WindowTest, ValueLabelGrowsToTheRightAndNothingElseMoves) {
  QTest::keyClicks(Combo(), "COM3");
  ASSERT_EQ(form.Label2->Caption(), kStatusConnected);
  QLabel* value = Widget(form.Label1);
  const std::vector<QRect> before = Geometries(window.get());
  const int questionWidth = value->width();

  int previousWidth = 0;
  for (BYTE reading : {7, 23, 255}) {
    Send(reading);
    Tick();
    ASSERT_EQ(form.Label1->Caption(), std::to_string(reading));
    EXPECT_EQ(value->pos(), QPoint(112, 40));
    EXPECT_EQ(value->size(), value->sizeHint());
    EXPECT_GT(value->width(), previousWidth);
    previousWidth = value->width();
    // Everything else keeps its place and size; the unit labels stay at
    // x = 208 even where "255" reaches them.
    std::vector<QRect> now = Geometries(window.get());
    std::vector<QRect> expected = before;
    for (size_t i = 0; i < now.size(); ++i) {
      if (Controls(window.get())[i] == value) now[i] = expected[i] = {};
    }
    EXPECT_EQ(now, expected);
    EXPECT_EQ(Widget(form.Label4)->x(), 208);
    EXPECT_EQ(Widget(form.Label5)->x(), 208);
  }
  EXPECT_GT(value->x() + value->width(), 208);  // "255" reaches the units
  EXPECT_GT(previousWidth, questionWidth);
}

// "255" reaches the unit words at x = 208; the words stay readable over it:
// every pixel drawn in full ink beside "?" is still drawn so.
TEST_F(WindowTest, UnitWordsStayReadableOverALongValue) {
  const QColor ink = window->palette().color(QPalette::WindowText);
  const QImage before = window->grab().toImage();
  form.Label1->SetCaption("255");
  const QImage after = window->grab().toImage();
  ASSERT_EQ(before.size(), after.size());
  const qreal ratio = before.devicePixelRatio();
  for (TLabel* unit : {form.Label4, form.Label5}) {
    const QRect words = Widget(unit)->geometry();
    ASSERT_TRUE(words.intersects(Widget(form.Label1)->geometry()));
    int inked = 0;
    for (int y = qRound(words.top() * ratio); y < qRound((words.bottom() + 1) * ratio); ++y) {
      for (int x = qRound(words.left() * ratio); x < qRound((words.right() + 1) * ratio); ++x) {
        if (before.pixelColor(x, y) != ink) continue;
        ++inked;
        EXPECT_EQ(after.pixelColor(x, y), ink) << unit->Caption() << " at " << x << "," << y;
      }
    }
    EXPECT_GT(inked, 20) << unit->Caption();
  }
  // The value itself shows where nothing lies on it.
  EXPECT_NE(before.copy(112, 40, 90, 90), after.copy(112, 40, 90, 90));
}

TEST_F(WindowTest, ResizingTheWindowMovesNoControl) {
  const std::vector<QRect> before = Geometries(window.get());
  for (const QSize size : {QSize(600, 450), QSize(150, 100), QSize(305, 300)}) {
    window->resize(size);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), size);  // not undone
    EXPECT_EQ(Geometries(window.get()), before);
  }
}

TEST_F(WindowTest, ExceptionInChangeHandlerIsReportedAndProgramGoesOn) {
  port.throwOnOpen = "Служба портов недоступна";
  QTest::keyClick(Combo(), Qt::Key_Down);
  EXPECT_EQ(errors, std::vector<QString>{"Служба портов недоступна"});
  EXPECT_TRUE(window->isVisible());

  port.throwOnOpen.clear();
  QTest::keyClick(Combo(), Qt::Key_Down);
  EXPECT_EQ(form.Label2->Caption(), kStatusConnected);
  Send(25);
  Tick();
  EXPECT_EQ(form.Label1->Caption(), "25");
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WindowTest, ExceptionInTickIsReportedEachTick) {
  QTest::keyClicks(Combo(), "COM3");
  port.throwOnRead = "read failed";
  Tick();
  Tick();
  EXPECT_EQ(errors, (std::vector<QString>{"read failed", "read failed"}));

  port.throwOnRead.clear();
  Send(23);
  Tick();
  EXPECT_EQ(form.Label1->Caption(), "23");
}

// With the program's own reporter the message appears in the standard
// critical-error box; the handler's dispatch returns once it is closed.
TEST_F(WindowTest, ProgramReporterShowsCriticalErrorBox) {
  qt::SetErrorReporter(programReporter);
  QString shownText, shownTitle;
  QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
  QTimer closer;  // runs inside the box's own event loop
  QObject::connect(&closer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box != nullptr && box->isVisible()) {
        shownText = box->text();
        shownTitle = box->windowTitle();
        shownIcon = box->icon();
        box->accept();
      }
    }
  });
  closer.start(0);
  port.throwOnOpen = "Служба портов недоступна";

  QTest::keyClick(Combo(), Qt::Key_Down);
  closer.stop();

  EXPECT_EQ(shownText, "Служба портов недоступна");
  EXPECT_EQ(shownTitle, "Ошибка");
  EXPECT_EQ(shownIcon, QMessageBox::Critical);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, ClosingRunsFormCloseAndClosesTheWindow) {
  EXPECT_TRUE(window->close());
  EXPECT_EQ(port.Count("CloseHandle"), 1);
  // Nothing was open, so the close fails and says why.
  EXPECT_EQ(form.Label2->Caption(), port.SystemErrorText(TFakeSerial::kBadHandle));
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, ExceptionInCloseHandlerKeepsTheWindowOpen) {
  port.throwOnClose = "close failed";
  EXPECT_FALSE(window->close());
  EXPECT_EQ(errors, std::vector<QString>{"close failed"});
  EXPECT_TRUE(window->isVisible());
}

TEST(DispatchTest, ReportsAnyExceptionAndTellsWhetherTheHandlerCompleted) {
  std::vector<QString> reported;
  const qt::TErrorReporter saved =
      qt::SetErrorReporter([&](QWidget*, const btthermo::TMessage& message) {
        EXPECT_EQ(message.Title, "Ошибка");
        reported.push_back(QString::fromStdString(message.Text));
      });

  EXPECT_TRUE(qt::Dispatch([] {}));
  EXPECT_FALSE(qt::Dispatch([] { throw std::runtime_error("Ошибка"); }));
  EXPECT_FALSE(qt::Dispatch([] { throw 42; }));
  EXPECT_EQ(reported, (std::vector<QString>{"Ошибка", "Неизвестная ошибка"}));

  qt::SetErrorReporter(saved);
}

TControlDescription* ControlOf(TFormDescription& d, const char* name) {
  if (TControlDescription* c = d.Find(name)) return c;
  throw std::logic_error(std::string("no control ") + name);
}

// Form1's description with one change, built and shown, on a fake port.
struct TChangedWindow {
  TFakeSerial port;
  TPortLink link{port};
  TForm1 form{link};
  std::unique_ptr<qt::TFormWindow> window;

  explicit TChangedWindow(const std::function<void(TFormDescription&)>& change) {
    port.openAny = true;
    TFormDescription description = Form1Description();
    change(description);
    window = std::make_unique<qt::TFormWindow>(description, form);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QCoreApplication::processEvents();
  }
  qt::TComboBoxControl* Combo() const { return dynamic_cast<qt::TComboBoxControl*>(form.ComPort); }
};

// Each property of the description, set otherwise than Form1 has it, shows
// in the built window: the builder reads it rather than assuming Form1's.
TEST(FormBuilderTest, AppliesEveryPropertyItIsGiven) {
  struct Case {
    const char* what;
    std::function<void(TFormDescription&)> change;
    std::function<void(TChangedWindow&)> check;
  };
  const Case cases[] = {
      {"ItemHeight", [](TFormDescription& d) { ControlOf(d, "ComPort")->ItemHeight = 24; },
       [](TChangedWindow& w) {
         QAbstractItemView* list = w.Combo()->view();
         EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).height(), 24);
         EXPECT_EQ(list->visualRect(list->model()->index(9, 0)).height(), 24);
       }},
      {"Sorted",
       [](TFormDescription& d) {
         TControlDescription& c = *ControlOf(d, "ComPort");
         c.Items = {"COM3", "com10", "COM1", "COM2"};
         c.Sorted = true;
       },
       [](TChangedWindow& w) {
         EXPECT_EQ(w.form.ComPort->Items(),
                   (std::vector<std::string>{"COM1", "com10", "COM2", "COM3"}));
         w.form.ComPort->AddItem("COM15");  // stays sorted
         EXPECT_EQ(w.form.ComPort->Items(),
                   (std::vector<std::string>{"COM1", "com10", "COM15", "COM2", "COM3"}));
       }},
      {"not Sorted",
       [](TFormDescription& d) {
         ControlOf(d, "ComPort")->Items = {"COM3", "COM1"};
       },
       [](TChangedWindow& w) {
         w.form.ComPort->AddItem("COM2");
         EXPECT_EQ(w.form.ComPort->Items(), (std::vector<std::string>{"COM3", "COM1", "COM2"}));
       }},
      {"AutoComplete off",
       [](TFormDescription& d) { ControlOf(d, "ComPort")->AutoComplete = false; },
       [](TChangedWindow& w) {
         EXPECT_EQ(w.Combo()->completer(), nullptr);
         QTest::keyClicks(w.Combo(), "C");
         EXPECT_EQ(w.form.ComPort->Text(), "C");
         EXPECT_EQ(w.form.ComPort->ItemIndex(), -1);
       }},
      {"AutoComplete on", [](TFormDescription&) {},
       [](TChangedWindow& w) {
         QTest::keyClicks(w.Combo(), "C");
         EXPECT_EQ(w.form.ComPort->Text(), "COM1");
       }},
      {"ItemIndex and DropDownCount",
       [](TFormDescription& d) {
         ControlOf(d, "ComPort")->ItemIndex = 4;
         ControlOf(d, "ComPort")->DropDownCount = 3;
       },
       [](TChangedWindow& w) {
         EXPECT_EQ(w.form.ComPort->ItemIndex(), 4);
         EXPECT_EQ(w.form.ComPort->Text(), "COM5");
         EXPECT_EQ(w.Combo()->maxVisibleItems(), 3);
       }},
      {"TabOrder -1", [](TFormDescription& d) { ControlOf(d, "ComPort")->TabOrder = -1; },
       [](TChangedWindow& w) {
         EXPECT_FALSE(w.Combo()->focusPolicy() & Qt::TabFocus);
         EXPECT_TRUE(w.Combo()->focusPolicy() & Qt::ClickFocus);
         EXPECT_FALSE(w.Combo()->hasFocus());
       }},
      {"a font of the combo box's own",
       [](TFormDescription& d) {
         ControlOf(d, "ComPort")->Font = TFontDescription{
             "Times New Roman", 16, TFontCharset::RUSSIAN_CHARSET, TColor::clRed, true};
       },
       [](TChangedWindow& w) {
         EXPECT_EQ(w.Combo()->font().family(), "Times New Roman");
         EXPECT_EQ(w.Combo()->font().pixelSize(), 16);
         EXPECT_TRUE(w.Combo()->font().bold());
         EXPECT_EQ(w.Combo()->lineEdit()->palette().color(QPalette::Text), QColor(255, 0, 0));
       }},
      {"AutoSize off", [](TFormDescription& d) { ControlOf(d, "Label1")->AutoSize = false; },
       [](TChangedWindow& w) {
         QLabel* value = dynamic_cast<qt::TLabelControl*>(w.form.Label1);
         EXPECT_EQ(value->size(), QSize(36, 90));
         w.form.Label1->SetCaption("255");
         EXPECT_EQ(value->size(), QSize(36, 90));
       }},
      {"AutoSize on", [](TFormDescription&) {},
       [](TChangedWindow& w) {
         QLabel* value = dynamic_cast<qt::TLabelControl*>(w.form.Label1);
         w.form.Label1->SetCaption("255");
         EXPECT_EQ(value->size(), value->sizeHint());
         EXPECT_GT(value->width(), 36);
       }},
      {"Interval and Enabled",
       [](TFormDescription& d) {
         ControlOf(d, "Timer1")->Interval = 250;
         ControlOf(d, "Timer1")->Enabled = false;
       },
       [](TChangedWindow& w) {
         EXPECT_EQ(w.form.Timer1->Interval(), 250);
         EXPECT_FALSE(w.form.Timer1->Enabled());
       }},
      {"no icon", [](TFormDescription& d) { d.Icon.clear(); },
       [](TChangedWindow& w) { EXPECT_TRUE(w.window->windowIcon().isNull()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TChangedWindow window(c.change);
    c.check(window);
  }
}

// What the window cannot show as described it refuses, saying what.
TEST(FormBuilderTest, RefusesWhatItCannotShow) {
  struct Case {
    const char* what;
    std::function<void(TFormDescription&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"a combo box without a text field",
       [](TFormDescription& d) { ControlOf(d, "ComPort")->Editable = false; },
       "ComPort: only a combo box whose text can be typed (Editable) is supported"},
      {"an icon the program does not have", [](TFormDescription& d) { d.Icon = "OTHERICON"; },
       "Form1: no icon resource OTHERICON"},
      {"another form class", [](TFormDescription& d) { d.ClassName = "TForm2"; },
       "Form1: a TForm1 window cannot show a TForm2"},
      {"a property the kind does not have",
       [](TFormDescription& d) { ControlOf(d, "Label2")->OnChange = "ComPortChange"; },
       "Label2: a label has no OnChange"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeSerial port;
    TPortLink link(port);
    TForm1 form(link);
    TFormDescription description = Form1Description();
    c.change(description);
    try {
      qt::TFormWindow window(description, form);
      ADD_FAILURE() << "built";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(FormBuilderTest, RejectsNamesTheFormClassDoesNotHave) {
  struct Case {
    const char* what;
    std::function<void(TFormDescription&)> change;
  };
  const Case cases[] = {
      {"change handler",
       [](TFormDescription& d) { ControlOf(d, "ComPort")->OnChange = "ComPortClick"; }},
      {"drop-down handler",
       [](TFormDescription& d) { ControlOf(d, "ComPort")->OnDropDown = "ComPortDropDownList"; }},
      {"tick handler",
       [](TFormDescription& d) { ControlOf(d, "Timer1")->OnTimer = "Timer2Timer"; }},
      {"close handler", [](TFormDescription& d) { d.OnClose = "FormDestroy"; }},
      {"component", [](TFormDescription& d) { ControlOf(d, "Label5")->Name = "Label6"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeSerial port;
    TPortLink link(port);
    TForm1 form(link);
    TFormDescription description = Form1Description();
    c.change(description);
    EXPECT_THROW(qt::TFormWindow(description, form), std::invalid_argument);
  }
}

// Run again by ctest on a screen of 144 pixels per inch (see CMakeLists.txt):
// the design is for 96 and scales with the screen's density, whether Qt
// scales the whole window (device pixel ratio) or the window's own layout
// does (high-DPI scaling off).  Sizes are compared in device pixels.
TEST_F(WindowTest, ScalesWithTheScreenDensity) {
  const double ratio = window->devicePixelRatioF();
  const double density = window->screen()->logicalDotsPerInch() * ratio;
  if (const char* expected = std::getenv("BTTHERMO_TEST_DPI")) {
    ASSERT_DOUBLE_EQ(density, std::atof(expected));
  }
  const auto device = [ratio](int logical) { return qRound(logical * ratio); };
  const auto designed = [density](int pixels) { return qRound(pixels * density / 96); };
  const auto expectNear = [](int actual, int wanted, const char* what) {
    EXPECT_LE(std::abs(actual - wanted), 1) << what << ": " << actual << " vs " << wanted;
  };
  expectNear(device(window->frameGeometry().width()), designed(305), "window width");
  expectNear(device(window->frameGeometry().height()), designed(224), "window height");
  expectNear(device(Widget(form.Label1)->x()), designed(112), "Label1 left");
  expectNear(device(Widget(form.Label1)->y()), designed(40), "Label1 top");
  expectNear(device(Widget(form.Label4)->x()), designed(208), "Label4 left");
  expectNear(device(Combo()->x()), designed(80), "ComPort left");
  expectNear(device(Combo()->y()), designed(144), "ComPort top");
  expectNear(device(Combo()->width()), designed(145), "ComPort width");
  expectNear(device(Widget(form.Label1)->font().pixelSize()), designed(80), "value font");
  expectNear(device(Widget(form.Label3)->font().pixelSize()), designed(19), "heading font");
}

}  // namespace
}  // namespace btthermo::testing
