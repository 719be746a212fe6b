#include "qt_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QIcon>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "history/texts.h"
#include "main_window/form_menu.h"
#include "qt_bluetooth_dialog.h"
#include "qt_controls.h"
#include "qt_history_window.h"
#include "qt_settings_dialog.h"
#include "settings/texts.h"

namespace btthermo::qt {

// ---- Dispatch ----

namespace {

history::TRect RectOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The critical-error box, placed where it hides not the main window's
// value: once it has sized itself to its text, just before it maps.
class TErrorBox final : public QMessageBox {
 public:
  TErrorBox(QWidget* owner, const btthermo::TMessage& message)
      : QMessageBox(QMessageBox::Critical, Q(message.Title), Q(message.Text), QMessageBox::Ok,
                    owner) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // sizes the box to its text
    QWidget* owner = parentWidget();
    if (owner == nullptr) return;
    // The main window's value; over another window, that window.
    const QWidget* value = owner;
    if (const auto* form = dynamic_cast<TFormWindow*>(owner); form && form->ValueLabel()) {
      value = form->ValueLabel();
    }
    const QRect valueRect(value->mapToGlobal(QPoint(0, 0)), value->size());
    const QScreen* screen = owner->screen();
    const QRect available =
        screen != nullptr ? screen->availableGeometry() : owner->frameGeometry();
    // The box's frame is taken to be as thick as its owner's.
    const QSize frame = owner->frameGeometry().size() - owner->size();
    const history::TRect place = history::ErrorBoxPlace(
        width() + frame.width(), height() + frame.height(), RectOf(owner->frameGeometry()),
        RectOf(valueRect), RectOf(available));
    move(place.Left, place.Top);
  }
};

void ShowErrorBox(QWidget* parent, const btthermo::TMessage& message) {
  TErrorBox box(parent != nullptr ? parent->window() : QApplication::activeWindow(), message);
  box.exec();
}

TErrorReporter& Reporter() {
  static TErrorReporter reporter = ShowErrorBox;
  return reporter;
}

}  // namespace

TErrorReporter SetErrorReporter(TErrorReporter reporter) {
  return std::exchange(Reporter(), std::move(reporter));
}

void ShowError(QWidget* parent, const btthermo::TMessage& message) {
  if (Reporter()) Reporter()(parent, message);
}

bool Dispatch(const std::function<void()>& handler) {
  const std::optional<btthermo::TMessage> error = btthermo::RunHandler(handler);
  if (!error) return true;
  ShowError(QApplication::activeWindow(), *error);  // outside the handler: it may run a loop
  return false;
}

bool InstallQtTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_ru"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

// ---- TFormWindow ----

namespace {

// The designed faces are Windows fonts; these metric-compatible faces stand
// in for them where they are not installed.
void InstallFontSubstitutes() {
  static const bool installed = [] {
    QFont::insertSubstitution(QStringLiteral("Times New Roman"),
                              QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    return true;
  }();
  (void)installed;
}

QColor ColorOf(TColor color, const QPalette& palette) {
  switch (color) {
    case TColor::clBtnFace:
      return palette.color(QPalette::Button);
    case TColor::clWindowText:
      return palette.color(QPalette::WindowText);
    case TColor::clRed:
      return QColor(255, 0, 0);
  }
  return palette.color(QPalette::WindowText);
}

// The program's resources, ":/NAME", hold its icons.
QString IconPath(const std::string& name) { return QStringLiteral(":/") + Q(name); }

// What this window cannot show as described, refused before anything is
// built.  The rest of a description is applied property by property; of
// the form's own, TextHeight is the design's record of its font and needs
// nothing, and a font's Charset needs nothing either: Qt draws Unicode text
// and finds glyphs for any script.
void CheckSupported(const TFormDescription& description) {
  CheckDescription(description);
  RefuseWhatNoBuilderDraws(description);
  if (!description.Icon.empty() && !QFile::exists(IconPath(description.Icon))) {
    throw std::invalid_argument(description.Name + ": no icon resource " + description.Icon);
  }
}

}  // namespace

TFormWindow::TFormWindow(const TFormDescription& description, TForm1& form, QWidget* parent)
    : QWidget(parent),
      form_(form),
      program_(form.Program()),
      trayAvailable_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
  CheckSupported(description);
  InstallFontSubstitutes();
  scale_ = screen()->logicalDotsPerInch() / description.PixelsPerInch;

