#include "main_window/win32/win32_history_window.h"

#include <commdlg.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "history/texts.h"
#include "main_window/win32/wide_text.h"

namespace btthermo {

namespace {

using history::TChartLayout;
using history::TClock;

const wchar_t kFrameClass[] = L"BtthermoHistory";
const wchar_t kChartClass[] = L"BtthermoHistoryChart";

// Control ids, clear of IDOK and IDCANCEL.
constexpr int kSpanBoxId = 100;
constexpr int kSaveButtonId = 101;
constexpr int kFirstSummaryId = 102;  // three of them
constexpr int kChartId = 105;

// The window follows the clock even while no reading arrives.
constexpr UINT_PTR kRefreshTimerId = 1;
constexpr UINT kRefreshMs = 1000;

// Sizes at 96 dpi.
constexpr int kClientWidth = 640, kClientHeight = 360;
constexpr int kMinimumWidth = 360, kMinimumHeight = 220;
constexpr int kMargin = 8, kGap = 6;
constexpr int kSpanBoxWidth = 120;

// The colours of the chart: text and background as the system has them;
// the grid and the frame between the two; the readings in kChartLineColor.
COLORREF Blend(COLORREF from, COLORREF to, int percentOfTo) {
  const auto mix = [percentOfTo](int a, int b) {
    return static_cast<BYTE>(a + (b - a) * percentOfTo / 100);
  };
  return RGB(mix(GetRValue(from), GetRValue(to)),
             mix(GetGValue(from), GetGValue(to)),
             mix(GetBValue(from), GetBValue(to)));
}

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

HWND CreateControl(HWND parent, const wchar_t* className, const std::wstring& text,
                   DWORD style, int id, HFONT font, DWORD exStyle = 0) {
  HWND control = ::CreateWindowExW(
      exStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      ::GetModuleHandleW(nullptr), nullptr);
  if (control == nullptr) throw std::runtime_error("cannot create a control");
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// The system's font for dialogs and messages.
HFONT MessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    if (HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont)) return font;
  }
  LOGFONTW fallback{};
  ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof fallback, &fallback);
  return ::CreateFontIndirectW(&fallback);
}

SIZE TextExtent(HWND window, HFONT font, const std::wstring& text) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return size;
}

// "Сейчас: 23 °C в 14:03:27", or "Сейчас: —" with no reading.
std::string SummaryText(const char* label, const std::optional<history::TReading>& reading,
                        const history::TInstant& now) {
  std::string text = std::string(label) + ": " + history::SummaryValueText(reading);
  if (reading) text += " в " + history::SummaryTimeText(reading, now);
  return text;
}

POINT Pixel(const history::TPointF& point) {
  return POINT{static_cast<LONG>(std::lround(point.X)),
               static_cast<LONG>(std::lround(point.Y))};
}

void StrokeLine(HDC dc, const history::TLine& line) {
  const POINT from = Pixel(line.From), to = Pixel(line.To);
  ::MoveToEx(dc, from.x, from.y, nullptr);
  ::LineTo(dc, to.x, to.y);
}

void DrawLabel(HDC dc, const history::TLabel& label) {
  if (label.Text.empty()) return;
  RECT box{label.Box.Left, label.Box.Top, label.Box.Right(), label.Box.Bottom()};
  UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP;
  switch (label.Align) {
    case history::TAlign::Left: format |= DT_LEFT; break;
    case history::TAlign::Center: format |= DT_CENTER; break;
    case history::TAlign::Right: format |= DT_RIGHT; break;
  }
  const std::wstring text = Widen(label.Text);
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format);
}

}  // namespace

