#include "main_window/win32/win32_settings_dialog.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "sensor_link/wide_text.h"
#include "settings/texts.h"

namespace btthermo {

namespace {

constexpr int kFirstId = 200;  // clear of IDOK and IDCANCEL
constexpr COLORREF kErrorColor = RGB(200, 0, 0);
constexpr UINT_PTR kStatusTimer = 1;

bool Checked(HWND box) { return ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::string TextOf(HWND control) { return Narrow(WindowTextW(control)); }

}  // namespace

TWin32SettingsDialog::TWin32SettingsDialog(const settings::TSettings& current, HWND owner,
                                           settings::TDialogContext context)
    : current_(current), context_(std::move(context)), owner_(owner), font_(MessageFont()) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (!::GetClassInfoExW(instance, kClassName, &existing)) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kClassName;
    if (!::RegisterClassExW(&windowClass)) {
      throw std::runtime_error("cannot register the settings window class");
    }
  }

  // Sizes in dialog units of the font: a line is lineHeight high.
  HDC dc = ::GetDC(nullptr);
  std::optional<TSelection> measuring(std::in_place, dc, font_.Get());
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  const auto widthOf = [dc](const char* text) {
    const std::wstring wide = Widen(text);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    return static_cast<int>(size.cx);
  };
  const int line = metrics.tmHeight;
  const int margin = line;
  const int boxMark = line + 8;  // the check mark and its gap
  int labelWidth = 0;
  for (const char* text : {settings::kUpperLimit, settings::kLowerLimit, settings::kSilenceAlarm,
                           settings::kKeepDays, settings::kTrayIcon, settings::kMinimizeToTray, settings::kAutostart,
                           settings::kStartMinimized}) {
    labelWidth = std::max(labelWidth, widthOf(text) + boxMark);
  }
  const int fieldWidth = widthOf("00000000");
  int errorWidth = 0;
  for (const char* text :
       {settings::kNeedDegrees, settings::kUpperAboveLower, settings::kNeedMinutes,
        settings::kNeedKeepDays}) {
    errorWidth = std::max(errorWidth, widthOf(text) + 4);
  }
  const int buttonWidth = std::max(widthOf(settings::kCancel), widthOf(settings::kOk)) + 2 * line;
  // The MQTT group: its labels, wider text fields and its reasons, inside
  // the group's frame (inset by `pad`).
  const int pad = line / 2 + 4;
  int mqttLabelWidth = 0;
  for (const char* text : {settings::kMqttHost, settings::kMqttPort, settings::kMqttUser,
                           settings::kMqttPassword, settings::kMqttSensorName,
                           settings::kMqttPrefix}) {
    mqttLabelWidth = std::max(mqttLabelWidth, widthOf(text) + 4);
  }
  const int mqttFieldWidth = widthOf("0000000000000000000000000000");
  int mqttErrorWidth = 0;
  for (const char* text :
       {settings::kNeedMqttHost, settings::kNeedMqttPort, settings::kNeedMqttPrefix}) {
    mqttErrorWidth = std::max(mqttErrorWidth, widthOf(text) + 4);
  }
  int mqttLineWidth = widthOf(settings::kMqttEnabled) + boxMark;
  for (const char* text : {settings::kPasswordInSecretService, settings::kPasswordInPrivateFile,
                           settings::kPasswordWithDpapi}) {
    mqttLineWidth = std::max(mqttLineWidth, widthOf(text) + 4);
  }
  measuring.reset();
  ::ReleaseDC(nullptr, dc);

