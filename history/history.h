// The history of the run, shared by both front ends and free of any GUI
// toolkit.  Namespace btthermo::history.
//
//   readings.h    TReadings: the run's (time, °C) readings, a ring buffer
//                 holding eight days at one a second in about 6.2 MB
//   span.h        TSpan ("10 минут", "1 час", "Всё время"), the shown
//                 readings and Summarize(): current value, minimum, maximum
//   chart.h       LayOutChart(): plot rectangle, ticks, labels and
//                 polylines in pixels; Decimate() behind it
//   csv.h         ExportCsv(), TCsvLog (the running log), ParseCsv()
//   local_time.h  local clock texts: "14:03:27", "15.12", ISO 8601
//   texts.h       the Russian texts of the menu and the history window
//   run_history.h TRunHistory: the run's readings with the running log and
//                 the export, as the window (TForm1) keeps them
//
// A front end, on every reading that arrives:
//     readings.Append(time, celsius);
//     if (auto error = log.Append({time, celsius})) show *error once;
//     if the history window is open, lay out and repaint it;
// and to paint the window at its size:
//     auto layout = LayOutChart(readings, span, TClock::now(), w, h, metrics);
//     auto summary = Summarize(readings, span, TClock::now());
#pragma once

#include "chart.h"
#include "csv.h"
#include "local_time.h"
#include "readings.h"
#include "run_history.h"
#include "span.h"
#include "texts.h"
