// What the history window, the save dialogs and the error boxes show,
// computed once for both front ends and free of any GUI toolkit.  A front
// end copies these onto its native controls and forwards the user's
// choices; it decides nothing a user can see.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/colour.h"
#include "base/dialogs.h"
#include "base/message.h"
#include "chart.h"
#include "readings.h"
#include "run_history.h"
#include "span.h"

namespace btthermo::history {

// The history window shows the run as of a TInstant (both clocks, see
// readings.h), TInstant::Now() but in tests; the functions below take it.

// ---- The values beside the chart ----

// One of "Сейчас", "Минимум", "Максимум": its caption, its value ("23 °C",
// "—" without one) and its time ("14:03:27", "14.12 14:03" when not
// today, "" without one).
struct TSummaryLine {
  std::string Caption, Value, Time;
  friend bool operator==(const TSummaryLine&, const TSummaryLine&) = default;
};
struct TSummaryView {
  TSummaryLine Now, Minimum, Maximum;
};
// For a span drawn from readings, as Summarize says; for one drawn from
// summaries, the lowest and highest values of its minutes, each at the
// start of its minute.
TSummaryView SummaryView(const TRunHistory& history, TSpan span, const TInstant& now);

// The wall time range a span ending at now shows: for readings, SpanRange;
// for summaries, the span's length before now.Wall ("Всё время": from the
// first minute kept, at least a minute).
TTimeRange ShownRange(const TRunHistory& history, TSpan span, const TInstant& now);

// The chart for a span ending at now, in width x height pixels: its
// readings (LayOutChart) or, beyond a day, its minute summaries in
// buckets of SummaryBucket (LayOutSummaryChart); its alarm limits and
// where its alarms began.
TChartLayout ChartView(const TRunHistory& history, TSpan span, const TInstant& now, int width,
                       int height, const TChartMetrics& metrics);

// The line under the chart while the store of readings cannot be written:
// kStoreNotWritten and the system's error text; empty otherwise.
std::string StoreLine(const TRunHistory& history);

// ---- The span choice: radio buttons, in this order ----

struct TSpanChoice {
  TSpan Span;
  std::string Label;
  bool Checked = false;
};
std::vector<TSpanChoice> SpanChoices(TSpan current);

// ---- Save dialogs (TSaveRequest, base/dialogs.h) ----

// A command's text as the caption of the dialog it opens: without its "…".
std::string DialogCaption(const char* commandText);
// "btthermo-YYYY-MM-DD.csv" for the local date of now.
std::string SuggestedFileName(TTime now);
// The suggested file in the user's documents folder.
TSaveRequest ExportRequest(TTime now);
TSaveRequest LogRequest(TTime now);

// The user's documents folder, or the home folder without one (platform
// twins: folders_posix.cpp, folders_win.cpp).
std::string DocumentsFolder();

// The documents folder as the XDG user directories give it: the value of
// XDG_DOCUMENTS_DIR from the environment, else from the text of
// user-dirs.dirs, with "$HOME" expanded; nothing when neither names one or
// it names the home folder itself (the XDG way of saying "none").
std::optional<std::string> XdgDocumentsDir(const char* environmentValue,
                                           const std::optional<std::string>& userDirs,
                                           const std::string& home);

// ---- Message boxes: one modal error box on both (TMessage, base/message.h) ----

// A file could not be written: the system's error text.
TMessage FileErrorMessage(const std::string& systemError);
// The store of readings kept on disk cannot be written: titled
// kStoreErrorTitle, the text kStoreNotWritten and the system's error text,
// as StoreLine says it.
TMessage StoreErrorMessage(const std::string& systemError);

// Where an error box goes so as not to hide the main window's value: given
// the box's outer size, the owner window's frame, the value's rectangle
// and the screen's work area (all in screen pixels), the box's frame.  It
// goes below the window, else above it, right of it or left of it, the
// first of these where it fits on the screen (centred on the window's side,
// moved along it to stay on the screen); when the window leaves no room
// (it fills the screen), below, above, right of or left of the value
// alone.  Only a screen too small for the box and the value together has
// it over the value: then it is below the window, kept on the screen.
TRect ErrorBoxPlace(int width, int height, const TRect& window, const TRect& value,
                    const TRect& screen);
// ---- Commands that need a dialog (TDialogs, base/dialogs.h) ----

// The log's menu item: starts the running log in a file the user chooses,
// or stops it.  A file that cannot be opened is reported.
void StartOrStopLog(TRunHistory& history, const TDialogs& dialogs);
// "Сохранить CSV…": asks for a file (on the caller's thread), then starts
// writing the readings of the span shown (ShownRange), ending at now, to it
// on the export job's thread (TRunHistory::StartExport); returns at once.
// Nothing is asked while an export runs.  The window follows the export
// with ExportView.
void ExportSpan(TRunHistory& history, TSpan span, const TInstant& now, const TDialogs& dialogs);

// What the window shows of the export, at its timer: the line saying how
// far it is ("Сохранение… строк: N" while it writes, empty otherwise),
// whether "Сохранить CSV…" can be pressed (not while it writes), and
// whether to look again soon (it still writes).  An export that ended is
// taken here: its failure is shown as an error box (FileErrorMessage).
struct TExportView {
  std::string Line;
  bool CanSave = true;
  bool Running = false;
  friend bool operator==(const TExportView&, const TExportView&) = default;
};
TExportView ExportView(TRunHistory& history, const TDialogs& dialogs);
// How often a window looks at a running export.
inline constexpr std::chrono::milliseconds kExportPollInterval{200};
// A history window opens or closes: while one is open it follows the
// export with ExportView.  Closing it lets an export under way finish.
void FollowExport(TRunHistory& history);
void LeaveExport(TRunHistory& history);
// The main window's tick: while no history window follows the export, an
// export that ended is taken here, its failure shown as an error box
// (FileErrorMessage); success says nothing.
void ReportExport(TRunHistory& history, const TDialogs& dialogs);
// The program ends: an export under way is cancelled (the file chosen
// stays as it was, the temporary is removed).
void CancelExport(TRunHistory& history);

// ---- The chart's colours and strokes ----

struct TChartStyle {
  TRgb Background;  // the whole chart widget
  TRgb Grid;        // light lines across the plot
  TRgb Frame;       // the plot's frame and the ticks' marks
  TRgb Text;        // the labels
  TRgb Line;        // the readings
  int LineWidth;    // of the readings, pixels at 96 dpi; the rest 1 pixel
  TRgb Limit;       // the alarm limits' lines (muted: they stay behind the readings)
  TRgb AlarmMark;   // the triangles where alarms began, filled
  TRgb Band;        // the band from the lowest to the highest value, filled, no outline
};
// Strokes go in this order: background, grid, frame and marks, labels,
// limits, bands, readings (or the means), alarm marks.
inline constexpr TChartStyle kChartStyle{{255, 255, 255}, {220, 220, 220}, {110, 110, 110},
                                         {0, 0, 0},       {0, 90, 200},    2,
                                         {210, 110, 110}, {220, 0, 0},     {180, 208, 240}};

// ---- The window's rows ----

// The history window's size and spacing, in pixels at 96 dpi, alike in
// both windows: the spans in the top row, the three values and the
// export's button in the next, the chart under them.
struct THistoryRows {
  int ClientWidth, ClientHeight;
  int Margin;   // round the client area
  int Gap;      // between the rows, and between the spans
  int TextGap;  // between a value's caption, the value and its time
  // Between "Сейчас", "Минимум" and "Максимум"; narrower, down to the
  // least, when the row would otherwise run into the button beside them.
  int StatSpacing, LeastStatSpacing;
};
inline constexpr THistoryRows kHistoryRows{640, 360, 8, 6, 4, 24, 8};

}  // namespace btthermo::history
