// The history chart stroked onto a surface: a small drawing interface that
// each front end implements over its toolkit (QPainter, GDI), and the one
// function that draws a laid-out chart onto it, so that both front ends
// stroke the same things in the same order.
#pragma once

#include <optional>
#include <vector>

#include "chart.h"
#include "history_view.h"

namespace btthermo::history {

// A surface to draw the chart on, in pixels from its top-left corner.
// Lines are one pixel wide, not antialiased; points are drawn as given
// (StrokeChart rounds those of polylines and polygons to whole pixels).
class TChartCanvas {
 public:
  virtual ~TChartCanvas() = default;
  // The rectangle filled with one colour, no outline.
  virtual void FillRect(const TRect& box, TRgb color) = 0;
  virtual void Line(const TLine& line, TRgb color) = 0;
  // An open polyline through the points (two or more).
  virtual void Polyline(const std::vector<TPointF>& points, TRgb color) = 0;
  // A closed polygon filled with `fill`; with `outline`, its edges too.
  virtual void Polygon(const std::vector<TPointF>& points, TRgb fill,
                       std::optional<TRgb> outline) = 0;
  // A label's text, one line, aligned in its box as it says, unclipped,
  // in the surface's font (the one the layout's metrics come from).
  virtual void Text(const TChartLabel& label, TRgb color) = 0;
};

// Strokes `layout` onto `canvas` in the colours of kChartStyle, in this
// order: the background over `widget`, the grid lines (time ticks, then
// °C ticks), the plot's frame, the ticks' marks, their labels and the
// unit, the alarm limits, the bands, the readings' lines, the alarm marks.
// `scale` is the screen's density over 96 dpi: the readings' lines are
// LineWidth pixels wide at 96 dpi and the limits one, drawn as that many
// one-pixel strokes side by side.
void StrokeChart(TChartCanvas& canvas, const TChartLayout& layout, const TRect& widget,
                 double scale);

}  // namespace btthermo::history