  const int rowHeight = line + 10;
  const int mqttInner = std::max(mqttLabelWidth + 8 + mqttFieldWidth + 8 + mqttErrorWidth,
                                 mqttLineWidth);
  const int clientWidth =
      std::max(margin + labelWidth + 8 + fieldWidth + 8 + errorWidth + margin,
               margin + pad + mqttInner + pad + margin);
  // The group: its caption, the publishing box, six fields, the TLS box
  // where offered, the password's place and the status.
  const int mqttRows = 1 + 6 + (settings::kMqttTlsOffered ? 1 : 0) + 2;
  const int mqttHeight = line + 4 + mqttRows * rowHeight + pad;
  const int clientHeight =
      margin + 8 * rowHeight + line / 2 + mqttHeight + line / 2 + rowHeight + margin;
  RECT frame{0, 0, clientWidth, clientHeight};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  ::AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  RECT ownerFrame{};
  if (owner_ != nullptr) ::GetWindowRect(owner_, &ownerFrame);
  ::CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, Widen(settings::kDialogTitle).c_str(), style,
                    ownerFrame.left + 20, ownerFrame.top + 20, frame.right - frame.left,
                    frame.bottom - frame.top, owner_, nullptr, instance, this);
  if (window_ == nullptr) throw std::runtime_error("cannot create the settings window");

  int id = kFirstId;
  const auto control = [&](const wchar_t* kind, const char* text, DWORD more, int x, int y, int w,
                           int h, int controlId = 0) {
    HWND made = ::CreateWindowExW(
        kind == std::wstring(L"EDIT") ? WS_EX_CLIENTEDGE : 0, kind, Widen(text).c_str(),
        WS_CHILD | WS_VISIBLE | more, x, y, w, h, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId != 0 ? controlId : id++)),
        instance, nullptr);
    ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), FALSE);
    return made;
  };
  const settings::TDialogFields fields = settings::FieldsFor(current_, context_.ComputerName);
  const int fieldX = margin + labelWidth + 8;
  const int errorX = fieldX + fieldWidth + 8;
  int y = margin;
  const auto numberRow = [&](const char* text, bool on, const std::string& value) {
    TNumberRow row;
    row.Enabled = control(L"BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP, margin, y, labelWidth,
                          line + 4);
    row.Value = control(L"EDIT", value.c_str(), ES_AUTOHSCROLL | WS_TABSTOP, fieldX, y - 2,
                        fieldWidth, line + 8);
    row.Error = control(L"STATIC", "", SS_LEFT, errorX, y, errorWidth, line + 4);
    ::SendMessageW(row.Enabled, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    ::EnableWindow(row.Value, on);
    y += rowHeight;
    return row;
  };
  Upper = numberRow(settings::kUpperLimit, fields.UpperOn, fields.Upper);
  Lower = numberRow(settings::kLowerLimit, fields.LowerOn, fields.Lower);
  Silence = numberRow(settings::kSilenceAlarm, fields.SilenceOn, fields.Silence);
  KeepDays.Label = control(L"STATIC", settings::kKeepDays, SS_LEFT, margin, y, labelWidth, line + 4);
  KeepDays.Value = control(L"EDIT", fields.KeepDays.c_str(), ES_AUTOHSCROLL | WS_TABSTOP, fieldX,
                           y - 2, fieldWidth, line + 8);
  KeepDays.Error = control(L"STATIC", "", SS_LEFT, errorX, y, errorWidth, line + 4);
  y += rowHeight;
  const auto checkBox = [&](const char* text, bool on) {
    HWND box = control(L"BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP, margin, y,
                       clientWidth - 2 * margin, line + 4);
    ::SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    y += rowHeight;
    return box;
  };
  TrayIcon = checkBox(settings::kTrayIcon, fields.TrayIcon);
  MinimizeToTray = checkBox(settings::kMinimizeToTray, fields.MinimizeToTray);
  ::EnableWindow(MinimizeToTray, settings::MinimizeToTrayEnabled(fields));
  Autostart = checkBox(settings::kAutostart, fields.Autostart);
  StartMinimized = checkBox(settings::kStartMinimized, fields.StartMinimized);
  y += line / 2;

  Mqtt.Group = control(L"BUTTON", settings::kMqttGroup, BS_GROUPBOX, margin, y,
                       clientWidth - 2 * margin, mqttHeight);
  const int groupBottom = y + mqttHeight;
  const int inX = margin + pad;
  const int inWidth = clientWidth - 2 * (margin + pad);
  y += line + 4;
  Mqtt.Enabled = control(L"BUTTON", settings::kMqttEnabled, BS_AUTOCHECKBOX | WS_TABSTOP, inX, y,
                         inWidth, line + 4);
  ::SendMessageW(Mqtt.Enabled, BM_SETCHECK, fields.MqttEnabled ? BST_CHECKED : BST_UNCHECKED, 0);
  y += rowHeight;
  const int mqttFieldX = inX + mqttLabelWidth + 8;
  const int mqttErrorX = mqttFieldX + mqttFieldWidth + 8;
  const auto textRow = [&](const char* text, const std::string& value, DWORD more, int width,
                           bool refusable) {
    TTextRow row;
    row.Label = control(L"STATIC", text, SS_LEFT, inX, y, mqttLabelWidth, line + 4);
    row.Value = control(L"EDIT", value.c_str(), ES_AUTOHSCROLL | WS_TABSTOP | more, mqttFieldX,
                        y - 2, width, line + 8);
    if (refusable) {
      row.Error = control(L"STATIC", "", SS_LEFT, mqttErrorX, y, mqttErrorWidth, line + 4);
    }
    y += rowHeight;
    return row;
  };
  Mqtt.Host = textRow(settings::kMqttHost, fields.MqttHost, 0, mqttFieldWidth, true);
  Mqtt.Port = textRow(settings::kMqttPort, fields.MqttPort, 0, fieldWidth, true);
  Mqtt.User = textRow(settings::kMqttUser, fields.MqttUser, 0, mqttFieldWidth, false);
  Mqtt.Password =
      textRow(settings::kMqttPassword, fields.MqttPassword, ES_PASSWORD, mqttFieldWidth, false);
  Mqtt.SensorName =
      textRow(settings::kMqttSensorName, fields.MqttSensorName, 0, mqttFieldWidth, false);
  Mqtt.Prefix = textRow(settings::kMqttPrefix, fields.MqttPrefix, 0, mqttFieldWidth, true);
  Mqtt.Tls = control(L"BUTTON", settings::kMqttTls, BS_AUTOCHECKBOX | WS_TABSTOP, inX, y,
                     inWidth, line + 4);
  ::SendMessageW(Mqtt.Tls, BM_SETCHECK, fields.MqttTls ? BST_CHECKED : BST_UNCHECKED, 0);
  if (settings::kMqttTlsOffered) {
    y += rowHeight;
  } else {
    ::ShowWindow(Mqtt.Tls, SW_HIDE);
  }
  Mqtt.PasswordPlace = control(L"STATIC", settings::PasswordPlaceText(context_.PasswordPlace),
                               SS_LEFT, inX, y, inWidth, line + 4);
  y += rowHeight;
  Mqtt.Status = control(L"STATIC", "", SS_LEFT | SS_NOPREFIX, inX, y, inWidth, line + 4);
  FollowMqttEnabled();
  ShowMqttStatus();
  y = groupBottom + line / 2;
  const int buttonX = clientWidth - margin - 2 * buttonWidth - 8;
  Ok = control(L"BUTTON", settings::kOk, BS_DEFPUSHBUTTON | WS_TABSTOP, buttonX, y, buttonWidth,
               line + 10, IDOK);
  Cancel = control(L"BUTTON", settings::kCancel, BS_PUSHBUTTON | WS_TABSTOP,
                   buttonX + buttonWidth + 8, y, buttonWidth, line + 10, IDCANCEL);
}

