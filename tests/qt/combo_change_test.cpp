// The port selector's change handler runs exactly once per user action:
// picking an entry (mouse, keyboard, arrow keys), every keystroke that edits
// the text (a completing one included), deleting; and not at all for Return,
// Tab or losing focus.  Each case starts from a fresh window, brings the
// selector into its state first (those runs are not counted), then acts.
#include <functional>

#include "window_fixture.h"

namespace btthermo::testing {
namespace {

using Action = std::function<void(WindowTest&)>;

struct ChangeCase {
  const char* name;
  Action before;  // not counted
  Action act;
  std::vector<Seen> expected;  // runs of the handler during `act`
  int index;                   // the selector afterwards
  const char* text;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ComboChangeTest : public WindowTest, public ::testing::WithParamInterface<ChangeCase> {};

Action Nothing() {
  return [](WindowTest&) {};
}
Action Type(const char* keys) {
  return [keys](WindowTest& t) { QTest::keyClicks(t.Combo(), keys); };
}
Action Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  return [key, modifiers](WindowTest& t) { QTest::keyClick(t.Combo(), key, modifiers); };
}
Action Pick(int row) {
  return [row](WindowTest& t) { t.PickWithMouse(row); };
}
Action Then(Action first, Action second) {
  return [first, second](WindowTest& t) {
    first(t);
    second(t);
  };
}
// F4 opens the list; then keys go to the list itself.
Action PickWithListKeys(std::vector<Qt::Key> keys) {
  return [keys](WindowTest& t) {
    qt::TComboBoxControl* combo = t.Combo();
    QTest::keyClick(combo, Qt::Key_F4);
    ASSERT_TRUE(combo->view()->isVisible()) << "F4 opened no list";
    for (Qt::Key key : keys) QTest::keyClick(combo->view(), key);
  };
}
Action LoseFocus() {
  return [](WindowTest& t) { t.Combo()->clearFocus(); };
}

const ChangeCase kCases[] = {
    // Picking an entry: once, after the text is set to it.
    {"PickWithMouse", Nothing(), Pick(2), {{2, "COM3"}}, 2, "COM3"},
    {"PickWithListKeys",
     Nothing(),
     PickWithListKeys({Qt::Key_End, Qt::Key_Up, Qt::Key_Return}),
     {{8, "COM9"}},
     8,
     "COM9"},
    {"ArrowKeys",
     Nothing(),
     Then(Key(Qt::Key_Down), Then(Key(Qt::Key_Down), Key(Qt::Key_Up))),
     {{0, "COM1"}, {1, "COM2"}, {0, "COM1"}},
     0,
     "COM1"},
    {"ArrowKeyPastLastEntry", Pick(9), Key(Qt::Key_Down), {}, 9, "COM10"},
    {"PickCurrentEntryAgain", Pick(1), Pick(1), {{1, "COM2"}}, 1, "COM2"},
    {"PickEntryCompletedByTyping", Type("C"), Pick(0), {{0, "COM1"}}, 0, "COM1"},

    // Typing: once per keystroke, after the completion.
    {"CompletingKeystroke", Nothing(), Type("C"), {{0, "COM1"}}, 0, "COM1"},
    {"TypeCOM10",
     Nothing(),
     Type("COM10"),
     {{0, "COM1"}, {0, "COM1"}, {0, "COM1"}, {0, "COM1"}, {9, "COM10"}},
     9,
     "COM10"},
    {"TypeInLowerCase",
     Nothing(),
     Type("com3"),
     {{0, "COM1"}, {0, "COM1"}, {0, "COM1"}, {2, "COM3"}},
     2,
     "COM3"},
    {"TypeNoEntry", Nothing(), Type("xyz"), {{-1, "x"}, {-1, "xy"}, {-1, "xyz"}}, -1, "xyz"},
    {"TextStopsMatching", Type("COM3"), Type("x"), {{-1, "COM3x"}}, -1, "COM3x"},
    {"Backspace", Type("COM3"), Key(Qt::Key_Backspace), {{-1, "COM"}}, -1, "COM"},
    {"DeleteAll",
     Type("COM3"),
     Then(Key(Qt::Key_A, Qt::ControlModifier), Key(Qt::Key_Delete)),
     {{-1, ""}},
     -1,
     ""},

    // Confirming what is already there: no run, and nothing is added to the
    // list.
    {"ReturnAfterCompletion", Type("C"), Key(Qt::Key_Return), {}, 0, "COM1"},
    {"ReturnAfterNoEntry", Type("xyz"), Key(Qt::Key_Return), {}, -1, "xyz"},
    {"TabAfterCompletion", Type("C"), Key(Qt::Key_Tab), {}, 0, "COM1"},
    {"FocusOutAfterCompletion", Type("C"), LoseFocus(), {}, 0, "COM1"},
    {"FocusOutAfterTyping", Type("com1"), LoseFocus(), {}, 0, "COM1"},
};

TEST_P(ComboChangeTest, RunsHandlerOncePerUserAction) {
  const ChangeCase& c = GetParam();
  c.before(*this);
  changes.clear();

  c.act(*this);

  EXPECT_EQ(changes, c.expected);
  EXPECT_EQ(form.ComPort->ItemIndex(), c.index);
  EXPECT_EQ(form.ComPort->Text(), c.text);
  EXPECT_EQ(form.ComPort->Items().size(), 10u);
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Selector, ComboChangeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.name);
                         });

// Completion leaves the completed part selected, so the next keystroke
// replaces it, whatever the case typed.
TEST_F(WindowTest, CompletionSelectsTheCompletedPart) {
  QTest::keyClick(Combo(), Qt::Key_C);
  EXPECT_EQ(Combo()->lineEdit()->text(), "COM1");
  EXPECT_EQ(Combo()->lineEdit()->selectedText(), "OM1");

  QTest::keyClicks(Combo(), "om5");
  EXPECT_EQ(Combo()->lineEdit()->text(), "COM5");
  EXPECT_EQ(Combo()->lineEdit()->selectedText(), "");
  EXPECT_EQ(Combo()->lineEdit()->cursorPosition(), 4);
}

// Text put in by the program is not a user action: confirming it with
// Return or leaving the box (QComboBox then makes the matching entry
// current and reports it "activated") runs no handler either.
TEST_F(WindowTest, ConfirmingTextSetByProgramRunsNoHandler) {
  Combo()->setEditText("COM5");
  QTest::keyClick(Combo(), Qt::Key_Return);
  Combo()->setEditText("COM6");
  Combo()->clearFocus();
  EXPECT_TRUE(changes.empty());
}

// The window is destroyed while the focused selector holds a text that
// QComboBox would make current, and report, when the focus leaves it.
TEST_F(WindowTest, DestroyingTheWindowRunsNoHandler) {
  Combo()->setEditText("COM5");
  ASSERT_TRUE(Combo()->hasFocus());

  window.reset();

  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace btthermo::testing
