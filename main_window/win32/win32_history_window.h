// The history window on Win32: a top-level window with the span choice, the
// current value, minimum and maximum of the shown span with the
// "Сохранить CSV…" button beside them, the chart, drawn with GDI from the
// layout history/ computes, and under it, while the store of readings
// cannot be written, a red line saying so.  It follows the run's readings
// live while it is open.
#pragma once

#include "main_window/win32/win32_controls.h"  // first: <windows.h>

#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "history/chart.h"
#include "history/history_view.h"
#include "history/run_history.h"
#include "history/span.h"
#include "main_window/win32/win32_gdi.h"

namespace btthermo::win32 {

// Asks the user for a CSV file to write, as the request says (caption,
// suggested file, whether to confirm replacing one), and gives its path
// (UTF-8), or nothing when the user cancelled.
using TAskSavePath =
    std::function<std::optional<std::string>(HWND owner, const btthermo::TSaveRequest& request)>;

// The system's save dialog (GetSaveFileNameW) for CSV files.
std::optional<std::string> AskSavePathDialog(HWND owner, const btthermo::TSaveRequest& request);

// Shows an error message (history::FileErrorMessage, ExceptionMessage) in a
// modal box owned by owner.
using TMessageReporter = std::function<void(HWND owner, const btthermo::TMessage& message)>;

// The modal error box: MessageBoxW with the message's title and an error
// icon, placed by history::ErrorBoxPlace clear of the owner's value (the
// window named by the owner's kValueProperty; without one, the owner).
void ShowErrorBox(HWND owner, const btthermo::TMessage& message);
// The window property (SetPropW) by which a window names its value's
// control, which error boxes over it keep clear of.
inline constexpr const wchar_t* kValueProperty = L"btthermo.value";

// A colour of history::kChartStyle.
inline COLORREF ColorRef(const btthermo::TRgb& rgb) { return RGB(rgb.R, rgb.G, rgb.B); }

// The chart's text metrics for the font selected into dc.
history::TChartMetrics ChartMetrics(HDC dc);

// Strokes a chart layout into dc over the rectangle (0, 0, width, height)
// in the colours of history::kChartStyle: the background, grid, frame,
// tick marks, labels, the alarm limits' lines, the bands of the long spans
// (filled, no outline), the readings' lines (or the means) and the alarm
// starts' triangles.
// Labels use the font selected into dc; dpi scales the line widths.
void DrawChart(HDC dc, const history::TChartLayout& layout, int width, int height, int dpi);

// True for a history window (the message loop gives it dialog keys).
bool IsHistoryWindow(HWND window);

class THistoryWindow {
 public:
  // Opens the window, owned by owner, showing history.  askPath and report
  // serve the export.  While the window exists it sets history.OnAdded.
  THistoryWindow(history::TRunHistory& history, HWND owner, TAskSavePath askPath,
                 TMessageReporter report);
  ~THistoryWindow();
  THistoryWindow(const THistoryWindow&) = delete;
  THistoryWindow& operator=(const THistoryWindow&) = delete;

  // False once the user closed the window.
  bool IsOpen() const { return window_ != nullptr; }
  HWND Handle() const { return window_; }

  // Brings the window to the front, restored if it was minimized.
  void Raise();

  history::TSpan Span() const { return span_; }

  // The controls, for the tests.  The span choice is a group of radio
  // buttons, in the order of history::SpanChoices.
  HWND SpanButton(int index) const { return spanButtons_[index]; }
  static constexpr int kSpanCount = static_cast<int>(std::size(history::kSpans));
  HWND SaveButton() const { return saveButton_; }
  HWND Chart() const { return chart_; }
  // "Сейчас", "Минимум" and "Максимум" (0, 1, 2): caption, value, time.
  struct TStatTexts {
    HWND Caption = nullptr, Value = nullptr, Time = nullptr;
  };
  const TStatTexts& Stat(int index) const { return summary_[index]; }
  // The line under the chart (history::StoreLine), hidden while empty.
  HWND StoreLine() const { return storeLine_; }
  // The line under it while an export writes ("Сохранение… строк: N"),
  // hidden otherwise.
  HWND ExportLine() const { return exportLine_; }

  // The layout the chart was last drawn from.
  const history::TChartLayout& LastLayout() const { return lastLayout_; }

  // Updates the texts and repaints the chart for the current time.
  void Refresh();

 private:
  static LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ChartProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT FrameMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT ChartMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void CreateControls();
  void LayOut();
  void SpanChosen(int index);
  // Asks for a file, then writes the span shown to it in the background;
  // ShowExport follows it at a timer (closing the window cancels it).
  void SaveCsv();
  // Shows how far the export is, the button enabled when none runs, and
  // an export's failure in an error box once it ended.
  void ShowExport();
  void PaintChart(HDC dc);
  int Scale(int pixels) const;
  void Report(const btthermo::TMessage& message);

  history::TRunHistory& history_;
  TAskSavePath askPath_;
  TMessageReporter report_;
  history::TSpan span_ = history::kDefaultSpan;
  int dpi_ = 96;
  TGdiFont font_;
  int lineHeight_ = 16;  // of font_
  // The client width the top rows need with the texts they hold (the
  // values' texts at their widest reserved), as the last LayOut found it.
  int leastWidth_ = 0;
  HWND window_ = nullptr;
  HWND chart_ = nullptr;
  HWND spanButtons_[kSpanCount] = {};
  HWND saveButton_ = nullptr;
  TStatTexts summary_[3];
  HWND storeLine_ = nullptr;
  HWND exportLine_ = nullptr;
  TGdiFont boldFont_;  // the values
  history::TChartLayout lastLayout_;
  bool paintFailed_ = false;  // reported once
};

}  // namespace btthermo::win32