TWin32SettingsDialog::~TWin32SettingsDialog() {
  if (window_ != nullptr) ::DestroyWindow(window_);
}

TWin32SettingsDialog* TWin32SettingsDialog::Of(HWND window) {
  wchar_t name[64] = {};
  if (window == nullptr || !::GetClassNameW(window, name, 64) ||
      std::wstring(name) != kClassName) {
    return nullptr;
  }
  return reinterpret_cast<TWin32SettingsDialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

std::optional<settings::TSettings> TWin32SettingsDialog::Run() {
  result_.reset();
  running_ = true;
  ownerDisabled_ = owner_ != nullptr && ::IsWindowEnabled(owner_);
  if (ownerDisabled_) ::EnableWindow(owner_, FALSE);
  ::ShowWindow(window_, SW_SHOW);
  ::SetFocus(Upper.Enabled);
  ::SetTimer(window_, kStatusTimer, settings::kMqttStatusRefreshMs, nullptr);
  MSG message{};
  while (running_ && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(window_, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (running_) End(false);  // WM_QUIT: passed on to the outer loop
  if (message.message == WM_QUIT) ::PostQuitMessage(static_cast<int>(message.wParam));
  return result_;
}

settings::TDialogFields TWin32SettingsDialog::Fields() const {
  settings::TDialogFields f;
  f.UpperOn = Checked(Upper.Enabled);
  f.Upper = TextOf(Upper.Value);
  f.LowerOn = Checked(Lower.Enabled);
  f.Lower = TextOf(Lower.Value);
  f.SilenceOn = Checked(Silence.Enabled);
  f.Silence = TextOf(Silence.Value);
  f.KeepDays = TextOf(KeepDays.Value);
  f.TrayIcon = Checked(TrayIcon);
  f.MinimizeToTray = Checked(MinimizeToTray);
  f.Autostart = Checked(Autostart);
  f.StartMinimized = Checked(StartMinimized);
  f.MqttEnabled = Checked(Mqtt.Enabled);
  f.MqttHost = TextOf(Mqtt.Host.Value);
  f.MqttPort = TextOf(Mqtt.Port.Value);
  f.MqttUser = TextOf(Mqtt.User.Value);
  f.MqttPassword = TextOf(Mqtt.Password.Value);
  f.MqttSensorName = TextOf(Mqtt.SensorName.Value);
  f.MqttPrefix = TextOf(Mqtt.Prefix.Value);
  f.MqttTls = Checked(Mqtt.Tls);
  return f;
}

void TWin32SettingsDialog::FollowMqttEnabled() {
  const BOOL on = settings::MqttFieldsEnabled(Fields()) ? TRUE : FALSE;
  for (const TTextRow* row : {&Mqtt.Host, &Mqtt.Port, &Mqtt.User, &Mqtt.Password,
                              &Mqtt.SensorName, &Mqtt.Prefix}) {
    ::EnableWindow(row->Label, on);
    ::EnableWindow(row->Value, on);
  }
  ::EnableWindow(Mqtt.Tls, on);
}

void TWin32SettingsDialog::ShowMqttStatus() {
  const std::string text = context_.MqttStatus ? context_.MqttStatus() : std::string();
  if (TextOf(Mqtt.Status) != text) ::SetWindowTextW(Mqtt.Status, Widen(text).c_str());
}

void TWin32SettingsDialog::Accept() {
  const settings::TDialogResult checked =
      settings::CheckFields(Fields(), current_, context_.ComputerName);
  ::SetWindowTextW(Upper.Error, Widen(checked.Errors.Upper).c_str());
  ::SetWindowTextW(Lower.Error, Widen(checked.Errors.Lower).c_str());
  ::SetWindowTextW(Silence.Error, Widen(checked.Errors.Silence).c_str());
  ::SetWindowTextW(KeepDays.Error, Widen(checked.Errors.KeepDays).c_str());
  ::SetWindowTextW(Mqtt.Host.Error, Widen(checked.Errors.MqttHost).c_str());
  ::SetWindowTextW(Mqtt.Port.Error, Widen(checked.Errors.MqttPort).c_str());
  ::SetWindowTextW(Mqtt.Prefix.Error, Widen(checked.Errors.MqttPrefix).c_str());
  if (!checked.Settings) {
    // The first refused field takes the focus, its text selected.
    for (const auto& [field, error] :
         {std::pair{Upper.Value, Upper.Error}, std::pair{Lower.Value, Lower.Error},
          std::pair{Silence.Value, Silence.Error}, std::pair{KeepDays.Value, KeepDays.Error},
          std::pair{Mqtt.Host.Value, Mqtt.Host.Error}, std::pair{Mqtt.Port.Value, Mqtt.Port.Error},
          std::pair{Mqtt.Prefix.Value, Mqtt.Prefix.Error}}) {
      if (::GetWindowTextLengthW(error) > 0) {
        ::SetFocus(field);
        ::SendMessageW(field, EM_SETSEL, 0, -1);
        break;
      }
    }
    return;
  }
  result_ = checked.Settings;
  End(true);
}

void TWin32SettingsDialog::End(bool accepted) {
  if (!accepted) result_.reset();
  if (!running_) return;
  running_ = false;
  ::KillTimer(window_, kStatusTimer);
  // The owner comes back before this window hides, so that the focus
  // returns to it.
  if (ownerDisabled_) ::EnableWindow(owner_, TRUE);
  ownerDisabled_ = false;
  ::ShowWindow(window_, SW_HIDE);
  if (owner_ != nullptr) ::SetForegroundWindow(owner_);
  ::PostMessageW(window_, WM_NULL, 0, 0);  // wakes the loop in Run
}

LRESULT CALLBACK TWin32SettingsDialog::WindowProc(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  auto* self = WindowObject(window, message, lParam, &TWin32SettingsDialog::window_);
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT TWin32SettingsDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const HWND from = reinterpret_cast<HWND>(lParam);
      if (LOWORD(wParam) == IDOK) {
        Accept();
      } else if (LOWORD(wParam) == IDCANCEL) {
        End(false);
      } else if (HIWORD(wParam) == BN_CLICKED) {
        for (const TNumberRow* row : {&Upper, &Lower, &Silence}) {
          if (from == row->Enabled) ::EnableWindow(row->Value, Checked(row->Enabled));
        }
        if (from == TrayIcon) {
          ::EnableWindow(MinimizeToTray, settings::MinimizeToTrayEnabled(Fields()));
        }
        if (from == Mqtt.Enabled) FollowMqttEnabled();
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      const HWND control = reinterpret_cast<HWND>(lParam);
      const LRESULT brush = ::DefWindowProcW(window_, message, wParam, lParam);
      if (control == Upper.Error || control == Lower.Error || control == Silence.Error ||
          control == KeepDays.Error || control == Mqtt.Host.Error ||
          control == Mqtt.Port.Error || control == Mqtt.Prefix.Error) {
        ::SetTextColor(reinterpret_cast<HDC>(wParam), kErrorColor);
      }
      return brush;
    }
    case WM_TIMER:
      if (wParam == kStatusTimer) ShowMqttStatus();
      return 0;
    case WM_CLOSE:
      End(false);
      return 0;
    case WM_NCDESTROY: {
      HWND window = window_;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      return ::DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      return ::DefWindowProcW(window_, message, wParam, lParam);
  }
}

}  // namespace btthermo
