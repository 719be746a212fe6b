#include "chart_canvas.h"

#include <algorithm>
#include <cmath>

namespace btthermo::history {

namespace {

// The pixel a point falls on, offset by (dx, dy) pixels.
TPointF Pixel(const TPointF& point, int dx = 0, int dy = 0) {
  return {std::round(point.X) + dx, std::round(point.Y) + dy};
}

std::vector<TPointF> Pixels(const std::vector<TPointF>& points, int dx = 0, int dy = 0) {
  std::vector<TPointF> pixels;
  pixels.reserve(points.size());
  for (const TPointF& point : points) pixels.push_back(Pixel(point, dx, dy));
  return pixels;
}

// Pixels at 96 dpi in pixels at this scale, at least one.
int Scaled(int pixels, double scale) {
  return std::max(1, static_cast<int>(std::lround(pixels * scale)));
}

}  // namespace

void StrokeChart(TChartCanvas& canvas, const TChartLayout& layout, const TRect& widget,
                 double scale) {
  const TChartStyle& style = kChartStyle;
  const auto& timeTicks = layout.TimeTicks;
  const auto& celsiusTicks = layout.CelsiusTicks;

  canvas.FillRect(widget, style.Background);
  for (const auto* ticks : {&timeTicks, &celsiusTicks}) {
    for (const TTick& tick : *ticks) canvas.Line(tick.Grid, style.Grid);
  }

  // The frame round the plot, its corners on the rectangle's edges.
  const TRect& plot = layout.Plot;
  const double left = plot.Left, top = plot.Top, right = plot.Right(), bottom = plot.Bottom();
  canvas.Polyline({{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}},
                  style.Frame);
  for (const auto* ticks : {&timeTicks, &celsiusTicks}) {
    for (const TTick& tick : *ticks) canvas.Line(tick.Mark, style.Frame);
  }

  for (const auto* ticks : {&timeTicks, &celsiusTicks}) {
    for (const TTick& tick : *ticks) {
      if (!tick.Label.Text.empty()) canvas.Text(tick.Label, style.Text);
    }
  }
  if (!layout.Unit.Text.empty()) canvas.Text(layout.Unit, style.Text);

  // The alarm limits: 1 pixel at 96 dpi, on the rows the layout gives,
  // behind the readings.
  const int thin = Scaled(1, scale);
  for (const TLimitLine& limit : layout.Limits) {
    for (int dy = 0; dy < thin; ++dy) {
      canvas.Line({{std::round(limit.Line.From.X), limit.Line.From.Y + dy},
                   {std::round(limit.Line.To.X), limit.Line.To.Y + dy}},
                  style.Limit);
    }
  }

  // The bands of the long spans, filled without an outline, behind their
  // means.
  for (const std::vector<TPointF>& band : layout.Bands) {
    if (band.size() >= 3) canvas.Polygon(Pixels(band), style.Band, std::nullopt);
  }

  // Each segment between gaps is a polyline of its own, LineWidth pixels
  // wide as thin strokes side by side: a wide pen, outlining polylines that
  // fold back in every column, is slow to stroke along thousands of points
  // (tens of milliseconds for a long run), a one-pixel one stays fast.
  const int strokes = Scaled(style.LineWidth, scale);
  for (const std::vector<TPointF>& line : layout.Lines) {
    for (int dy = 0; dy < strokes; ++dy) {
      for (int dx = 0; dx < strokes; ++dx) canvas.Polyline(Pixels(line, dx, dy), style.Line);
    }
  }

  // Where alarms began: filled triangles over everything else.
  for (const TAlarmMark& mark : layout.AlarmMarks) {
    canvas.Polygon(Pixels(mark.Triangle), style.AlarmMark, style.AlarmMark);
  }
}

}  // namespace btthermo::history