std::optional<std::string> AskSavePathDialog(HWND owner, bool confirmOverwrite) {
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring name = L"btthermo.csv";
  name.copy(file.data(), name.size());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = L"CSV (*.csv)\0*.csv\0";
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrDefExt = L"csv";
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                 (confirmOverwrite ? OFN_OVERWRITEPROMPT : 0);
  if (!::GetSaveFileNameW(&dialog)) return std::nullopt;  // cancelled
  return Narrow(file.data());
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
  const COLORREF background = ::GetSysColor(COLOR_WINDOW);
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  const RECT all{0, 0, width, height};
  ::FillRect(dc, &all, ::GetSysColorBrush(COLOR_WINDOW));

  HPEN gridPen = ::CreatePen(PS_SOLID, 1, Blend(background, text, 15));
  HPEN axisPen = ::CreatePen(PS_SOLID, 1, Blend(background, text, 60));
  HPEN linePen = ::CreatePen(PS_SOLID, 1, kChartLineColor);
  HGDIOBJ oldPen = ::SelectObject(dc, gridPen);

  for (const auto& tick : layout.TimeTicks) StrokeLine(dc, tick.Grid);
  for (const auto& tick : layout.CelsiusTicks) StrokeLine(dc, tick.Grid);

  ::SelectObject(dc, axisPen);
  const history::TRect& plot = layout.Plot;
  const POINT frame[] = {{plot.Left, plot.Top},
                         {plot.Right(), plot.Top},
                         {plot.Right(), plot.Bottom()},
                         {plot.Left, plot.Bottom()},
                         {plot.Left, plot.Top}};
  ::Polyline(dc, frame, 5);
  for (const auto& tick : layout.TimeTicks) StrokeLine(dc, tick.Mark);
  for (const auto& tick : layout.CelsiusTicks) StrokeLine(dc, tick.Mark);

  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, text);
  for (const auto& tick : layout.TimeTicks) DrawLabel(dc, tick.Label);
  for (const auto& tick : layout.CelsiusTicks) DrawLabel(dc, tick.Label);
  DrawLabel(dc, layout.Unit);

  // The readings two pixels wide at 96 dpi: thin strokes side by side,
  // since a wide pen is slow to stroke along thousands of points (20 ms for
  // a day's readings under Wine, against well under 1 ms).
  ::SelectObject(dc, linePen);
  const int strokes = std::max(1, ::MulDiv(2, dpi, 96));
  std::vector<POINT> points;
  for (const auto& line : layout.Lines) {
    for (int dy = 0; dy < strokes; ++dy) {
      for (int dx = 0; dx < strokes; ++dx) {
        points.clear();
        for (const auto& point : line) {
          POINT pixel = Pixel(point);
          pixel.x += dx;
          pixel.y += dy;
          points.push_back(pixel);
        }
        ::Polyline(dc, points.data(), static_cast<int>(points.size()));
      }
    }
  }

  ::SelectObject(dc, oldPen);
  ::DeleteObject(linePen);
  ::DeleteObject(axisPen);
  ::DeleteObject(gridPen);
}

bool IsHistoryWindow(HWND window) {
  wchar_t name[64] = {};
  return window != nullptr && ::GetClassNameW(window, name, 64) > 0 &&
         ::lstrcmpW(name, kFrameClass) == 0;
}

// ---- TWin32HistoryWindow ----

TWin32HistoryWindow::TWin32HistoryWindow(history::TRunHistory& history, HWND owner,
                                         TAskSavePath askPath, TMessageReporter report)
    : history_(history),
      askPath_(std::move(askPath)),
      report_(std::move(report)),
      dpi_(ScreenDpi()),
      font_(MessageFont()) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  RegisterClassOnce(instance, kFrameClass, &FrameProc, ::GetSysColorBrush(COLOR_BTNFACE), 0);
  RegisterClassOnce(instance, kChartClass, &ChartProc, nullptr, CS_HREDRAW | CS_VREDRAW);

  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_CONTROLPARENT;
  RECT outer{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  ::CreateWindowExW(exStyle, kFrameClass, Widen(history::kHistoryTitle).c_str(), style,
                    CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                    outer.bottom - outer.top, owner, nullptr, instance, this);
  if (window_ == nullptr) {
    ::DeleteObject(font_);
    throw std::runtime_error("cannot create the history window");
  }
  try {
    CreateControls();
  } catch (...) {
    ::DestroyWindow(window_);
    ::DeleteObject(font_);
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
  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::SetFocus(spanBox_);
}

TWin32HistoryWindow::~TWin32HistoryWindow() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  ::DeleteObject(font_);
}