  setWindowTitle(Q(description.Caption));
  if (!description.Icon.empty()) {
    setWindowIcon(QIcon(IconPath(description.Icon)));
  }
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ColorOf(description.Color, palette));
  palette.setColor(QPalette::WindowText, ColorOf(description.Font.Color, palette));
  setPalette(palette);
  setAutoFillBackground(true);
  setFont(MakeFont(description.Font));
  fontColor_ = description.Font.Color;

  // move() places the frame; resize() sets the client area, which is the
  // whole window until a window manager frames it (see FitFrame).
  outerSize_ = QSize(Scale(description.Width), Scale(description.Height));
  move(description.Left, description.Top);
  if (description.Sizeable) {
    resize(outerSize_);
  } else {
    setFixedSize(outerSize_);
  }

  for (const TControlDescription& c : description.Controls) {
    switch (c.Kind) {
      case TControlKind::kLabel:
        CreateLabel(c);
        break;
      case TControlKind::kComboBox:
        CreateComboBox(c);
        break;
      case TControlKind::kTimer:
        CreateTimer(c);
        break;
    }
  }

  // The window's context menu is the one menu over all of it: the
  // controls pass the request on (the selector's edit has a menu of its
  // own, which gives way).  Shift+F10 asks for it as the menu key does, at
  // the focused control.
  for (QWidget* control : findChildren<QWidget*>()) {
    control->setContextMenuPolicy(Qt::NoContextMenu);
  }
  auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
  connect(menuKey, &QShortcut::activated, this, [this] {
    if (windowHandle() == nullptr) return;
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QCoreApplication::sendEvent(windowHandle(), &request);
  });
  program_.Dialogs = DialogsFor(this);
  // The error box runs its own event loop: put it up from the event loop,
  // not inside the timer tick that found a failed log, so that Qt keeps
  // delivering Timer1's ticks (a timer never fires inside its own handler)
  // and the readings go on while the box waits for the user.
  program_.Dialogs.ShowError = [this](const btthermo::TMessage& message) {
    QMetaObject::invokeMethod(
        this, [this, message] { ShowError(this, message); }, Qt::QueuedConnection);
  };

  if (!description.OnClose.empty()) {
    onClose_ = TForm1::FindCloseEvent(description.OnClose);
    if (onClose_ == nullptr) {
      throw std::invalid_argument("TForm1 has no handler " + description.OnClose);
    }
  }

  linkTimer_ = new QTimer(this);
  linkTimer_->setSingleShot(true);
  connect(linkTimer_, &QTimer::timeout, this, [this] { Dispatch([this] { form_.LinkNotify(); }); });
  program_.Session().Link().SetScheduler(this);
}

// Called from the threads that open ports: only a queued call is safe here.
// It is dropped if the window is gone by the time it would run.
void TFormWindow::WakeSoon() {
  QMetaObject::invokeMethod(
      this, [this] { Dispatch([this] { form_.LinkNotify(); }); }, Qt::QueuedConnection);
}

void TFormWindow::WakeAfter(int ms) { linkTimer_->start(ms); }

TFormWindow::~TFormWindow() {
  tray_.reset();
  program_.Dialogs = {};
  program_.Session().Link().SetScheduler(nullptr);
  linkTimer_->stop();
  // The controls outlive this destructor a little: QWidget deletes them one
  // by one afterwards, and the focused selector may still report a focus
  // change meanwhile.  No handler may run on half-destroyed controls.
  for (TComboBoxControl* combo : comboBoxes_) {
    combo->OnChange = nullptr;
    combo->OnDropDown = nullptr;
  }
  for (TTimerControl* timer : timers_) {
    timer->stop();
    timer->OnTimer = nullptr;
  }
}

int TFormWindow::Scale(int pixels) const { return qRound(pixels * scale_); }

QFont TFormWindow::MakeFont(const TFontDescription& font) const {
  QFont result(Q(font.Name));
  // A character height, without the internal leading: QFont's pixel size.
  result.setPixelSize(std::max(1, Scale(font.Height)));
  result.setBold(font.Bold);
  return result;
}

void TFormWindow::CreateLabel(const TControlDescription& c) {
  auto* label = new TLabelControl(this);
  label->setGeometry(Scale(c.Left), Scale(c.Top), Scale(c.Width), Scale(c.Height));
  if (c.Font) {
    label->setFont(MakeFont(*c.Font));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ColorOf(c.Font->Color, palette));
    label->setPalette(palette);
  }
  label->SetAutoSize(c.AutoSize);
  label->SetCaption(c.Text);
  AddComponent(c.Name, label);
}

