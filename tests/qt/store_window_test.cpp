// Every reading the window shows kept on disk: in the day file of the
// picked port's folder, a new store for another port and the first one
// closed, a store that cannot be written said once while the readings go
// on, and nothing written at all without UseStore.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "history/csv.h"
#include "history/minute_summary.h"
#include "history/store_files.h"
#include "history/history_view.h"
#include "history/texts.h"
#include "main_window/qt/qt_history_window.h"
#include "session/texts.h"
#include "window_fixture.h"

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;
using session::kStatusConnected;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a port's folder holds, in order: its day files one after the
// other, or its month files of summaries.
std::string DayFiles(const std::string& folder) {
  std::string text;
  for (const history::TStoreFile& day : history::ListDayFiles(folder)) text += ReadFile(day.Path);
  return text;
}
int SummarisedReadings(const std::string& folder) {
  int count = 0;
  for (const history::TStoreFile& month :
       history::ListMonthFiles(folder + "/" + history::kSummaryFolder)) {
    const auto rows = history::ParseSummaries(ReadFile(month.Path));
    EXPECT_TRUE(rows.has_value()) << month.Path;
    if (!rows) continue;
    for (const history::TMinuteSummary& s : rows->Summaries) count += s.Count;
  }
  return count;
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The rows a day file holds for these readings, oldest first.
std::string Rows(const std::vector<btthermo::TReading>& readings, std::size_t first,
                 std::size_t count) {
  std::string rows;
  for (std::size_t i = first; i < first + count; ++i) rows += history::CsvRow(readings[i]);
  return rows;
}
const std::string kHeader = std::string(history::kCsvHeader) + "\n";

class StoreWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data.isValid());
    WindowTest::SetUp();
    port.onOpen = nullptr;  // the fixture's record takes port names "COMn" only
    form.Program().UseStore(Data());
  }

 public:
  std::string Data() const { return data.path().toStdString(); }

  // Types the port's name into the selector: every edit on the way is a
  // pick, as when a user types it.
  void Type(const char* port) {
    Combo()->lineEdit()->selectAll();
    QTest::keyClicks(Combo()->lineEdit(), port);
  }
  // The sensor sends each value, one a tick.
  void Show(std::initializer_list<BYTE> values) {
    for (BYTE value : values) {
      Send(value);
      Tick();
      ASSERT_EQ(form.Label1->Caption(), std::to_string(value));
      shown.push_back(*form.Program().Session().History.Latest());
    }
  }
  // Every reading shown, in order, whatever port it came from.
  std::vector<btthermo::TReading> shown;
  // The readings the history window draws from, once the store has
  // loaded what earlier runs left.
  std::vector<btthermo::TReading> InHistory() {
    EXPECT_TRUE(form.Program().Session().ReadingStore()->WaitLoaded(10s));
    return form.Program().Session().History.AllReadings();
  }
  void WaitWritten() {
    ASSERT_NE(form.Program().Session().ReadingStore(), nullptr);
    ASSERT_TRUE(form.Program().Session().ReadingStore()->WaitWritten(10s));
  }

  QTemporaryDir data;
};

