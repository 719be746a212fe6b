// The history window on Qt Widgets: the chart of the run's readings for a
// chosen span, the current value with the span's minimum and maximum, and
// the CSV export.  Everything it shows is computed in history/; this file
// only strokes the chart's layout and wires the controls and dialogs.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "history/chart.h"
#include "history/history_view.h"
#include "history/run_history.h"
#include "history/span.h"

class QButtonGroup;
class QFontMetrics;
class QHBoxLayout;
class QLabel;
class QPainter;
class QRect;
class QPushButton;
class QTimer;

namespace btthermo::qt {

// ---- Save dialogs and error boxes ----

// What a save dialog asks for, as history::ExportRequest / LogRequest give
// it, over its parent window.
struct TSaveDialogRequest {
  QWidget* Parent = nullptr;
  QString Caption;
  QString SuggestedPath;
  // The dialog asks before a file that exists is chosen: the export
  // replaces it.  The running log appends to it, so it need not ask.
  bool ConfirmOverwrite = true;
};

// Asks for the path of a CSV file to write; an empty string when the user
// cancelled.  The default puts up Qt's save dialog.
using TSavePathAsker = std::function<QString(const TSaveDialogRequest& request)>;

// Replaces the asker and returns the previous one.
TSavePathAsker SetSavePathAsker(TSavePathAsker asker);
// Asks through the current asker.
QString AskSavePath(const TSaveDialogRequest& request);

// The save dialog and the modal error box over `owner`, for the shared
// commands (history::StartOrStopLog, history::ExportRun).
btthermo::TDialogs DialogsFor(QWidget* owner);

// ---- The chart ----

// The chart's text size measured in the font its labels are drawn in.
history::TChartMetrics ChartMetrics(const QFontMetrics& metrics);

// Strokes a laid-out chart in the colours of history::kChartStyle: the
// background, the plot's grid and frame, the ticks' marks and labels, the
// unit, the alarm limits' lines, each polyline of readings on its own
// (never joined across a gap), and the alarm starts' triangles.  Labels are drawn in the painter's
// font, which the layout's metrics must come from.  `scale` is the screen's density over 96 dpi.
void PaintChart(QPainter& painter, const history::TChartLayout& layout, const QRect& widget,
                double scale);

// The chart widget: lays the readings out for its size whenever it paints.
class THistoryChart : public QWidget {
 public:
  THistoryChart(const history::TRunHistory& history, QWidget* parent);

  void SetSpan(history::TSpan span);
  history::TSpan Span() const { return span_; }
  // The clock that says where the span ends.
  void SetClock(std::function<history::TInstant()> now) { now_ = std::move(now); }

  // The layout for the widget's current size, at the clock's time now.
  history::TChartLayout LayOut() const;
  // The layout drawn by the latest paint.
  const history::TChartLayout& LastLayout() const { return drawn_; }

  QSize sizeHint() const override { return {600, 260}; }
  QSize minimumSizeHint() const override { return {240, 120}; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  const history::TRunHistory& history_;
  history::TSpan span_ = history::kDefaultSpan;
  std::function<history::TInstant()> now_;
  history::TChartLayout drawn_;
};

// ---- The window ----

// "История температуры": a top-level window (a child window of `parent`
// when given, closed and destroyed with it).  While it exists it follows
// the run through history.OnAdded, and once a second as time passes.
// Escape closes it.  Its texts come from history/history_view.h.
class THistoryWindow : public QWidget {
 public:
  explicit THistoryWindow(history::TRunHistory& history, QWidget* parent = nullptr);
  ~THistoryWindow() override;

  void SetSpan(history::TSpan span);
  history::TSpan Span() const { return chart_->Span(); }
  void SetClock(std::function<history::TInstant()> now);

  THistoryChart* Chart() const { return chart_; }
  QPushButton* SaveButton() const { return saveButton_; }
  // The line under the chart while the store on disk cannot be written
  // (hidden otherwise).
  QLabel* StoreLine() const { return storeLine_; }
  // The line under it while an export writes ("Сохранение… строк: N";
  // hidden otherwise).
  QLabel* ExportLine() const { return exportLine_; }

  // Shows the state of the run now: the values beside the chart, and the
  // chart repainted.
  void Refresh();
  // The "Сохранить CSV…" button: asks for a file, then writes the readings
  // of the span shown to it in the background (the window follows it with
  // ShowExport at a timer; closing the window cancels it).
  void SaveCsv();
  // Shows how far the export is, the button enabled when none runs, and
  // an export's failure in an error box once it ended.
  void ShowExport();

 private:
  struct TStat {
    QLabel* Value = nullptr;
    QLabel* Time = nullptr;
  };
  TStat AddStat(QHBoxLayout* row, const std::string& caption, const QString& name);
  static void ShowStat(const TStat& stat, const history::TSummaryLine& line);

  history::TRunHistory& history_;
  std::function<history::TInstant()> now_;
  QButtonGroup* spans_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  TStat current_, minimum_, maximum_;
  THistoryChart* chart_ = nullptr;
  QLabel* storeLine_ = nullptr;
  QLabel* exportLine_ = nullptr;
  QTimer* clockTimer_ = nullptr;
  QTimer* exportTimer_ = nullptr;  // while an export runs
};

}  // namespace btthermo::qt
