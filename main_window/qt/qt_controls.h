// The form's controls drawn by Qt Widgets.  Each is a Qt widget (or timer)
// and one of the toolkit-neutral components, so the form class and the
// sensor link reach them without knowing Qt.  A bound event is a plain
// callback set by the form builder; it runs through the window's dispatch.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <optional>

#include "main_window/components.h"

namespace btthermo::qt {

// A UTF-8 text of the toolkit-neutral code as Qt's.
inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// A label that sizes itself to its text; its top-left corner stays put, so
// a longer text grows it to the right and nothing else moves.
class TLabelControl : public QLabel, public TLabel {
 public:
  explicit TLabelControl(QWidget* parent);

  void SetCaption(const std::string& text) override;
  std::string Caption() const override;
  // Greyed: the text takes the application palette's colour for disabled
  // text (the system's grey), whatever colour the label has of its own.
  void SetGrayed(bool grayed) override;
  // Alarm: the text is drawn in the alarm's red (alarms::kAlarmColor),
  // greyed or not.
  void SetAlarm(bool alarm) override;
  void SetHint(const std::string& text) override;
  // Off: the label keeps its size whatever its text.
  void SetAutoSize(bool on) { autoSize_ = on; }

 private:
  // Puts the text colour that the grey and the alarm call for.
  void ApplyTextColor();

  std::optional<QPalette> ownPalette_;  // while greyed or alarmed
  bool grayed_ = false;
  bool alarm_ = false;
  bool autoSize_ = true;
};

// The line edit inside the port selector.  Inline completion rewrites the
// text after the keystroke's own edit, so a user edit is reported once, when
// the event that made it (keystroke, paste, drop, input method) is over.
class TComboEdit : public QLineEdit {
 public:
  explicit TComboEdit(QWidget* parent);

  // Runs once after each event in which the user changed the text.
  std::function<void()> OnUserEdit;

  // True while the edit is handling an event (Return and focus-out included).
  bool Busy() const { return depth_ > 0; }

 protected:
  bool event(QEvent* e) override;

 private:
  int depth_ = 0;
  bool edited_ = false;
};

// The port selector: an editable drop-down whose change event fires exactly
// once per user action that picks an entry or edits the text.
//   - Typing: once the keystroke (and the completion it triggered) is done,
//     the entry whose text equals the typed text, ignoring case, becomes
//     current (-1 when none does); then OnChange runs.
//   - Picking an entry from the list or with the arrow keys: QComboBox has
//     already set the text and the index; OnChange runs.
//   - Return and focus-out only confirm what is already current: QComboBox
//     reports them as "activated" from inside the line edit, and they are
//     ignored.
// Its drop-down event runs each time the list is about to show, before
// it shows (QComboBox::showPopup), so that it can still change the entries.
class TComboBoxControl : public QComboBox, public TComboBox {
 public:
  explicit TComboBoxControl(QWidget* parent);

  // The change event; empty when unbound.
  std::function<void()> OnChange;
  // The drop-down event; empty when unbound.
  std::function<void()> OnDropDown;

  int ItemIndex() const override { return currentIndex(); }
  // In a sorted box an entry goes where it belongs, ignoring case;
  // otherwise at the end.
  void AddItem(const std::string& text) override;
  std::string Text() const override;
  std::vector<std::string> Items() const override;
  void SetText(const std::string& text) override;
  void SetItems(const std::vector<std::string>& items) override;

  void showPopup() override;

  // Keeps the list sorted; set before the first entry is added.
  void SetSorted(bool on) { sorted_ = on; }
  // The height of each entry of the dropped list, in pixels.
  void SetItemHeight(int pixels);

 protected:
  void focusInEvent(QFocusEvent* e) override;

 private:
  void UserEdited();
  void Activated();
  // Makes `index` current but keeps the cursor and the selection, and for
  // -1 the typed text too: QComboBox would put the entry's text (empty for
  // -1) in their place.
  void SetCurrent(int index);
  // The edit's text, cursor and selection, put back as they were.
  struct TEditState {
    QString text;
    int cursor;
    int start;  // of the selection; -1: none
    int length;
  };
  TEditState SaveEdit() const;
  void RestoreEdit(const TEditState& state);
  void Change();

  TComboEdit* edit_;
  bool sorted_ = false;
};

// The polling timer.
class TTimerControl : public QTimer, public TTimer {
 public:
  explicit TTimerControl(QObject* parent);

  // The tick event; empty when unbound.
  std::function<void()> OnTimer;

  int Interval() const override { return interval(); }
  bool Enabled() const override { return isActive(); }
};

}  // namespace btthermo::qt