TEST_F(StoreWindowTest, EveryReadingShownGoesToItsPortsDayFileAndAnotherPickClosesThatStore) {
  Type("/dev/rfcomm0");
  Type("COM3");
  ASSERT_EQ(form.Label2->Caption(), kStatusConnected);
  Show({23, 24, 25});
  WaitWritten();
  const std::string com3 = Data() + "/COM3";
  EXPECT_EQ(form.Program().Session().ReadingStore()->Folder(), com3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(InHistory(), shown);
  EXPECT_EQ(DayFiles(com3), kHeader + Rows(shown, 0, 3));
  // Only the port that sent readings has a folder: none for the text typed
  // on the way to its name.
  EXPECT_EQ(Entries(Data()), std::vector<std::string>{"COM3"});

  // Another port: COM3's store is closed, which writes the summary of its
  // minute under way; COM4's readings go to its own folder.
  PickWithMouse(3);
  ASSERT_EQ(form.Label2->Caption(), kStatusConnected);
  ASSERT_TRUE(form.Program().Session().WaitStoresClosed(10s));
  EXPECT_EQ(SummarisedReadings(com3), 3);
  Show({30, 31});
  WaitWritten();
  EXPECT_EQ(form.Program().Session().ReadingStore()->Folder(), Data() + "/COM4");
  EXPECT_EQ(DayFiles(Data() + "/COM4"), kHeader + Rows(shown, 3, 2));
  EXPECT_EQ(DayFiles(com3), kHeader + Rows(shown, 0, 3));
  // A port is one sensor: the history now shows COM4's readings alone.
  EXPECT_EQ(InHistory(), std::vector<btthermo::TReading>(shown.begin() + 3, shown.end()));

  // Back to COM3: its file goes on after the rows of before, and the
  // history shows COM3's readings of before again, from its file.
  PickWithMouse(2);
  Show({26});
  WaitWritten();
  EXPECT_EQ(DayFiles(com3), kHeader + Rows(shown, 0, 3) + Rows(shown, 5, 1));
  // (A file keeps whole seconds and no steady time.)
  const auto asWritten = [](const btthermo::TReading& r) {
    return btthermo::TReading{std::chrono::floor<std::chrono::seconds>(r.Time), r.Celsius};
  };
  std::vector<btthermo::TReading> com3Readings, inHistory;
  for (const std::size_t i : {0, 1, 2, 5}) com3Readings.push_back(asWritten(shown[i]));
  for (const btthermo::TReading& r : InHistory()) inHistory.push_back(asWritten(r));
  EXPECT_EQ(inHistory, com3Readings);
  EXPECT_EQ(Entries(Data()), (std::vector<std::string>{"COM3", "COM4"}));
  EXPECT_TRUE(messages.empty());
}

TEST_F(StoreWindowTest, AStoreThatCannotBeWrittenIsSaidOnceAndTheReadingsGoOn) {
  // Root writes anywhere it is allowed to; a regular file where a folder
  // should be stops it too.
  const std::string file = Data() + "/file";
  std::ofstream(file) << "not a folder\n";
  form.Program().UseStore(file + "/btthermo");

  PickWithMouse(2);
  Show({23});
  WaitWritten();  // the failure has been met
  Tick();
  QCoreApplication::processEvents();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message,
            (btthermo::TMessage{"btthermo", "Показания не сохраняются на диск: Not a directory"}));
  EXPECT_EQ(messages[0].parent, window.get());

  Show({24, 25});
  WaitWritten();
  Tick();
  QCoreApplication::processEvents();
  EXPECT_EQ(messages.size(), 1u) << "one failure, said once";
  EXPECT_EQ(form.Program().Session().History.Size(), 3u);
  EXPECT_EQ(form.Label2->Caption(), kStatusConnected);
  EXPECT_EQ(ReadFile(file), "not a folder\n");
}

// The program's own box, as it is put up: found from a timer inside its
// loop, read and closed.
struct TSeenBox {
  bool seen = false;
  QString title, text;
  QRect frame;
  bool textWhole = false;  // its text's label has room for all of it
};
TSeenBox CloseTheBoxWhenItShows(const std::function<void()>& show) {
  TSeenBox seen;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || seen.seen) return;
    seen.seen = true;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.frame = box->frameGeometry();
    for (const QLabel* label : box->findChildren<QLabel*>()) {
      if (label->text() == box->text()) {
        seen.textWhole =
            label->wordWrap()
                ? label->height() >= label->heightForWidth(label->width())
                : label->width() >= label->fontMetrics().horizontalAdvance(label->text());
      }
    }
    box->accept();
  });
  poll.start(10);
  show();
  poll.stop();
  return seen;
}

// The store's error box shows its title and text whole and never covers
// the value: below the window, above it at the screen's foot, and beside
// the value when the window fills the screen.
TEST_F(StoreWindowTest, TheStoresErrorBoxIsWholeAndLeavesTheValueInSight) {
  qt::SetErrorReporter(programReporter);  // the real box
  const std::string file = Data() + "/file";
  std::ofstream(file) << "not a folder\n";
  form.Program().UseStore(file + "/btthermo");
  const QRect screen = window->screen()->availableGeometry();
  const QString whole = "Показания не сохраняются на диск: Not a directory";
  const auto valueRect = [&] {
    const QWidget* value = Widget(form.Label1);
    return QRect(value->mapToGlobal(QPoint(0, 0)), value->size());
  };
  const auto check = [&](const TSeenBox& box) {
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.title, "btthermo");
    EXPECT_EQ(box.text, whole);
    EXPECT_TRUE(box.textWhole);
    EXPECT_FALSE(box.frame.intersects(valueRect()))
        << box.frame.x() << "," << box.frame.y() << " " << box.frame.width() << "x"
        << box.frame.height();
    EXPECT_TRUE(screen.contains(box.frame));
  };

  // As the program meets it: the first failure, from the event loop.
  window->move(screen.topLeft());
  QCoreApplication::processEvents();
  PickWithMouse(2);
  Show({23});
  WaitWritten();
  Tick();
  const TSeenBox first = CloseTheBoxWhenItShows([] { QCoreApplication::processEvents(); });
  check(first);
  EXPECT_GE(first.frame.top(), window->frameGeometry().bottom()) << "below the window";

  const auto again = [&] {
    return CloseTheBoxWhenItShows(
        [&] { qt::ShowError(window.get(), history::StoreErrorMessage("Not a directory")); });
  };
  // At the screen's foot: above the window.
  window->move(screen.left(), screen.bottom() - window->frameGeometry().height());
  QCoreApplication::processEvents();
  const TSeenBox atTheFoot = again();
  check(atTheFoot);
  EXPECT_LE(atTheFoot.frame.bottom(), window->frameGeometry().top()) << "above the window";

  // Filling the screen: only the value is left in sight.
  window->setGeometry(screen);
  QCoreApplication::processEvents();
  check(again());
}