int TWin32HistoryWindow::Scale(int pixels) const { return ::MulDiv(pixels, dpi_, 96); }

void TWin32HistoryWindow::CreateControls() {
  TEXTMETRICW metrics{};
  HDC dc = ::GetDC(window_);
  HGDIOBJ old = ::SelectObject(dc, font_);
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  lineHeight_ = metrics.tmHeight;

  spanBox_ = CreateControl(window_, L"COMBOBOX", L"",
                           CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kSpanBoxId, font_);
  for (const history::TSpan span : history::kSpans) {
    ::SendMessageW(spanBox_, CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(Widen(history::SpanLabel(span)).c_str()));
    if (span == span_) {
      ::SendMessageW(spanBox_, CB_SETCURSEL,
                     ::SendMessageW(spanBox_, CB_GETCOUNT, 0, 0) - 1, 0);
    }
  }
  saveButton_ = CreateControl(window_, L"BUTTON", Widen(history::kSaveCsv),
                              BS_PUSHBUTTON | WS_TABSTOP, kSaveButtonId, font_);
  for (int i = 0; i < 3; ++i) {
    summary_[i] = CreateControl(window_, L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX,
                                kFirstSummaryId + i, font_);
  }
  chart_ = CreateControl(window_, kChartClass, L"", 0, kChartId, font_, WS_EX_CLIENTEDGE);
  ::SetWindowLongPtrW(chart_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// The span choice and the button in the top row, the three texts under
// them, the chart filling the rest.
void TWin32HistoryWindow::LayOut() {
  if (chart_ == nullptr) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  const int margin = Scale(kMargin), gap = Scale(kGap);
  const int width = client.right - margin * 2;

  const SIZE buttonText = TextExtent(window_, font_, Widen(history::kSaveCsv));
  const int buttonWidth = buttonText.cx + Scale(24);
  const int rowHeight = lineHeight_ + Scale(10);
  // A drop-down list's height includes its list.
  ::MoveWindow(spanBox_, margin, margin, Scale(kSpanBoxWidth), rowHeight + lineHeight_ * 6,
               TRUE);
  ::MoveWindow(saveButton_, client.right - margin - buttonWidth, margin, buttonWidth,
               rowHeight, TRUE);

  const int summaryTop = margin + rowHeight + gap;
  for (int i = 0; i < 3; ++i) {
    const int left = margin + width * i / 3;
    ::MoveWindow(summary_[i], left, summaryTop, width * (i + 1) / 3 - width * i / 3,
                 lineHeight_, TRUE);
  }
  const int chartTop = summaryTop + lineHeight_ + gap;
  ::MoveWindow(chart_, margin, chartTop, width,
               std::max(0, static_cast<int>(client.bottom) - margin - chartTop), TRUE);
}

void TWin32HistoryWindow::Raise() {
  if (window_ == nullptr) return;
  if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
  ::SetForegroundWindow(window_);
  ::BringWindowToTop(window_);
}

void TWin32HistoryWindow::SpanChosen() {
  const auto index = ::SendMessageW(spanBox_, CB_GETCURSEL, 0, 0);
  if (index < 0 || index >= static_cast<LRESULT>(std::size(history::kSpans))) return;
  span_ = history::kSpans[index];
  Refresh();
}

void TWin32HistoryWindow::SaveCsv() {
  const auto path = askPath_(window_, true);
  if (!path) return;
  if (auto error = history_.Export(*path)) Report(*error);
}

void TWin32HistoryWindow::Report(const std::string& message) {
  if (report_) report_(window_, message);
}

void TWin32HistoryWindow::Refresh() {
  if (window_ == nullptr) return;
  const history::TInstant now = history::TInstant::Now();
  const auto summary = history::Summarize(history_.Readings(), span_, now);
  const std::string texts[] = {SummaryText(history::kNow, summary.Current, now),
                               SummaryText(history::kMinimum, summary.Minimum, now),
                               SummaryText(history::kMaximum, summary.Maximum, now)};
  for (int i = 0; i < 3; ++i) {
    const std::wstring text = Widen(texts[i]);
    if (WindowTextW(summary_[i]) != text) ::SetWindowTextW(summary_[i], text.c_str());
  }
  ::InvalidateRect(chart_, nullptr, FALSE);
}

void TWin32HistoryWindow::PaintChart(HDC dc) {
  RECT client{};
  ::GetClientRect(chart_, &client);
  HGDIOBJ oldFont = ::SelectObject(dc, font_);
  auto layout = history::LayOutChart(history_.Readings(), span_, history::TInstant::Now(),
                                     client.right, client.bottom, ChartMetrics(dc));
  DrawChart(dc, layout, client.right, client.bottom, dpi_);
  ::SelectObject(dc, oldFont);
  lastLayout_ = std::move(layout);
}

LRESULT CALLBACK TWin32HistoryWindow::FrameProc(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<TWin32HistoryWindow*>(create->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TWin32HistoryWindow*>(
      ::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  try {
    return self->FrameMessage(message, wParam, lParam);
  } catch (const std::exception& error) {
    self->Report(error.what());
    return 0;
  }
}

LRESULT TWin32HistoryWindow::FrameMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      LayOut();
      return 0;
    case WM_GETMINMAXINFO: {
      RECT outer{0, 0, Scale(kMinimumWidth), Scale(kMinimumHeight)};
      ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongW(window_, GWL_STYLE)),
                           FALSE, static_cast<DWORD>(::GetWindowLongW(window_, GWL_EXSTYLE)));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = POINT{outer.right - outer.left, outer.bottom - outer.top};
      return 0;
    }
    case WM_COMMAND: {
      const HWND from = reinterpret_cast<HWND>(lParam);
      if (from == spanBox_ && HIWORD(wParam) == CBN_SELCHANGE) {
        SpanChosen();
      } else if (from == saveButton_ && HIWORD(wParam) == BN_CLICKED) {
        SaveCsv();
      } else if (LOWORD(wParam) == IDCANCEL) {  // Escape
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    case WM_TIMER:
      if (wParam == kRefreshTimerId) Refresh();
      return 0;
    case WM_DESTROY:
      ::KillTimer(window_, kRefreshTimerId);
      history_.OnAdded = nullptr;
      return 0;
    case WM_NCDESTROY: {
      HWND window = window_;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = chart_ = spanBox_ = saveButton_ = nullptr;
      for (HWND& text : summary_) text = nullptr;
      return ::DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      return ::DefWindowProcW(window_, message, wParam, lParam);
  }
}

LRESULT CALLBACK TWin32HistoryWindow::ChartProc(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  auto* self = reinterpret_cast<TWin32HistoryWindow*>(
      ::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || window != self->chart_) {
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  try {
    return self->ChartMessage(message, wParam, lParam);
  } catch (const std::exception& error) {
    self->Report(error.what());
    return 0;
  }
}

// Drawn off screen and copied in one go, so that it never flickers.
LRESULT TWin32HistoryWindow::ChartMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = ::BeginPaint(chart_, &paint);
      RECT client{};
      ::GetClientRect(chart_, &client);
      if (client.right > 0 && client.bottom > 0) {
        HDC memory = ::CreateCompatibleDC(dc);
        HBITMAP bitmap = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        try {
          PaintChart(memory);
          ::BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        } catch (const std::exception& error) {
          if (!std::exchange(paintFailed_, true)) Report(error.what());
        }
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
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

}  // namespace btthermo
