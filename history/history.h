// The history of the run, shared by both front ends and free of any GUI
// toolkit.  Namespace btthermo::history.
//
//   readings.h    TReadings: the run's readings (wall time, °C, steady
//                 time), a ring buffer holding eight days at one a second
//                 in about 11.8 MB; TInstant, now by both clocks
//   span.h        TSpan ("10 минут", "1 час", "Всё время"), the shown
//                 readings and Summarize(): current value, minimum, maximum
//   chart.h       LayOutChart(): plot rectangle, ticks, labels and
//                 polylines in pixels, the alarm limits' lines and the
//                 alarm starts' marks; Decimate() behind it
//   csv.h         ExportCsv(), TCsvLog (the running log), ParseCsv()
//   export_job.h  TExportJob: "Сохранить CSV…" on a thread of its own
//   local_time.h  local clock texts: "14:03:27", "15.12", ISO 8601
//   texts.h       the Russian texts of the menu and the history window
//   run_history.h TRunHistory: the run's readings with the running log and
//                 the export, the alarm limits and starts, as the window
//                 (TForm1) keeps them
//   reading_store.h TReadingStore: every reading kept on disk per port,
//                 day files, minute summaries, retention, the cache of
//                 recent readings and the span queries; its files in
//                 store_files.h, its summaries in minute_summary.h, the data
//                 folder in folders.h
//   history_view.h what both history windows show and decide: the summary
//                 lines, span choices, save dialogs' captions and suggested
//                 file, error boxes, the log's start/stop, the chart's style
//
// TForm1 feeds its TRunHistory with every reading shown (History.Add keeps
// it and hands it to the log's thread), the settings' limits and each
// alarm's start; an open history window sets History.OnAdded to repaint,
// and paints itself at its size:
//     const TInstant now = TInstant::Now();
//     auto layout = ChartView(history, span, now, w, h, metrics);
//     auto summary = SummaryView(history.Readings(), span, now);
// Spans count elapsed time on the steady clock; what the user reads (the
// axis, the times stated, the export and the log) is the wall clock.
#pragma once

#include "chart.h"
#include "csv.h"
#include "export_job.h"
#include "local_time.h"
#include "readings.h"
#include "history_view.h"
#include "reading_store.h"
#include "run_history.h"
#include "span.h"
#include "texts.h"
