#include "main_window/win32/win32_form.h"

#include <commctrl.h>

#include <optional>
#include <stdexcept>
#include <tuple>

#include "history/texts.h"
#include "base/wide_text.h"
#include "main_window/form_menu.h"
#include "main_window/win32/win32_settings_dialog.h"
#include "settings/single_instance.h"
#include "settings/texts.h"

namespace btthermo::win32 {

namespace {

constexpr int kFirstControlId = 100;  // clear of IDOK and IDCANCEL
// The sensor link's call-backs: a posted message and a timer of their own,
// clear of the controls' ids.
constexpr UINT kLinkMessage = WM_APP + 1;
constexpr UINT_PTR kLinkTimerId = 1;

// The system colour behind a colour of the description, or -1.
int SystemColorIndex(TColor color) {
  switch (color) {
    case TColor::clBtnFace:
      return COLOR_BTNFACE;
    case TColor::clWindowText:
      return COLOR_WINDOWTEXT;
    case TColor::clRed:
      return -1;
  }
  return -1;
}

COLORREF ColorRef(TColor color) {
  const int index = SystemColorIndex(color);
  return index >= 0 ? ::GetSysColor(index) : RGB(255, 0, 0);
}

HBRUSH BrushFor(TColor color) {
  const int index = SystemColorIndex(color);
  return index >= 0 ? ::GetSysColorBrush(index) : ::CreateSolidBrush(ColorRef(color));
}

// What this builder cannot draw, refused before anything is built.  The
// rest of a description is applied property by property; of the form's own,
// TextHeight is the design's record of its font and needs nothing.
void CheckSupported(const TFormDescription& description, HINSTANCE instance) {
  CheckDescription(description);
  RefuseWhatNoBuilderDraws(description);
  if (!description.Icon.empty() &&
      ::FindResourceW(instance, Widen(description.Icon).c_str(),
                      MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */) == nullptr) {
    throw std::invalid_argument(description.Name + ": no icon resource " + description.Icon);
  }
}

// One window class per form class, registered on first use; the icon is
// each window's own (SetIcon).
void RegisterFormClass(HINSTANCE instance, const std::wstring& className, TColor color,
                       WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (::GetClassInfoExW(instance, className.c_str(), &existing)) return;

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = BrushFor(color);
  windowClass.lpszClassName = className.c_str();
  if (!::RegisterClassExW(&windowClass)) {
    throw std::runtime_error("cannot register the window class");
  }
}

}  // namespace

TFormWindow::TFormWindow(const TFormDescription& description, TForm1& form, HINSTANCE instance,
                         TErrorReporter reportError)
    : form_(form),
      program_(form.Program()),
      reportError_(std::move(reportError)),
      screenDpi_(ScreenDpi()),
      designDpi_(description.PixelsPerInch),
      formFont_(description.Font),
      formColor_(description.Color) {
  CheckSupported(description, instance);
  background_ = BrushFor(description.Color);
  // A system colour's brush is the system's; any other is made for the form.
  if (SystemColorIndex(description.Color) < 0) madeBackground_.Reset(background_);
  // Tooltips come from the common controls.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);

  const std::wstring className = Widen(description.ClassName);
  RegisterFormClass(instance, className, description.Color, &WindowProc);

  const DWORD style = description.Sizeable
                          ? WS_OVERLAPPEDWINDOW
                          : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // The position is the designed one; the size follows the screen's density.
  ::CreateWindowExW(0, className.c_str(), Widen(description.Caption).c_str(),
                    style | WS_CLIPCHILDREN, description.Left, description.Top,
                    Scale(description.Width), Scale(description.Height), nullptr, nullptr, instance,
                    this);
  if (window_ == nullptr) throw std::runtime_error("cannot create the window");

  try {
    SetIcon(instance, description.Icon);
    if (!description.OnClose.empty()) {
      onClose_ = TForm1::FindCloseEvent(description.OnClose);
      if (onClose_ == nullptr) {
        throw std::runtime_error("unknown close handler " + description.OnClose);
      }
    }
    CreateControls(description);
    // Error boxes over the window leave the value in sight.
    if (auto* value = dynamic_cast<TLabelControl*>(form_.Label1)) {
      ::SetPropW(window_, kValueProperty, value->Handle());
    }
    AddSystemMenuItem();
    tray_ = std::make_unique<TTray>(window_, [this] { return program_.TrayView(form_.ComPort); });
    tray_->Sync(tray::TrayShown(program_.Settings, true));
  } catch (...) {
    // No window was ever shown: take it away without ending the program.
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    Release();
    throw;
  }
  taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  showWindowRequest_ = ::RegisterWindowMessageW(Widen(settings::kShowWindowMessage).c_str());
  trackTrayMenu_ = [this](HMENU menu, POINT at) {
    return static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                              at.x, at.y, 0, window_, nullptr));
  };
  program_.Session().Link().SetScheduler(this);
  // The log's save dialog and error box, over this window.
  program_.Dialogs.AskSavePath = [this](const btthermo::TSaveRequest& request) {
    return askSavePath_(window_, request);
  };
  program_.Dialogs.ShowError = [this](const btthermo::TMessage& message) {
    reportError_(window_, message);
  };
}

