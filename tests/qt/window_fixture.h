// A real TForm1 window, built from the stored form description and shown on
// Qt's offscreen platform, with the port link on a fake serial service.
// Every run of the selector's change handler opens a port, so the fixture
// sees each run: the index the handler used and the selector's text then.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QTest>
#include <QTimerEvent>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "main_window/form1.h"
#include "main_window/form_description.h"
#include "main_window/qt/qt_controls.h"
#include "main_window/qt/qt_form.h"

namespace btthermo::testing {

// One run of the change handler.
struct Seen {
  int index;         // from the port name the handler formed
  std::string text;  // the selector's text while it ran
  bool operator==(const Seen&) const = default;
};

inline void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.index << ", \"" << s.text << "\"}";
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programReporter =
        qt::SetErrorReporter([this](QWidget* parent, const btthermo::TMessage& message) {
          errors.push_back(QString::fromStdString(message.Text));
          messages.push_back({parent, message});
        });
    port.openAny = true;
    // The opens run in place, inside the change handler, so that the
    // fixture sees the selector as the handler saw it.
    link.SetOpenRunner([](std::function<void()> open) { open(); });
    port.onOpen = [this](const std::string& name) {
      changes.push_back({std::stoi(name.substr(3)) - 1, form.ComPort->Text()});
    };
    window = std::make_unique<qt::TFormWindow>(Form1Description(), form);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    Combo()->setFocus();
  }

  void TearDown() override {
    window.reset();
    qt::SetErrorReporter(programReporter);
  }

 public:
  qt::TComboBoxControl* Combo() const { return dynamic_cast<qt::TComboBoxControl*>(form.ComPort); }
  static qt::TLabelControl* Widget(TLabel* label) {
    return dynamic_cast<qt::TLabelControl*>(label);
  }

  // One tick of Timer1, delivered as the event loop delivers it.
  void Tick() {
    auto* timer = dynamic_cast<qt::TTimerControl*>(form.Timer1);
    QTimerEvent tick(timer->timerId());
    QCoreApplication::sendEvent(timer, &tick);
  }

  // Opens the list with a click on the box's arrow, scrolls entry `row` into
  // view, moves the pointer across it and clicks it.  (QComboBox ignores a
  // release on the list right after the opening click unless the pointer
  // has moved.)
  void PickWithMouse(int row) {
    qt::TComboBoxControl* combo = Combo();
    QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(combo->width() - 4, combo->height() / 2));
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(view->isVisible()) << "the click opened no list";
    const QModelIndex entry = view->model()->index(row, 0);
    view->scrollTo(entry);
    const QRect item = view->visualRect(entry);
    QTest::mouseMove(view->viewport(), item.topLeft() + QPoint(1, 1));
    QTest::mouseMove(view->viewport(), item.center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    ASSERT_FALSE(view->isVisible()) << "the click picked nothing";
  }

  // The sensor sends one reading as the pair (0, value).
  void Send(BYTE value) {
    port.incoming.push_back(0);
    port.incoming.push_back(value);
  }

  TFakeSerial port;
  TPortLink link{port};
  TForm1 form{link};
  std::unique_ptr<qt::TFormWindow> window;
  std::vector<Seen> changes;
  std::vector<QString> errors;  // texts of the error boxes
  struct TShown {
    QWidget* parent;
    btthermo::TMessage message;
  };
  std::vector<TShown> messages;  // the error boxes, in full
  // The program's own reporter, which SetUp replaced by collecting `errors`.
  qt::TErrorReporter programReporter;
};

}  // namespace btthermo::testing
