#include "main_window/win32/win32_settings_dialog.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/wide_text.h"
#include "settings/texts.h"

namespace btthermo::win32 {

namespace {

constexpr int kFirstId = 200;  // clear of IDOK and IDCANCEL
constexpr COLORREF kErrorColor = RGB(200, 0, 0);
constexpr UINT_PTR kStatusTimer = 1;

bool Checked(HWND box) { return ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::string TextOf(HWND control) { return Narrow(WindowTextW(control)); }

}  // namespace

TSettingsDialog::TSettingsDialog(const settings::TSettings& current, HWND owner,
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
  int errorWidth = widthOf(settings::kUpperAboveLower) + 4;
  for (const settings::TNumberRowDescription& row : settings::kNumberRows) {
    labelWidth = std::max(labelWidth, widthOf(row.Text) + boxMark);
    errorWidth = std::max(errorWidth, widthOf(row.Reason) + 4);
  }
  for (const settings::TCheckRowDescription& row : settings::kCheckRows) {
    labelWidth = std::max(labelWidth, widthOf(row.Text) + boxMark);
  }
  const int fieldWidth = widthOf("00000000");
  const int buttonWidth = std::max(widthOf(settings::kCancel), widthOf(settings::kOk)) + 2 * line;
  // The MQTT group: its labels, wider text fields and its reasons, inside
  // the group's frame (inset by `pad`).
  const int pad = line / 2 + 4;
  int mqttLabelWidth = 0;
  for (const char* text :
       {settings::kMqttHost, settings::kMqttPort, settings::kMqttUser, settings::kMqttPassword,
        settings::kMqttSensorName, settings::kMqttPrefix}) {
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
  const int mqttInner =
      std::max(mqttLabelWidth + 8 + mqttFieldWidth + 8 + mqttErrorWidth, mqttLineWidth);
  const int clientWidth = std::max(margin + labelWidth + 8 + fieldWidth + 8 + errorWidth + margin,
                                   margin + pad + mqttInner + pad + margin);
  // The group: its caption, the publishing box, six fields, the TLS box
  // where offered, the password's place and the status.
  const int mqttRows = 1 + 6 + (settings::kMqttTlsOffered ? 1 : 0) + 2;
  const int mqttHeight = line + 4 + mqttRows * rowHeight + pad;
  const int clientHeight =
      margin + static_cast<int>(settings::kNumberRowCount + settings::kCheckRowCount) * rowHeight +
      line / 2 + mqttHeight + line / 2 + rowHeight + margin;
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
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId != 0 ? controlId : id++)), instance,
        nullptr);
    ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), FALSE);
    return made;
  };
  const settings::TDialogFields fields = settings::FieldsFor(current_, context_.ComputerName);
  const int fieldX = margin + labelWidth + 8;
  const int errorX = fieldX + fieldWidth + 8;
  int y = margin;
  for (std::size_t index = 0; index < settings::kNumberRowCount; ++index) {
    const settings::TNumberRowDescription& description = settings::kNumberRows[index];
    TNumberRow& row = NumberRows[index];
    if (description.HasCheckBox()) {
      const bool on = fields.*description.On;
      row.Enabled = control(L"BUTTON", description.Text, BS_AUTOCHECKBOX | WS_TABSTOP, margin, y,
                            labelWidth, line + 4);
      ::SendMessageW(row.Enabled, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    } else {
      row.Label = control(L"STATIC", description.Text, SS_LEFT, margin, y, labelWidth, line + 4);
    }
    row.Value = control(L"EDIT", (fields.*description.Value).c_str(), ES_AUTOHSCROLL | WS_TABSTOP,
                        fieldX, y - 2, fieldWidth, line + 8);
    row.Error = control(L"STATIC", "", SS_LEFT, errorX, y, errorWidth, line + 4);
    if (row.Enabled != nullptr) ::EnableWindow(row.Value, Checked(row.Enabled));
    y += rowHeight;
  }
  const auto checkBox = [&](const char* text, bool on) {
    HWND box = control(L"BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP, margin, y,
                       clientWidth - 2 * margin, line + 4);
    ::SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    y += rowHeight;
    return box;
  };
  for (std::size_t row = 0; row < settings::kCheckRowCount; ++row) {
    CheckRows[row] = checkBox(settings::kCheckRows[row].Text, fields.*settings::kCheckRows[row].On);
  }
  TrayIcon = CheckRows[0];
  MinimizeToTray = CheckRows[1];
  Autostart = CheckRows[2];
  StartMinimized = CheckRows[3];
  ::EnableWindow(MinimizeToTray, settings::MinimizeToTrayEnabled(fields));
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
  Mqtt.Tls = control(L"BUTTON", settings::kMqttTls, BS_AUTOCHECKBOX | WS_TABSTOP, inX, y, inWidth,
                     line + 4);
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

TSettingsDialog::~TSettingsDialog() {
  if (window_ != nullptr) ::DestroyWindow(window_);
}

TSettingsDialog* TSettingsDialog::Of(HWND window) {
  wchar_t name[64] = {};
  if (window == nullptr || !::GetClassNameW(window, name, 64) || std::wstring(name) != kClassName) {
    return nullptr;
  }
  return reinterpret_cast<TSettingsDialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

std::optional<settings::TSettings> TSettingsDialog::Run() {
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

settings::TDialogFields TSettingsDialog::Fields() const {
  settings::TDialogFields f;
  for (std::size_t row = 0; row < settings::kNumberRowCount; ++row) {
    const settings::TNumberRowDescription& description = settings::kNumberRows[row];
    if (description.HasCheckBox()) f.*description.On = Checked(NumberRows[row].Enabled);
    f.*description.Value = TextOf(NumberRows[row].Value);
  }
  for (std::size_t row = 0; row < settings::kCheckRowCount; ++row) {
    f.*settings::kCheckRows[row].On = Checked(CheckRows[row]);
  }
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

void TSettingsDialog::FollowMqttEnabled() {
  const BOOL on = settings::MqttFieldsEnabled(Fields()) ? TRUE : FALSE;
  for (const TTextRow* row :
       {&Mqtt.Host, &Mqtt.Port, &Mqtt.User, &Mqtt.Password, &Mqtt.SensorName, &Mqtt.Prefix}) {
    ::EnableWindow(row->Label, on);
    ::EnableWindow(row->Value, on);
  }
  ::EnableWindow(Mqtt.Tls, on);
}

void TSettingsDialog::ShowMqttStatus() {
  const std::string text = context_.MqttStatus ? context_.MqttStatus() : std::string();
  if (TextOf(Mqtt.Status) != text) ::SetWindowTextW(Mqtt.Status, Widen(text).c_str());
}

void TSettingsDialog::Accept() {
  const settings::TDialogResult checked =
      settings::CheckFields(Fields(), current_, context_.ComputerName);
  for (std::size_t row = 0; row < settings::kNumberRowCount; ++row) {
    ::SetWindowTextW(NumberRows[row].Error,
                     Widen(checked.Errors.*settings::kNumberRows[row].Error).c_str());
  }
  ::SetWindowTextW(Mqtt.Host.Error, Widen(checked.Errors.MqttHost).c_str());
  ::SetWindowTextW(Mqtt.Port.Error, Widen(checked.Errors.MqttPort).c_str());
  ::SetWindowTextW(Mqtt.Prefix.Error, Widen(checked.Errors.MqttPrefix).c_str());
  if (!checked.Settings) {
    // The first refused field takes the focus, its text selected.
    std::vector<std::pair<HWND, HWND>> refusable;
    for (const TNumberRow& row : NumberRows) refusable.emplace_back(row.Value, row.Error);
    for (const TTextRow* row : {&Mqtt.Host, &Mqtt.Port, &Mqtt.Prefix}) {
      refusable.emplace_back(row->Value, row->Error);
    }
    for (const auto& [field, error] : refusable) {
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

void TSettingsDialog::End(bool accepted) {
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

LRESULT CALLBACK TSettingsDialog::WindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  auto* self = WindowObject(window, message, lParam, &TSettingsDialog::window_);
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT TSettingsDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const HWND from = reinterpret_cast<HWND>(lParam);
      if (LOWORD(wParam) == IDOK) {
        Accept();
      } else if (LOWORD(wParam) == IDCANCEL) {
        End(false);
      } else if (HIWORD(wParam) == BN_CLICKED) {
        for (const TNumberRow& row : NumberRows) {
          if (row.Enabled != nullptr && from == row.Enabled) {
            ::EnableWindow(row.Value, Checked(row.Enabled));
          }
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
      bool refusal =
          control == Mqtt.Host.Error || control == Mqtt.Port.Error || control == Mqtt.Prefix.Error;
      for (const TNumberRow& row : NumberRows) refusal = refusal || control == row.Error;
      if (refusal) {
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

}  // namespace btthermo::win32