// Called from the threads that open ports: a posted message is safe from
// any thread, and is dropped if the window is gone.
void TFormWindow::WakeSoon() { ::PostMessageW(window_, kLinkMessage, 0, 0); }

void TFormWindow::WakeAfter(int ms) {
  ::SetTimer(window_, kLinkTimerId, static_cast<UINT>(ms), nullptr);
}

TFormWindow::~TFormWindow() { Release(); }

void TFormWindow::Release() {
  program_.Session().Link().SetScheduler(nullptr);
  program_.Dialogs = {};
  history_.reset();
  // A balloon notifier of this window's icon goes with it.
  if (auto* balloons = dynamic_cast<TAlarmNotifier*>(program_.Notifier.get());
      balloons != nullptr && tray_ != nullptr && &balloons->Tray() == tray_.get()) {
    program_.Notifier.reset();
  }
  tray_.reset();
  if (window_ != nullptr) ::DestroyWindow(window_);
  window_ = nullptr;
  components_.clear();
  fonts_.clear();
  madeBackground_.Reset();
  background_ = nullptr;
}

// The icon resource of that name, in the sizes of a title bar and of the
// task switcher; none for an empty name.
void TFormWindow::SetIcon(HINSTANCE instance, const std::string& name) {
  if (name.empty()) return;
  const std::wstring resource = Widen(name);
  for (const auto& [which, width, height] : {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON},
                                             std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
    HANDLE icon = ::LoadImageW(instance, resource.c_str(), IMAGE_ICON, ::GetSystemMetrics(width),
                               ::GetSystemMetrics(height), LR_SHARED);
    ::SendMessageW(window_, WM_SETICON, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(icon));
  }
}

void TFormWindow::Show(int showCommand) {
  ::ShowWindow(window_, showCommand);
  ::UpdateWindow(window_);
}

int TFormWindow::Scale(int designPixels) const {
  return ::MulDiv(designPixels, screenDpi_, designDpi_);
}

RECT TFormWindow::Bounds(const TControlDescription& control) const {
  const int left = Scale(control.Left);
  const int top = Scale(control.Top);
  return RECT{left, top, left + Scale(control.Width), top + Scale(control.Height)};
}

// Character height in pixels, as a negative lfHeight, at the screen's density.
HFONT TFormWindow::MakeFont(const TFontDescription& font) {
  LOGFONTW logical{};
  logical.lfHeight = -Scale(font.Height);
  logical.lfWeight = font.Bold ? FW_BOLD : FW_NORMAL;
  logical.lfCharSet = static_cast<BYTE>(font.Charset);
  const std::wstring face = Widen(font.Name);
  face.copy(logical.lfFaceName, LF_FACESIZE - 1);
  fonts_.emplace_back(::CreateFontIndirectW(&logical));
  return fonts_.back().Get();
}

