#include "qt_controls.h"

#include <QApplication>
#include <QAbstractItemDelegate>
#include <QFocusEvent>

#include "alarms/alarm_monitor.h"

namespace btthermo::qt {

// ---- TLabelControl ----

TLabelControl::TLabelControl(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void TLabelControl::SetCaption(const std::string& text) {
  setText(QString::fromStdString(text));
  if (autoSize_) adjustSize();  // keeps the top-left corner
}

std::string TLabelControl::Caption() const { return text().toStdString(); }

void TLabelControl::SetGrayed(bool grayed) {
  if (grayed == grayed_) return;
  grayed_ = grayed;
  ApplyTextColor();
}

void TLabelControl::SetAlarm(bool alarm) {
  if (alarm == alarm_) return;
  alarm_ = alarm;
  ApplyTextColor();
}

void TLabelControl::ApplyTextColor() {
  if (!grayed_ && !alarm_) {
    if (ownPalette_) setPalette(*ownPalette_);
    ownPalette_.reset();
    return;
  }
  if (!ownPalette_) ownPalette_ = palette();
  // The alarm's red wins over the grey.  The grey is the system's colour
  // for grey text, not the label's own palette: the form gives the label
  // its colour in every colour group.
  const auto red = alarms::kAlarmColor;
  const QColor color =
      alarm_ ? QColor(red.R, red.G, red.B)
             : QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
  QPalette changed = *ownPalette_;
  changed.setColor(QPalette::Active, QPalette::WindowText, color);
  changed.setColor(QPalette::Inactive, QPalette::WindowText, color);
  setPalette(changed);
}

void TLabelControl::SetHint(const std::string& text) { setToolTip(QString::fromStdString(text)); }

// ---- TComboEdit ----

TComboEdit::TComboEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (Busy()) {
      edited_ = true;  // reported when the event is over
    } else if (OnUserEdit) {
      OnUserEdit();
    }
  });
}

bool TComboEdit::event(QEvent* e) {
  ++depth_;
  const bool handled = QLineEdit::event(e);
  if (--depth_ == 0 && edited_) {
    edited_ = false;
    if (OnUserEdit) OnUserEdit();
  }
  return handled;
}

// ---- TComboBoxControl ----

TComboBoxControl::TComboBoxControl(QWidget* parent)
    : QComboBox(parent), edit_(new TComboEdit(this)) {
  setLineEdit(edit_);  // also gives it QComboBox's inline completer
  setInsertPolicy(QComboBox::NoInsert);
  edit_->OnUserEdit = [this] { UserEdited(); };
  connect(this, &QComboBox::activated, this, [this] { Activated(); });
}

void TComboBoxControl::AddItem(const std::string& text) {
  const QString item = QString::fromStdString(text);
  int at = count();
  if (sorted_) {
    at = 0;
    while (at < count() && QString::compare(itemText(at), item, Qt::CaseInsensitive) <= 0) {
      ++at;
    }
  }
  insertItem(at, item);
}

namespace {

// Draws the list's entries with the box's own delegate, at a fixed height.
class TFixedHeightDelegate : public QAbstractItemDelegate {
 public:
  TFixedHeightDelegate(QAbstractItemDelegate* inner, int height, QObject* parent)
      : QAbstractItemDelegate(parent), inner_(inner), height_(height) {
    inner_->setParent(this);  // QComboBox lets go of a replaced delegate
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    inner_->paint(painter, option, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {inner_->sizeHint(option, index).width(), height_};
  }

 private:
  QAbstractItemDelegate* inner_;
  int height_;
};

}  // namespace

void TComboBoxControl::SetItemHeight(int pixels) {
  setItemDelegate(new TFixedHeightDelegate(itemDelegate(), pixels, this));
}

std::string TComboBoxControl::Text() const { return currentText().toStdString(); }

std::vector<std::string> TComboBoxControl::Items() const {
  std::vector<std::string> items;
  for (int i = 0; i < count(); ++i) items.push_back(itemText(i).toStdString());
  return items;
}

void TComboBoxControl::SetText(const std::string& text) {
  const QString value = Q(text);
  const int index = findText(value, Qt::MatchFixedString);  // ignores case
  setCurrentIndex(index);
  if (index < 0) edit_->setText(value);
}

void TComboBoxControl::SetItems(const std::vector<std::string>& items) {
  const int wanted = static_cast<int>(items.size());
  int kept = 0;
  while (kept < count() && kept < wanted &&
         itemText(kept) == Q(items[static_cast<std::size_t>(kept)])) {
    ++kept;
  }
  if (kept == count() && kept == wanted) return;
  const int current = currentIndex();
  // A current entry among those kept stays as it is, and so does the text.
  const bool moves = current >= kept;
  const QString entry = moves ? itemText(current) : QString();
  const TEditState edit = SaveEdit();
  while (count() > kept) removeItem(count() - 1);
  for (int i = kept; i < wanted; ++i) AddItem(items[static_cast<std::size_t>(i)]);
  if (moves) {
    setCurrentIndex(findText(entry, Qt::MatchExactly | Qt::MatchCaseSensitive));
    RestoreEdit(edit);
  }
}

void TComboBoxControl::showPopup() {
  if (OnDropDown) OnDropDown();
  QComboBox::showPopup();
}

void TComboBoxControl::focusInEvent(QFocusEvent* e) {
  QComboBox::focusInEvent(e);
  // As in a Windows combo box, focus gained other than by a click selects
  // the whole text, so that typing replaces it.
  if (e->reason() != Qt::MouseFocusReason && e->reason() != Qt::PopupFocusReason) {
    edit_->selectAll();
  }
}

void TComboBoxControl::UserEdited() {
  const QString text = edit_->text();
  const int index = findText(text, Qt::MatchFixedString);  // ignores case
  if (index != currentIndex() || (index >= 0 && itemText(index) != text)) {
    SetCurrent(index);
  }
  Change();
}

void TComboBoxControl::Activated() {
  // Return and focus-out re-confirm an entry from inside the line edit;
  // the user's edit that made it current has already been reported.
  if (edit_->Busy()) return;
  Change();
}

TComboBoxControl::TEditState TComboBoxControl::SaveEdit() const {
  return {edit_->text(), edit_->cursorPosition(), edit_->selectionStart(),
          edit_->selectionLength()};
}

void TComboBoxControl::RestoreEdit(const TEditState& state) {
  if (edit_->text() != state.text) edit_->setText(state.text);
  if (state.start < 0) {
    edit_->setCursorPosition(state.cursor);
  } else if (state.cursor == state.start) {
    edit_->setSelection(state.start + state.length, -state.length);  // cursor at the start
  } else {
    edit_->setSelection(state.start, state.length);
  }
}

void TComboBoxControl::SetCurrent(int index) {
  TEditState state = SaveEdit();
  setCurrentIndex(index);  // sets the entry's text, same length but for case
  if (index >= 0) state.text = edit_->text();
  RestoreEdit(state);
}

void TComboBoxControl::Change() {
  if (OnChange) OnChange();
}

// ---- TTimerControl ----

TTimerControl::TTimerControl(QObject* parent) : QTimer(parent) {
  connect(this, &QTimer::timeout, this, [this] {
    if (OnTimer) OnTimer();
  });
}

}  // namespace btthermo::qt
