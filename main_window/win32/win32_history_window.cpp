#include "main_window/win32/win32_history_window.h"

#include <commdlg.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "history/chart_canvas.h"
#include "history/texts.h"
#include "main_window/win32/win32_gdi.h"
#include "base/wide_text.h"

namespace btthermo::win32 {

namespace {

using history::TChartLayout;

const wchar_t kFrameClass[] = L"BtthermoHistory";
const wchar_t kChartClass[] = L"BtthermoHistoryChart";

// Control ids, clear of IDOK and IDCANCEL.
constexpr int kFirstSpanId = 100;  // one for each span
constexpr int kSaveButtonId = 110;
constexpr int kFirstSummaryId = 120;  // nine of them
constexpr int kChartId = 130;
constexpr int kStoreLineId = 131;
constexpr int kExportLineId = 132;

// The store's failure line, red as on the other front end.
constexpr COLORREF kStoreLineColor = RGB(0xC0, 0x00, 0x00);

// The window follows the clock even while no reading arrives.
constexpr UINT_PTR kRefreshTimerId = 1;
constexpr UINT kRefreshMs = 1000;
// An export under way is looked at more often.
constexpr UINT_PTR kExportTimerId = 2;

// Sizes at 96 dpi.
constexpr int kMinimumWidth = 360, kMinimumHeight = 220;
constexpr const history::THistoryRows& kRows = history::kHistoryRows;

void RegisterClassOnce(HINSTANCE instance, const wchar_t* name, WNDPROC procedure,
                       HBRUSH background, UINT style) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (::GetClassInfoExW(instance, name, &existing)) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = style;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = background;
  windowClass.lpszClassName = name;
  if (!::RegisterClassExW(&windowClass)) {
    throw std::runtime_error("cannot register the history window's class");
  }
}

HWND CreateControl(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style,
                   int id, HFONT font, DWORD exStyle = 0) {
  HWND control = ::CreateWindowExW(
      exStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  if (control == nullptr) throw std::runtime_error("cannot create a control");
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

SIZE TextExtent(HWND window, HFONT font, const std::wstring& text) {
  HDC dc = ::GetDC(window);
  SIZE size{};
  {
    const TSelection measured(dc, font);
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  }
  ::ReleaseDC(window, dc);
  return size;
}

// Whether a control is shown in its parent, whether or not the parent is.
bool Shown(HWND control) { return (::GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

POINT Pixel(const history::TPointF& point) {
  return POINT{static_cast<LONG>(std::lround(point.X)), static_cast<LONG>(std::lround(point.Y))};
}

std::vector<POINT> Pixels(const std::vector<history::TPointF>& points) {
  std::vector<POINT> pixels;
  pixels.reserve(points.size());
  for (const history::TPointF& point : points) pixels.push_back(Pixel(point));
  return pixels;
}

// The chart's canvas over a device context: one-pixel solid pens and solid
// brushes made once per colour, the text drawn transparent in the font
// selected into dc.  The dc gets its pen and brush back when it goes.
class TGdiCanvas final : public history::TChartCanvas {
 public:
  explicit TGdiCanvas(HDC dc) : dc_(dc) {}

  void FillRect(const history::TRect& box, btthermo::TRgb color) override {
    const RECT rect{box.Left, box.Top, box.Right(), box.Bottom()};
    ::FillRect(dc_, &rect, Brush(color));
  }

  void Line(const history::TLine& line, btthermo::TRgb color) override {
    SelectPen(color);
    const POINT from = Pixel(line.From), to = Pixel(line.To);
    ::MoveToEx(dc_, from.x, from.y, nullptr);
    ::LineTo(dc_, to.x, to.y);
  }

  void Polyline(const std::vector<history::TPointF>& points, btthermo::TRgb color) override {
    SelectPen(color);
    const std::vector<POINT> pixels = Pixels(points);
    ::Polyline(dc_, pixels.data(), static_cast<int>(pixels.size()));
  }

  void Polygon(const std::vector<history::TPointF>& points, btthermo::TRgb fill,
               std::optional<btthermo::TRgb> outline) override {
    if (outline) {
      SelectPen(*outline);
    } else {
      ::SelectObject(dc_, ::GetStockObject(NULL_PEN));
      pen_.reset();
    }
    ::SelectObject(dc_, Brush(fill));
    const std::vector<POINT> pixels = Pixels(points);
    ::Polygon(dc_, pixels.data(), static_cast<int>(pixels.size()));
  }

  void Text(const history::TChartLabel& label, btthermo::TRgb color) override {
    RECT box{label.Box.Left, label.Box.Top, label.Box.Right(), label.Box.Bottom()};
    UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP;
    switch (label.Align) {
      case history::TAlign::kLeft:
        format |= DT_LEFT;
        break;
      case history::TAlign::kCenter:
        format |= DT_CENTER;
        break;
      case history::TAlign::kRight:
        format |= DT_RIGHT;
        break;
    }
    ::SetBkMode(dc_, TRANSPARENT);
    ::SetTextColor(dc_, ColorRef(color));
    const std::wstring text = Widen(label.Text);
    ::DrawTextW(dc_, text.c_str(), static_cast<int>(text.size()), &box, format);
  }

 private:
  template <typename THandle>
  struct TMade {
    COLORREF Color;
    TGdiObject<THandle> Object;
  };

  template <typename THandle, typename TMake>
  static THandle Find(std::vector<TMade<THandle>>& made, COLORREF color, TMake make) {
    for (const TMade<THandle>& one : made) {
      if (one.Color == color) return one.Object.Get();
    }
    made.push_back({color, TGdiObject<THandle>(make(color))});
    return made.back().Object.Get();
  }

  HBRUSH Brush(btthermo::TRgb color) {
    return Find(brushes_, ColorRef(color), [](COLORREF c) { return ::CreateSolidBrush(c); });
  }

  void SelectPen(btthermo::TRgb color) {
    if (pen_ == color) return;
    ::SelectObject(
        dc_, Find(pens_, ColorRef(color), [](COLORREF c) { return ::CreatePen(PS_SOLID, 1, c); }));
    pen_ = color;
  }

  HDC dc_;
  // Made before the selections below, so deleted after they are undone.
  std::vector<TMade<HPEN>> pens_;
  std::vector<TMade<HBRUSH>> brushes_;
  TSelection penSelection_{dc_, ::GetStockObject(BLACK_PEN)};
  TSelection brushSelection_{dc_, ::GetStockObject(NULL_BRUSH)};
  std::optional<btthermo::TRgb> pen_;  // the colour of the pen selected, if one is
};

}  // namespace

std::optional<std::string> AskSavePathDialog(HWND owner, const btthermo::TSaveRequest& request) {
  // The suggested path splits into the folder the dialog opens in and the
  // name it offers.
  const std::wstring suggested = Widen(request.SuggestedPath);
  const std::size_t slash = suggested.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : suggested.substr(0, slash);
  const std::wstring name = slash == std::wstring::npos ? suggested : suggested.substr(slash + 1);
  const std::wstring caption = Widen(request.Caption);
  std::vector<wchar_t> file(32768, L'\0');
  name.copy(file.data(), std::min(name.size(), file.size() - 1));
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = L"CSV (*.csv)\0*.csv\0";
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = caption.c_str();
  dialog.lpstrDefExt = L"csv";
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                 (request.ConfirmOverwrite ? OFN_OVERWRITEPROMPT : 0);
  if (!::GetSaveFileNameW(&dialog)) return std::nullopt;  // cancelled
  return Narrow(file.data());
}

namespace {

history::TRect RectOf(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// The box being put up on this thread: whose it is, until it is placed.
thread_local HWND boxOwner = nullptr;

// Moves a message box, as it is about to show, clear of its owner's value.
LRESULT CALLBACK PlaceBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && boxOwner != nullptr) {
    HWND box = reinterpret_cast<HWND>(wParam);
    wchar_t className[16] = {};
    ::GetClassNameW(box, className, 16);
    if (std::wstring(className) == L"#32770") {
      HWND owner = std::exchange(boxOwner, nullptr);
      HWND value = static_cast<HWND>(::GetPropW(owner, kValueProperty));
      RECT boxRect{}, window{}, valueRect{};
      ::GetWindowRect(box, &boxRect);
      ::GetWindowRect(owner, &window);
      ::GetWindowRect(value != nullptr ? value : owner, &valueRect);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      ::GetMonitorInfoW(::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
      const history::TRect place =
          history::ErrorBoxPlace(boxRect.right - boxRect.left, boxRect.bottom - boxRect.top,
                                 RectOf(window), RectOf(valueRect), RectOf(monitor.rcWork));
      ::SetWindowPos(box, nullptr, place.Left, place.Top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

void ShowErrorBox(HWND owner, const btthermo::TMessage& message) {
  owner = ::IsWindow(owner) ? ::GetAncestor(owner, GA_ROOT) : nullptr;
  HHOOK hook = nullptr;
  if (owner != nullptr) {
    boxOwner = owner;
    hook = ::SetWindowsHookExW(WH_CBT, &PlaceBox, nullptr, ::GetCurrentThreadId());
  }
  ::MessageBoxW(owner, Widen(message.Text).c_str(), Widen(message.Title).c_str(),
                MB_OK | MB_ICONERROR);
  if (hook != nullptr) ::UnhookWindowsHookEx(hook);
  boxOwner = nullptr;
}

history::TChartMetrics ChartMetrics(HDC dc) {
  TEXTMETRICW text{};
  ::GetTextMetricsW(dc, &text);
  // Labels are digits and a few narrower signs: count each as wide as the
  // widest digit.
  int digit = text.tmAveCharWidth;
  for (wchar_t c = L'0'; c <= L'9'; ++c) {
    SIZE size{};
    ::GetTextExtentPoint32W(dc, &c, 1, &size);
    if (size.cx > digit) digit = size.cx;
  }
  return history::TChartMetrics{static_cast<int>(text.tmHeight), digit > 0 ? digit : 1};
}

void DrawChart(HDC dc, const TChartLayout& layout, int width, int height, int dpi) {
  TGdiCanvas canvas(dc);
  history::StrokeChart(canvas, layout, {0, 0, width, height}, dpi / 96.0);
}

bool IsHistoryWindow(HWND window) {
  wchar_t name[64] = {};
  return window != nullptr && ::GetClassNameW(window, name, 64) > 0 &&
         ::lstrcmpW(name, kFrameClass) == 0;
}

// ---- THistoryWindow ----

THistoryWindow::THistoryWindow(history::TRunHistory& history, HWND owner, TAskSavePath askPath,
                               TMessageReporter report)
    : history_(history),
      askPath_(std::move(askPath)),
      report_(std::move(report)),
      dpi_(ScreenDpi()),
      font_(MessageFont()) {
  LOGFONTW bold{};
  ::GetObjectW(font_.Get(), sizeof bold, &bold);
  bold.lfWeight = FW_BOLD;
  boldFont_.Reset(::CreateFontIndirectW(&bold));
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  RegisterClassOnce(instance, kFrameClass, &FrameProc, ::GetSysColorBrush(COLOR_BTNFACE), 0);
  RegisterClassOnce(instance, kChartClass, &ChartProc, nullptr, CS_HREDRAW | CS_VREDRAW);

  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_CONTROLPARENT;
  RECT outer{0, 0, Scale(kRows.ClientWidth), Scale(kRows.ClientHeight)};
  ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  ::CreateWindowExW(exStyle, kFrameClass, Widen(history::kHistoryTitle).c_str(), style,
                    CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                    outer.bottom - outer.top, owner, nullptr, instance, this);
  if (window_ == nullptr) {
    throw std::runtime_error("cannot create the history window");
  }
  try {
    CreateControls();
  } catch (...) {
    ::DestroyWindow(window_);
    throw;
  }
  // The owner's icons: the program's.
  for (const WPARAM size : {ICON_BIG, ICON_SMALL}) {
    if (const LRESULT icon = ::SendMessageW(owner, WM_GETICON, size, 0)) {
      ::SendMessageW(window_, WM_SETICON, size, icon);
    }
  }
  LayOut();
  history_.OnAdded = [this] { Refresh(); };
  ::SetTimer(window_, kRefreshTimerId, kRefreshMs, nullptr);
  Refresh();
  history::FollowExport(history_);
  ShowExport();  // one an earlier window left may still be ending
  ::ShowWindow(window_, SW_SHOWNORMAL);
  for (const HWND button : spanButtons_) {
    if (::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED) ::SetFocus(button);
  }
}

THistoryWindow::~THistoryWindow() {
  if (window_ != nullptr) ::DestroyWindow(window_);
}

int THistoryWindow::Scale(int pixels) const { return ::MulDiv(pixels, dpi_, 96); }

void THistoryWindow::CreateControls() {
  TEXTMETRICW metrics{};
  HDC dc = ::GetDC(window_);
  {
    const TSelection measured(dc, font_.Get());
    ::GetTextMetricsW(dc, &metrics);
  }
  ::ReleaseDC(window_, dc);
  lineHeight_ = metrics.tmHeight;

  // The span choice: radio buttons in one group, the first opening it.
  int index = 0;
  for (const history::TSpanChoice& choice : history::SpanChoices(span_)) {
    const DWORD style = BS_AUTORADIOBUTTON | (index == 0 ? WS_GROUP | WS_TABSTOP : 0);
    spanButtons_[index] = CreateControl(window_, L"BUTTON", Widen(choice.Label), style,
                                        kFirstSpanId + index, font_.Get());
    ::SendMessageW(spanButtons_[index], BM_SETCHECK, choice.Checked ? BST_CHECKED : BST_UNCHECKED,
                   0);
    ++index;
  }
  saveButton_ = CreateControl(window_, L"BUTTON", Widen(history::kSaveCsv),
                              BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, kSaveButtonId, font_.Get());
  const history::TSummaryView captions =
      history::SummaryView(history_, span_, history::TInstant::Now());
  const std::string* names[] = {&captions.Now.Caption, &captions.Minimum.Caption,
                                &captions.Maximum.Caption};
  for (int i = 0; i < 3; ++i) {
    const DWORD style = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
    summary_[i].Caption = CreateControl(window_, L"STATIC", Widen(*names[i]), style,
                                        kFirstSummaryId + 3 * i, font_.Get());
    summary_[i].Value =
        CreateControl(window_, L"STATIC", L"", style, kFirstSummaryId + 3 * i + 1, boldFont_.Get());
    summary_[i].Time =
        CreateControl(window_, L"STATIC", L"", style, kFirstSummaryId + 3 * i + 2, font_.Get());
  }
  chart_ = CreateControl(window_, kChartClass, L"", 0, kChartId, font_.Get(), WS_EX_CLIENTEDGE);
  ::SetWindowLongPtrW(chart_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  storeLine_ = CreateControl(window_, L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX, kStoreLineId,
                             font_.Get());
  ::ShowWindow(storeLine_, SW_HIDE);
  exportLine_ = CreateControl(window_, L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX,
                              kExportLineId, font_.Get());
  ::ShowWindow(exportLine_, SW_HIDE);
}

// The span choice in the top row; the three values under it, with the
// export's button at the row's right end; the chart filling the rest, and
// under it the store's line while it shows.
void THistoryWindow::LayOut() {
  if (chart_ == nullptr) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  const int margin = Scale(kRows.Margin), gap = Scale(kRows.Gap);
  const int width = client.right - margin * 2;
  const int rowHeight = lineHeight_ + Scale(10);

  // The radio buttons side by side, each as wide as its text and its circle.
  int left = margin;
  for (const HWND button : spanButtons_) {
    const SIZE text = TextExtent(window_, font_.Get(), WindowTextW(button));
    const int buttonWidth = text.cx + ::GetSystemMetrics(SM_CXMENUCHECK) + Scale(8);
    ::MoveWindow(button, left, margin, buttonWidth, rowHeight, TRUE);
    left += buttonWidth + gap;
  }
  const int spansWidth = left - gap + margin;

  // Each value with its caption before it and its time after it, in a
  // row, centred on the button's height.  A value keeps room for "000 °C"
  // and a time for "00:00:00", so that they seldom move as they change.
  struct TPlaced {
    HWND Text;
    int Width;
  };
  std::vector<TPlaced> placed;
  int texts = 0;
  for (const TStatTexts& stat : summary_) {
    for (const auto& [text, font] :
         {std::pair{stat.Caption, font_.Get()}, std::pair{stat.Value, boldFont_.Get()},
          std::pair{stat.Time, font_.Get()}}) {
      std::wstring shown = WindowTextW(text);
      if (text == stat.Value && shown.size() < 6) shown = L"000 °C";
      if (text == stat.Time && shown.size() < 8) shown = L"00:00:00";
      placed.push_back({text, TextExtent(window_, font, shown).cx + Scale(2)});
      texts += placed.back().Width + Scale(kRows.TextGap);
    }
  }
  const SIZE buttonText = TextExtent(window_, font_.Get(), Widen(history::kSaveCsv));
  const int buttonWidth = buttonText.cx + Scale(24);

  // Rows that do not fit widen the window, as far as they need (the
  // system's font decides how far), rather than run into each other.
  const int valuesWidth =
      margin + texts + Scale(kRows.LeastStatSpacing) * 2 + gap + buttonWidth + margin;
  leastWidth_ = std::max(spansWidth, valuesWidth);
  if (client.right < leastWidth_ && !::IsZoomed(window_) && !::IsIconic(window_)) {
    RECT outer{};
    ::GetWindowRect(window_, &outer);
    ::SetWindowPos(window_, nullptr, 0, 0,
                   outer.right - outer.left + leastWidth_ - static_cast<int>(client.right),
                   outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT now{};
    ::GetClientRect(window_, &now);
    if (now.right >= leastWidth_) return;  // laid out again at the new size
    client = now;
  }

  const int valuesTop = margin + rowHeight + gap;
  const int buttonLeft = static_cast<int>(client.right) - margin - buttonWidth;
  ::MoveWindow(saveButton_, buttonLeft, valuesTop, buttonWidth, rowHeight, TRUE);
  const int room = buttonLeft - gap - margin - texts;
  const int spacing = std::clamp(room / 2, Scale(kRows.LeastStatSpacing), Scale(kRows.StatSpacing));
  const int textTop = valuesTop + (rowHeight - lineHeight_) / 2;
  left = margin;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    ::MoveWindow(placed[i].Text, left, textTop, placed[i].Width, lineHeight_, TRUE);
    left += placed[i].Width + Scale(kRows.TextGap);
    if (i % 3 == 2) left += spacing;
  }

  const int chartTop = valuesTop + rowHeight + gap;
  int chartBottom = static_cast<int>(client.bottom) - margin;
  // The export's line at the bottom, the store's above it.
  for (const HWND line : {exportLine_, storeLine_}) {
    if (!Shown(line)) continue;
    chartBottom -= lineHeight_ + gap;
    ::MoveWindow(line, margin, chartBottom + gap, width, lineHeight_, TRUE);
  }
  ::MoveWindow(chart_, margin, chartTop, width, std::max(0, chartBottom - chartTop), TRUE);
}

void THistoryWindow::Raise() {
  if (window_ == nullptr) return;
  if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
  ::SetForegroundWindow(window_);
  ::BringWindowToTop(window_);
}

void THistoryWindow::SpanChosen(int index) {
  const std::vector<history::TSpanChoice> choices = history::SpanChoices(span_);
  if (index < 0 || index >= static_cast<int>(choices.size())) return;
  span_ = choices[index].Span;
  Refresh();
}

void THistoryWindow::SaveCsv() {
  btthermo::TDialogs dialogs;
  dialogs.AskSavePath = [this](const btthermo::TSaveRequest& request) {
    return askPath_ ? askPath_(window_, request) : std::nullopt;
  };
  dialogs.ShowError = [this](const btthermo::TMessage& message) { Report(message); };
  history::ExportSpan(history_, span_, history::TInstant::Now(), dialogs);
  ShowExport();
}

void THistoryWindow::ShowExport() {
  if (window_ == nullptr) return;
  btthermo::TDialogs dialogs;
  dialogs.ShowError = [this](const btthermo::TMessage& message) { Report(message); };
  const history::TExportView view = history::ExportView(history_, dialogs);
  if (window_ == nullptr) return;  // closed while the box showed
  const std::wstring line = Widen(view.Line);
  if (WindowTextW(exportLine_) != line) ::SetWindowTextW(exportLine_, line.c_str());
  if (Shown(exportLine_) != !line.empty()) {
    ::ShowWindow(exportLine_, line.empty() ? SW_HIDE : SW_SHOWNA);
    LayOut();  // the chart gives it room, or takes it back
  }
  if (!view.CanSave && ::GetFocus() == saveButton_) {
    // A disabled button cannot keep the focus: the span choice takes it.
    for (const HWND button : spanButtons_) {
      if (::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED) ::SetFocus(button);
    }
  }
  ::EnableWindow(saveButton_, view.CanSave ? TRUE : FALSE);
  if (view.Running) {
    ::SetTimer(window_, kExportTimerId, static_cast<UINT>(history::kExportPollInterval.count()),
               nullptr);
  } else {
    ::KillTimer(window_, kExportTimerId);
  }
}

void THistoryWindow::Report(const btthermo::TMessage& message) {
  if (report_) report_(window_, message);
}

void THistoryWindow::Refresh() {
  if (window_ == nullptr) return;
  const history::TSummaryView summary =
      history::SummaryView(history_, span_, history::TInstant::Now());
  const history::TSummaryLine* lines[] = {&summary.Now, &summary.Minimum, &summary.Maximum};
  bool grown = false;
  for (int i = 0; i < 3; ++i) {
    for (const auto& [control, text] : {std::pair{summary_[i].Value, &lines[i]->Value},
                                        std::pair{summary_[i].Time, &lines[i]->Time}}) {
      const std::wstring wide = Widen(*text);
      if (WindowTextW(control) == wide) continue;
      ::SetWindowTextW(control, wide.c_str());
      RECT box{};
      ::GetClientRect(control, &box);
      HFONT font = control == summary_[i].Value ? boldFont_.Get() : font_.Get();
      grown = grown || TextExtent(window_, font, wide).cx > box.right;
    }
  }
  // The store's line shows while it says something.
  const std::wstring storeLine = Widen(history::StoreLine(history_));
  const bool storeLineShown = !storeLine.empty();
  if (WindowTextW(storeLine_) != storeLine) ::SetWindowTextW(storeLine_, storeLine.c_str());
  if (Shown(storeLine_) != storeLineShown) {
    ::ShowWindow(storeLine_, storeLineShown ? SW_SHOWNA : SW_HIDE);
    grown = true;  // the chart gives it room, or takes it back
  }
  if (grown) LayOut();
  ::InvalidateRect(chart_, nullptr, FALSE);
}

void THistoryWindow::PaintChart(HDC dc) {
  RECT client{};
  ::GetClientRect(chart_, &client);
  const TSelection labels(dc, font_.Get());
  auto layout = history::ChartView(history_, span_, history::TInstant::Now(), client.right,
                                   client.bottom, ChartMetrics(dc));
  DrawChart(dc, layout, client.right, client.bottom, dpi_);
  lastLayout_ = std::move(layout);
}

LRESULT CALLBACK THistoryWindow::FrameProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  auto* self = WindowObject(window, message, lParam, &THistoryWindow::window_);
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  try {
    return self->FrameMessage(message, wParam, lParam);
  } catch (const std::exception& error) {
    self->Report(btthermo::ExceptionMessage(error.what()));
    return 0;
  }
}

LRESULT THistoryWindow::FrameMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      LayOut();
      return 0;
    case WM_GETMINMAXINFO: {
      RECT outer{0, 0, std::max(Scale(kMinimumWidth), leastWidth_), Scale(kMinimumHeight)};
      ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongW(window_, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(::GetWindowLongW(window_, GWL_EXSTYLE)));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = POINT{outer.right - outer.left, outer.bottom - outer.top};
      return 0;
    }
    case WM_COMMAND: {
      const HWND from = reinterpret_cast<HWND>(lParam);
      const int id = LOWORD(wParam);
      if (id >= kFirstSpanId && id < kFirstSpanId + kSpanCount && HIWORD(wParam) == BN_CLICKED) {
        SpanChosen(id - kFirstSpanId);
      } else if (from == saveButton_ && HIWORD(wParam) == BN_CLICKED) {
        SaveCsv();
      } else if (LOWORD(wParam) == IDCANCEL) {  // Escape
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    case WM_TIMER:
      if (wParam == kRefreshTimerId) Refresh();
      if (wParam == kExportTimerId) ShowExport();
      return 0;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == storeLine_ && storeLine_ != nullptr) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(dc, kStoreLineColor);
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      return ::DefWindowProcW(window_, message, wParam, lParam);
    case WM_DESTROY:
      ::KillTimer(window_, kRefreshTimerId);
      ::KillTimer(window_, kExportTimerId);
      history_.OnAdded = nullptr;
      history::LeaveExport(history_);  // it writes on; the main window reports its end
      return 0;
    case WM_NCDESTROY: {
      HWND window = window_;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = chart_ = saveButton_ = storeLine_ = exportLine_ = nullptr;
      for (HWND& button : spanButtons_) button = nullptr;
      for (TStatTexts& stat : summary_) stat = {};
      return ::DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      return ::DefWindowProcW(window_, message, wParam, lParam);
  }
}

LRESULT CALLBACK THistoryWindow::ChartProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  auto* self = reinterpret_cast<THistoryWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || window != self->chart_) {
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  try {
    return self->ChartMessage(message, wParam, lParam);
  } catch (const std::exception& error) {
    self->Report(btthermo::ExceptionMessage(error.what()));
    return 0;
  }
}

// Drawn off screen and copied in one go, so that it never flickers.
LRESULT THistoryWindow::ChartMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = ::BeginPaint(chart_, &paint);
      RECT client{};
      ::GetClientRect(chart_, &client);
      if (client.right > 0 && client.bottom > 0) {
        const TGdiBitmap bitmap(::CreateCompatibleBitmap(dc, client.right, client.bottom));
        const TMemoryDc memory(dc);
        try {
          const TSelection drawnInto(memory.Get(), bitmap.Get());
          PaintChart(memory.Get());
          ::BitBlt(dc, 0, 0, client.right, client.bottom, memory.Get(), 0, 0, SRCCOPY);
        } catch (const std::exception& error) {
          if (!std::exchange(paintFailed_, true)) {
            Report(btthermo::ExceptionMessage(error.what()));
          }
        }
      }
      ::EndPaint(chart_, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintChart(reinterpret_cast<HDC>(wParam));
      return 0;
    default:
      return ::DefWindowProcW(chart_, message, wParam, lParam);
  }
}

}  // namespace btthermo::win32