void TFormWindow::CreateControls(const TFormDescription& description) {
  int id = kFirstControlId;
  for (const auto& control : description.Controls) {
    switch (control.Kind) {
      case TControlKind::kLabel:
        CreateLabel(control, id);
        break;
      case TControlKind::kComboBox:
        CreateComboBox(control, id);
        break;
      case TControlKind::kTimer:
        CreateTimer(control, id);
        break;
    }
    ++id;
  }
  // Labels are drawn as the form's original platform draws them: beneath
  // every windowed control, and each above the labels made before it, so a
  // long value never covers the words beside it.  Sibling windows stack the
  // other way round (the first made lies on top): restack the labels.
  for (auto label = labelOrder_.rbegin(); label != labelOrder_.rend(); ++label) {
    ::SetWindowPos(*label, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void TFormWindow::AddComponent(const std::string& name, std::unique_ptr<TObject> component) {
  if (!form_.SetComponent(name, component.get())) {
    throw std::runtime_error("the form has no component " + name);
  }
  components_.push_back(std::move(component));
}

void TFormWindow::CreateLabel(const TControlDescription& control, int id) {
  const TFontDescription& font = control.Font ? *control.Font : formFont_;
  auto label =
      std::make_unique<TLabelControl>(window_, id, Bounds(control), MakeFont(font),
                                      ColorRef(font.Color), control.Text, control.AutoSize);
  labels_[label->Handle()] = label.get();
  labelOrder_.push_back(label->Handle());
  AddComponent(control.Name, std::move(label));
}

void TFormWindow::CreateComboBox(const TControlDescription& control, int id) {
  const TFontDescription& font = control.Font ? *control.Font : formFont_;
  const TComboBoxControl::TLayout layout{Bounds(control), Scale(control.ItemHeight),
                                         control.DropDownCount};
  // Editable: CheckSupported refused any other kind of box.
  const TComboBoxControl::TOptions options{control.TabOrder >= 0, control.Sorted,
                                           control.AutoComplete, ColorRef(font.Color)};
  auto box = std::make_unique<TComboBoxControl>(window_, id, layout, MakeFont(font), options,
                                                control.Items, control.Text);
  if (control.ItemIndex >= 0) {
    ::SendMessageW(box->Handle(), CB_SETCURSEL, static_cast<WPARAM>(control.ItemIndex), 0);
  }
  if (control.TabOrder == 0) firstTabStop_ = box->Handle();

  if (!control.OnChange.empty()) {
    const auto handler = TForm1::FindNotifyEvent(control.OnChange);
    if (handler == nullptr) {
      throw std::runtime_error("unknown change handler " + control.OnChange);
    }
    TComboBoxControl* sender = box.get();
    box->SetOnChange([this, handler, sender] {
      Dispatch([this, handler, sender] { (form_.*handler)(sender); });
    });
  }
  if (!control.OnDropDown.empty()) {
    const auto handler = TForm1::FindNotifyEvent(control.OnDropDown);
    if (handler == nullptr) {
      throw std::runtime_error("unknown drop-down handler " + control.OnDropDown);
    }
    TComboBoxControl* sender = box.get();
    box->SetOnDropDown([this, handler, sender] {
      Dispatch([this, handler, sender] { (form_.*handler)(sender); });
    });
  }
  comboBox_ = box.get();
  AddComponent(control.Name, std::move(box));
}

void TFormWindow::CreateTimer(const TControlDescription& control, int id) {
  auto timer = std::make_unique<TTimerControl>(window_, static_cast<UINT_PTR>(id), control.Interval,
                                               control.Enabled);
  if (!control.OnTimer.empty()) {
    const auto handler = TForm1::FindNotifyEvent(control.OnTimer);
    if (handler == nullptr) {
      throw std::runtime_error("unknown timer handler " + control.OnTimer);
    }
    TTimerControl* sender = timer.get();
    timerHandlers_[sender->Id()] = [this, handler, sender] { (form_.*handler)(sender); };
  }
  AddComponent(control.Name, std::move(timer));
}

bool TFormWindow::Dispatch(const std::function<void()>& handler) {
  const std::optional<btthermo::TMessage> error = btthermo::RunHandler(handler);
  if (error) reportError_(window_, *error);
  return !error;
}

void TFormWindow::AddSystemMenuItem() {
  HMENU system = ::GetSystemMenu(window_, FALSE);
  if (system == nullptr) return;
  ::AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(system, MF_STRING, kCommandHistory, Widen(history::kMenuHistory).c_str());
  ::AppendMenuW(system, MF_STRING, kCommandSettings, Widen(settings::kMenuSettings).c_str());
}

void TFormWindow::ShowContextMenu(POINT at) {
  const bool logging = program_.Session().History.Logging();
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  for (const TFormMenuItem& item : FormMenu(program_.Session().History)) {
    UINT id = 0;
    switch (item.Command) {
      case TFormCommand::kHistory:
        id = kCommandHistory;
        break;
      case TFormCommand::kLog:
        id = kCommandLog;
        break;
      case TFormCommand::kSettings:
        id = kCommandSettings;
        break;
      // Not in Windows' menu (settings::kBluetoothDialogOffered).
      case TFormCommand::kBluetooth:
        continue;
    }
    const UINT flags = MF_STRING | (item.Enabled ? MF_ENABLED : MF_GRAYED) |
                       (item.Checked ? MF_CHECKED : MF_UNCHECKED);
    ::AppendMenuW(menu, flags, id, Widen(item.Text).c_str());
  }
  const UINT command = static_cast<UINT>(::TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN, at.x,
      at.y, 0, window_, nullptr));
  ::DestroyMenu(menu);
  // The log's item does what it said, should the log fail meanwhile.
  if (command == kCommandLog && !LogItemStillMeant(program_.Session().History, logging)) return;
  Command(command);
}

POINT TFormWindow::KeyboardMenuPoint() const {
  HWND focus = ::GetFocus();
  if (focus != nullptr && ::IsChild(window_, focus)) {
    RECT bounds{};
    ::GetWindowRect(focus, &bounds);
    return POINT{bounds.left, bounds.bottom};
  }
  POINT corner{0, 0};
  ::ClientToScreen(window_, &corner);
  return corner;
}

void TFormWindow::Command(UINT command) {
  switch (command) {
    case kCommandHistory:
      ShowHistory();
      break;
    case kCommandLog:
      program_.LogCommand();
      break;
    case kCommandSettings:
      ShowSettings();
      break;
    case kCommandShowWindow:
      ShowFromTray();
      break;
    case kCommandExit:
      Close();
      break;
    default:
      break;  // the menu was dismissed
  }
}

void TFormWindow::ShowSettings() {
  std::optional<settings::TSettings> chosen;
  {
    TSettingsDialog dialog(program_.Settings, window_, program_.SettingsDialogContext());
    chosen = dialog.Run();
  }
  if (chosen) {
    program_.ApplySettings(*chosen);
    FollowTray();
  }
}

bool TFormWindow::FollowTray() {
  if (tray_ == nullptr) return false;
  // A balloon needs an icon: while an alarm holds, the icon stays even when
  // the settings have none.
  const bool alarmIcon = program_.Session().Alarms.Alarmed() && tray_->Available();
  tray_->Sync(tray::TrayShown(program_.Settings, tray_->Available()) || alarmIcon);
  // Never out of reach: a window hidden to an icon that went (turned off,
  // or the tray gone with Explorer) comes back minimised to the task bar,
  // whether a click, minimising or the start into the tray hid it.
  if (!tray_->Shown() &&
      tray::WhenTrayGoes(::IsWindowVisible(window_) != FALSE) == tray::TTrayGoneShow::kMinimized) {
    ::ShowWindow(window_, SW_SHOWMINNOACTIVE);
  }
  return tray_->Shown();
}

void TFormWindow::ShowFromTray() {
  ::ShowWindow(window_, ::IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  ::SetForegroundWindow(window_);
}

void TFormWindow::TrayEvent(UINT mouseMessage) {
  tray::TIconPress press = tray::TIconPress::kOther;
  switch (mouseMessage) {
    case WM_LBUTTONUP:
    case NIN_SELECT:
      press = tray::TIconPress::kRelease;
      break;
    case NIN_KEYSELECT:
      press = tray::TIconPress::kClick;
      break;
    // Between the two releases of a double click.
    case WM_LBUTTONDBLCLK:
      press = tray::TIconPress::kDoubleClick;
      break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
      press = tray::TIconPress::kOther;
      break;
    default:
      return;  // the pointer's moves, the buttons going down
  }
  const std::optional<tray::TClickAction> action =
      trayClicks_.Press(press, ::IsWindowVisible(window_) != FALSE, ::IsIconic(window_) != FALSE);
  if (action == tray::TClickAction::kHide) {
    ::ShowWindow(window_, SW_HIDE);
  } else if (action == tray::TClickAction::kShow) {
    ShowFromTray();
  } else if (mouseMessage == WM_RBUTTONUP || mouseMessage == WM_CONTEXTMENU) {
    ShowTrayMenu();
  }
}

void TFormWindow::ShowTrayMenu() {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  for (const tray::TTrayMenuItem& item : tray::TrayMenu()) {
    UINT id = 0;
    switch (item.command) {
      case tray::TTrayCommand::kShowWindow:
        id = kCommandShowWindow;
        break;
      case tray::TTrayCommand::kHistory:
        id = kCommandHistory;
        break;
      case tray::TTrayCommand::kSettings:
        id = kCommandSettings;
        break;
      case tray::TTrayCommand::kExit:
        id = kCommandExit;
        break;
      case tray::TTrayCommand::kNone:
        break;
    }
    if (id == 0) {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      ::AppendMenuW(menu, MF_STRING, id, Widen(item.text).c_str());
    }
  }
  POINT at{};
  ::GetCursorPos(&at);
  // Without the window in front the menu would not close when the user
  // clicks elsewhere; the null message lets it close at once.
  ::SetForegroundWindow(window_);
  const UINT command = trackTrayMenu_(menu, at);
  ::PostMessageW(window_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  Command(command);
}

// One history window at a time: choosing it again brings it to the front.
void TFormWindow::ShowHistory() {
  if (THistoryWindow* open = History()) {
    open->Raise();
    return;
  }
  history_.reset();
  history_ = std::make_unique<THistoryWindow>(
      program_.Session().History, window_,
      [this](HWND owner, const btthermo::TSaveRequest& request) {
        return askSavePath_(owner, request);
      },
      reportError_);
}

// The close event runs with the default action; unless the handler sets
// caNone the window goes, and with it, being the main window, the program.
// A handler that ended with an exception leaves the window open.
void TFormWindow::Close() {
  TCloseAction action = kDefaultCloseAction;
  const bool completed =
      onClose_ == nullptr || Dispatch([this, &action] { (form_.*onClose_)(&form_, action); });
  if (completed && action != TCloseAction::caNone) ::DestroyWindow(window_);
}

LRESULT TFormWindow::LabelColors(HDC dc, HWND control) {
  const auto label = labels_.find(control);
  if (label == labels_.end()) {
    return ::DefWindowProcW(window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                            reinterpret_cast<LPARAM>(control));
  }
  ::SetTextColor(dc, label->second->TextColor());
  ::SetBkColor(dc, ColorRef(formColor_));
  return reinterpret_cast<LRESULT>(background_);
}

// The box's text and list in the colour of its font.
LRESULT TFormWindow::ComboBoxColors(UINT message, HDC dc, HWND control) {
  const LRESULT brush = ::DefWindowProcW(window_, message, reinterpret_cast<WPARAM>(dc),
                                         reinterpret_cast<LPARAM>(control));
  if (comboBox_ != nullptr &&
      (control == comboBox_->EditHandle() || control == comboBox_->ListHandle())) {
    ::SetTextColor(dc, comboBox_->TextColor());
  }
  return brush;
}

LRESULT CALLBACK TFormWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = WindowObject(window, message, lParam, &TFormWindow::window_);
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT TFormWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CTLCOLORSTATIC:
      return LabelColors(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return ComboBoxColors(message, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_COMMAND:
      if (comboBox_ != nullptr && HIWORD(wParam) == CBN_SELCHANGE &&
          reinterpret_cast<HWND>(lParam) == comboBox_->Handle()) {
        comboBox_->SelectionChanged();
      }
      if (comboBox_ != nullptr && HIWORD(wParam) == CBN_DROPDOWN &&
          reinterpret_cast<HWND>(lParam) == comboBox_->Handle()) {
        comboBox_->DroppingDown();
      }
      return 0;
    case kLinkMessage:
      Dispatch([this] { form_.LinkNotify(); });
      return 0;
    case WM_TIMER: {
      if (wParam == kLinkTimerId) {
        ::KillTimer(window_, kLinkTimerId);
        Dispatch([this] { form_.LinkNotify(); });
        return 0;
      }
      const auto timer = timerHandlers_.find(static_cast<UINT_PTR>(wParam));
      if (timer != timerHandlers_.end()) {
        Dispatch(timer->second);
        FollowTray();
      }
      return 0;
    }
    case WM_CONTEXTMENU: {
      // A point on the screen; both coordinates -1 when the keyboard asked.
      const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      const bool keyboard = at.x == -1 && at.y == -1;
      if (!keyboard) {
        POINT inside = at;
        ::ScreenToClient(window_, &inside);
        RECT client{};
        ::GetClientRect(window_, &client);
        // On the title bar or the frame: the system's own menu.
        if (!::PtInRect(&client, inside)) {
          return ::DefWindowProcW(window_, message, wParam, lParam);
        }
      }
      Dispatch([this, at, keyboard] { ShowContextMenu(keyboard ? KeyboardMenuPoint() : at); });
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == kCommandHistory) {
        Dispatch([this] { ShowHistory(); });
        return 0;
      }
      if ((wParam & 0xFFF0) == kCommandSettings) {
        Dispatch([this] { ShowSettings(); });
        return 0;
      }
      return ::DefWindowProcW(window_, message, wParam, lParam);
    case TTray::kCallbackMessage:
      Dispatch([this, lParam] { TrayEvent(LOWORD(lParam)); });
      return 0;
    case WM_SIZE:
      if (wParam == SIZE_MINIMIZED && tray_ != nullptr &&
          tray::HidesOnMinimize(program_.Settings, tray_->Shown())) {
        ::ShowWindow(window_, SW_HIDE);
      }
      return ::DefWindowProcW(window_, message, wParam, lParam);
    case WM_SETFOCUS:
      if (firstTabStop_ != nullptr) ::SetFocus(firstTabStop_);
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_DESTROY:
      program_.Session().Link().SetScheduler(nullptr);  // no call-back to a dead window
      ::KillTimer(window_, kLinkTimerId);
      if (tray_ != nullptr) tray_->Sync(false);
      ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      HWND window = window_;
      ::RemovePropW(window, kValueProperty);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      return ::DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      if (message == taskbarCreated_ && taskbarCreated_ != 0 && tray_ != nullptr) {
        tray_->Readd();
        FollowTray();
        return 0;
      }
      if (message == showWindowRequest_ && showWindowRequest_ != 0) {
        // A later start of the program, which ends once it has the answer.
        ShowFromTray();
        return settings::kShowWindowAnswer;
      }
      return ::DefWindowProcW(window_, message, wParam, lParam);
  }
}

int RunMessageLoop(HWND mainWindow) {
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    HWND root = message.hwnd != nullptr ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root != nullptr && (root == mainWindow || IsHistoryWindow(root)) &&
        ::IsDialogMessageW(root, &message)) {
      continue;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace btthermo::win32