void TFormWindow::CreateComboBox(const TControlDescription& c) {
  // TComboBoxControl is always editable: CheckSupported refused any other.
  auto* combo = new TComboBoxControl(this);
  combo->setGeometry(Scale(c.Left), Scale(c.Top), Scale(c.Width), Scale(c.Height));
  // Its own font or the form's, and that font's colour for its text.
  if (c.Font) combo->setFont(MakeFont(*c.Font));
  QPalette palette = combo->palette();
  const QColor color = ColorOf(c.Font ? c.Font->Color : fontColor_, palette);
  for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
    palette.setColor(role, color);
  }
  combo->setPalette(palette);
  combo->SetSorted(c.Sorted);
  for (const std::string& item : c.Items) combo->AddItem(item);
  combo->setCurrentIndex(c.ItemIndex);
  if (c.ItemIndex < 0) combo->setEditText(Q(c.Text));
  combo->setMaxVisibleItems(c.DropDownCount);
  if (c.ItemHeight > 0) combo->SetItemHeight(Scale(c.ItemHeight));
  if (!c.AutoComplete) combo->setCompleter(nullptr);
  // Out of the tab order it still takes the focus when clicked.
  if (c.TabOrder < 0) combo->setFocusPolicy(Qt::ClickFocus);
  if (c.TabOrder == 0) combo->setFocus();  // focused when the window shows
  AddComponent(c.Name, combo);
  // The tooltip names the port picked.
  combo->OnChange = [this, handler = Bind(c.OnChange, combo)] {
    if (handler) handler();
    FollowTray();
  };
  combo->OnDropDown = Bind(c.OnDropDown, combo);
  comboBoxes_.push_back(combo);
}

void TFormWindow::CreateTimer(const TControlDescription& c) {
  auto* timer = new TTimerControl(this);
  timer->setInterval(c.Interval);
  AddComponent(c.Name, timer);
  // The tray icon follows each tick: new readings, staleness, alarms.
  timer->OnTimer = [this, handler = Bind(c.OnTimer, timer)] {
    if (handler) handler();
    FollowTray();
  };
  timers_.push_back(timer);
  if (c.Enabled) timer->start();
}

void TFormWindow::AddComponent(const std::string& name, TObject* component) {
  if (!form_.SetComponent(name, component)) {
    throw std::invalid_argument("TForm1 has no component " + name);
  }
}

std::function<void()> TFormWindow::Bind(const std::string& name, TObject* sender) {
  if (name.empty()) return {};
  const TForm1::TNotifyEvent handler = TForm1::FindNotifyEvent(name);
  if (handler == nullptr) {
    throw std::invalid_argument("TForm1 has no handler " + name);
  }
  TForm1* form = &form_;
  return
      [form, handler, sender] { Dispatch([form, handler, sender] { (form->*handler)(sender); }); };
}

void TFormWindow::showEvent(QShowEvent* e) {
  if (!frameFitted_ && windowHandle() != nullptr) {
    windowHandle()->installEventFilter(this);
  }
  QWidget::showEvent(e);
}

bool TFormWindow::eventFilter(QObject* watched, QEvent* e) {
  if (!frameFitted_ && watched == windowHandle() && e->type() == QEvent::Expose &&
      windowHandle()->isExposed()) {
    FitFrame();
  }
  return QWidget::eventFilter(watched, e);
}

// The window manager has framed the window by the time it is first exposed:
// take the frame off the client area once, so that the outer size is the
// designed one.  A later resize by the user is left alone.
void TFormWindow::FitFrame() {
  frameFitted_ = true;
  windowHandle()->removeEventFilter(this);
  const QSize client = outerSize_.shrunkBy(windowHandle()->frameMargins());
  if (client == size()) return;
  if (maximumSize() == minimumSize()) {
    setFixedSize(client);
  } else {
    resize(client);
  }
}

void TFormWindow::closeEvent(QCloseEvent* e) {
  // The handler gets the default action of a window.  Any action but caNone
  // closes it, which ends the program (the last window closed); a handler
  // that ended with an exception leaves it open.
  TCloseAction action = kDefaultCloseAction;
  TForm1* form = &form_;
  const TForm1::TCloseEvent handler = onClose_;
  const bool completed =
      handler == nullptr || Dispatch([form, handler, &action] { (form->*handler)(form, action); });
  if (completed && action != TCloseAction::caNone) {
    e->accept();
    if (history_ != nullptr) history_->close();
    if (OnClosed) QMetaObject::invokeMethod(this, OnClosed, Qt::QueuedConnection);
  } else {
    e->ignore();
  }
}

// ---- The context menu ----

void TFormWindow::contextMenuEvent(QContextMenuEvent* e) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The log's item does what it said when the menu opened, should the log
  // fail meanwhile.
  const bool logging = program_.Session().History.Logging();
  for (const TFormMenuItem& item : FormMenu(program_.Session().History)) {
    QAction* action = menu->addAction(
        QString::fromUtf8(item.Text), this, [this, command = item.Command, logging] {
          Dispatch([this, command, logging] {
            switch (command) {
              case TFormCommand::kHistory:
                ShowHistory();
                break;
              case TFormCommand::kLog:
                if (LogItemStillMeant(program_.Session().History, logging)) program_.LogCommand();
                break;
              case TFormCommand::kSettings:
                ShowSettings();
                break;
              case TFormCommand::kBluetooth:
                ShowBluetooth();
                break;
            }
          });
        });
    action->setEnabled(item.Enabled);
    if (item.Checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
  }
  menu->popup(e->globalPos());
  e->accept();
}