// Another copy of the program has COM3's store open (a store of the same
// folder, as another process would hold it): the window's store writes
// nothing, says why once, and the history shows the readings of both.
TEST_F(StoreWindowTest, AStoreHeldByAnotherCopyIsSaidOnceAndTheHistoryGoesOn) {
  const std::string com3 = Data() + "/COM3";
  history::TReadingStore other(com3);
  other.Open(history::TClock::now());
  const btthermo::TReading theirs{std::chrono::floor<std::chrono::seconds>(history::TClock::now()),
                                  40};
  other.Add(theirs);
  ASSERT_TRUE(other.WaitWritten(10s));

  PickWithMouse(2);
  Show({23});
  WaitWritten();
  Tick();
  QCoreApplication::processEvents();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message,
            (btthermo::TMessage{"btthermo",
                                "Показания не сохраняются на диск: хранилище открыто другой "
                                "копией программы"}));
  qt::THistoryWindow historyWindow(form.Program().Session().History);
  historyWindow.show();
  historyWindow.Refresh();
  EXPECT_TRUE(historyWindow.StoreLine()->isVisible());
  EXPECT_EQ(historyWindow.StoreLine()->text().toStdString(),
            "Показания не сохраняются на диск: хранилище открыто другой копией программы");

  Show({24});
  WaitWritten();
  Tick();
  QCoreApplication::processEvents();
  EXPECT_EQ(messages.size(), 1u) << "said once";
  EXPECT_EQ(InHistory(), (std::vector<btthermo::TReading>{theirs, shown[0], shown[1]}));
  EXPECT_EQ(form.Label2->Caption(), kStatusConnected);
  other.Close();
  EXPECT_FALSE(other.TakeError());
  EXPECT_EQ(DayFiles(com3), kHeader + history::CsvRow(theirs)) << "the other copy's rows alone";
}

TEST_F(StoreWindowTest, TheDaysToKeepComeFromTheSettingsAndANewNumberAppliesAtOnce) {
  // A day file of the program's own from ten days ago.
  const std::string com3 = Data() + "/COM3";
  std::filesystem::create_directories(com3);
  const std::string old =
      com3 + "/" + history::DayFileName(history::LocalDate(history::TClock::now() - 240h));
  std::ofstream(old) << kHeader << "2026-01-01T00:00:00+00:00,20\n";

  PickWithMouse(2);
  Show({23});
  WaitWritten();
  EXPECT_TRUE(std::filesystem::exists(old)) << "31 days are kept by default";

  settings::TSettings fewer = form.Program().Settings;
  fewer.KeepDays = 2;
  form.Program().ApplySettings(fewer);
  ASSERT_TRUE(form.Program().Session().WaitStoresClosed(10s));
  Show({24});
  WaitWritten();
  EXPECT_FALSE(std::filesystem::exists(old)) << "two days kept: the store opened anew";
  EXPECT_EQ(DayFiles(com3), kHeader + Rows(shown, 0, 2));
  EXPECT_TRUE(messages.empty());
}

// The tests' own windows (and any TForm1 without UseStore) keep nothing:
// not even where the program would, the data folder of XDG_DATA_HOME.
TEST_F(WindowTest, WithoutUseStoreNothingIsWritten) {
  QTemporaryDir dataHome;
  ASSERT_TRUE(dataHome.isValid());
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
  PickWithMouse(2);
  Send(23);
  Tick();
  ASSERT_EQ(form.Label1->Caption(), "23");
  EXPECT_EQ(form.Program().Session().ReadingStore(), nullptr);
  window->close();
  EXPECT_TRUE(Entries(dataHome.path().toStdString()).empty());
  qputenv("XDG_DATA_HOME", saved);
}

}  // namespace
}  // namespace btthermo::testing