void TFormWindow::ShowSettings() {
  TSettingsDialog dialog(program_.Settings, this, program_.SettingsDialogContext());
  if (dialog.exec() == QDialog::Accepted && dialog.Result()) {
    ApplySettings(*dialog.Result());
  }
}

void TFormWindow::ShowBluetooth() {
  TBluetoothDialog dialog(program_, this);
  if (dialog.exec() != QDialog::Accepted || !dialog.Result() || form_.ComPort == nullptr) return;
  // As the user picking the entry would: the selector's text set, then its handler.
  form_.ComPort->SetText(*dialog.Result());
  form_.ComPortChange(form_.ComPort);
}

void TFormWindow::ApplySettings(const settings::TSettings& chosen) {
  program_.ApplySettings(chosen);
  FollowTray();
}

// ---- The tray icon ----

void TFormWindow::SetTrayAvailability(std::function<bool()> available) {
  trayAvailable_ = std::move(available);
  FollowTray();
}

bool TFormWindow::FollowTray() {
  const bool shown = tray::TrayShown(program_.Settings, trayAvailable_());
  if (!shown) {
    if (tray_ == nullptr) return false;
    // Gone from the tray now, deleted later: this may run inside its own
    // menu's command ("Настройки…", then OK with the icon off).
    tray_->Icon()->hide();
    tray_.release()->deleteLater();
    // Hidden to an icon that is gone (turned off, or the desktop's tray
    // went away): the window comes back to the task bar, never out of
    // reach, whether a click, minimising or the start put it there.
    if (tray::WhenTrayGoes(isVisible()) == tray::TTrayGoneShow::kMinimized) {
      // Shown minimised by a window made anew: an X11 window manager maps a
      // window as its hints say, and those of a window it had minimised
      // itself still ask for a normal one (Qt writes the hint only when it
      // changes the state); a new window starts with the minimised state's.
      // The history window and the dialogs keep theirs.
      if (testAttribute(Qt::WA_WState_Created)) {
        destroy(true, false);
        setWindowState(windowState() & ~Qt::WindowMinimized);
      }
      showMinimized();
    }
    return false;
  }
  if (tray_ == nullptr) {
    TTrayHandlers handlers;
    handlers.Click = [this](tray::TIconPress press) {
      Dispatch([this, press] {
        const std::optional<tray::TClickAction> action =
            trayClicks_.Press(press, isVisible(), isMinimized());
        if (action == tray::TClickAction::kHide) {
          hide();
        } else if (action == tray::TClickAction::kShow) {
          ShowFromTray();
        }
      });
    };
    handlers.Menu = [this](tray::TTrayCommand command) {
      Dispatch([this, command] {
        trayClicks_.Press(tray::TIconPress::kOther, isVisible(), isMinimized());
        switch (command) {
          case tray::TTrayCommand::kShowWindow:
            ShowFromTray();
            break;
          case tray::TTrayCommand::kHistory:
            ShowHistory();
            break;
          case tray::TTrayCommand::kSettings:
            ShowSettings();
            break;
          case tray::TTrayCommand::kExit:
            close();
            break;
          case tray::TTrayCommand::kNone:
            break;
        }
      });
    };
    tray_ = std::make_unique<TTray>(std::move(handlers), nullptr);
  }
  tray_->Show(program_.TrayView(form_.ComPort));
  return true;
}

QWidget* TFormWindow::ValueLabel() const { return dynamic_cast<QWidget*>(form_.Label1); }

void TFormWindow::ShowFromTray() {
  show();
  showNormal();
  raise();
  activateWindow();
}

void TFormWindow::AnswerLaterStarts(settings::TInstanceClaim& claim) {
  if (claim.RequestHandle() < 0) return;
  auto* requests = new QSocketNotifier(claim.RequestHandle(), QSocketNotifier::Read, this);
  connect(requests, &QSocketNotifier::activated, this, [this, &claim] {
    Dispatch([this, &claim] {
      if (claim.TakeShowRequests() > 0) ShowFromTray();
    });
  });
}

void TFormWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange || !isMinimized() ||
      !tray::HidesOnMinimize(program_.Settings, trayAvailable_())) {
    return;
  }
  // Hidden once the window system has done minimising, and only if the
  // window is still minimised by then.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (isMinimized() && tray_ != nullptr) hide();
      },
      Qt::QueuedConnection);
}

void TFormWindow::ShowHistory() {
  if (history_ == nullptr) {
    history_ = new THistoryWindow(program_.Session().History, this);
    history_->setAttribute(Qt::WA_DeleteOnClose);
  }
  history_->show();
  history_->raise();
  history_->activateWindow();
}

}  // namespace btthermo::qt
