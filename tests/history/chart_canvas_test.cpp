// The chart stroked onto a canvas: what is drawn, in which colour and in
// which order, recorded call by call.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "history/chart_canvas.h"

namespace btthermo::history::testing {
namespace {

std::string ColorName(TRgb color) {
  const TChartStyle& style = kChartStyle;
  const std::pair<TRgb, const char*> names[] = {{style.Background, "background"},
                                                {style.Grid, "grid"},
                                                {style.Frame, "frame"},
                                                {style.Text, "text"},
                                                {style.Line, "line"},
                                                {style.Limit, "limit"},
                                                {style.AlarmMark, "alarm"},
                                                {style.Band, "band"}};
  for (const auto& [rgb, name] : names) {
    if (rgb == color) return name;
  }
  return "?";
}

std::string Point(const TPointF& point) {
  std::ostringstream out;
  out << point.X << ',' << point.Y;
  return out.str();
}

std::string Points(const std::vector<TPointF>& points) {
  std::string text;
  for (const TPointF& point : points) text += (text.empty() ? "" : " ") + Point(point);
  return text;
}

// Writes down every call, one line each.
class TRecordingCanvas final : public TChartCanvas {
 public:
  std::vector<std::string> Calls;

  void FillRect(const TRect& box, TRgb color) override {
    std::ostringstream out;
    out << "fill " << box.Left << ',' << box.Top << ' ' << box.Width << 'x' << box.Height << ' '
        << ColorName(color);
    Calls.push_back(out.str());
  }
  void Line(const TLine& line, TRgb color) override {
    Calls.push_back("line " + Point(line.From) + ' ' + Point(line.To) + ' ' + ColorName(color));
  }
  void Polyline(const std::vector<TPointF>& points, TRgb color) override {
    Calls.push_back("polyline " + Points(points) + ' ' + ColorName(color));
  }
  void Polygon(const std::vector<TPointF>& points, TRgb fill,
               std::optional<TRgb> outline) override {
    Calls.push_back("polygon " + Points(points) + " fill " + ColorName(fill) + " outline " +
                    (outline ? ColorName(*outline) : std::string("none")));
  }
  void Text(const TChartLabel& label, TRgb color) override {
    const char* align = label.Align == TAlign::kLeft     ? "left"
                        : label.Align == TAlign::kCenter ? "center"
                                                         : "right";
    std::ostringstream out;
    out << "text \"" << label.Text << "\" " << label.Box.Left << ',' << label.Box.Top << ' '
        << label.Box.Width << 'x' << label.Box.Height << ' ' << align << ' ' << ColorName(color);
    Calls.push_back(out.str());
  }
};

// A small chart by hand: a plot 40,10 to 190,90, one tick on each axis,
// an upper limit, a band, readings broken by a gap into two lines, the
// second a lone reading's stroke, and one alarm start.  Some points are
// off the pixel grid.
TChartLayout SmallLayout() {
  TChartLayout layout;
  layout.Plot = {40, 10, 150, 80};
  TTick time;
  time.Position = 100;
  time.Grid = {{100, 10}, {100, 90}};
  time.Mark = {{100, 90}, {100, 94}};
  time.Label = {{80, 94, 40, 14}, TAlign::kCenter, "12:00"};
  layout.TimeTicks = {time};
  TTick celsius;
  celsius.Position = 50;
  celsius.Grid = {{40, 50}, {190, 50}};
  celsius.Mark = {{36, 50}, {40, 50}};
  celsius.Label = {{0, 43, 34, 14}, TAlign::kRight, "20"};
  TTick unlabelled = celsius;  // a tick whose label was left out
  unlabelled.Grid = {{40, 70}, {190, 70}};
  unlabelled.Mark = {{36, 70}, {40, 70}};
  unlabelled.Label.Text.clear();
  layout.CelsiusTicks = {celsius, unlabelled};
  layout.Unit = {{0, 0, 34, 14}, TAlign::kRight, "°C"};
  layout.Limits = {{30, {{40.4, 30}, {189.6, 30}}}};
  layout.Bands = {{{50, 40}, {60.5, 35}, {60, 60}}, {{70, 40}, {80, 40}}};
  layout.Lines = {{{50.4, 45.6}, {60, 44}}, {{150, 20}, {152, 20}}};
  TAlarmMark mark;
  mark.X = 120;
  mark.Triangle = {{116, 10}, {124, 10}, {120.5, 16.2}};
  layout.AlarmMarks = {mark};
  return layout;
}

TEST(StrokeChart, DrawsTheLayoutInOneOrder) {
  TRecordingCanvas canvas;
  StrokeChart(canvas, SmallLayout(), {0, 0, 200, 110}, 1.0);
  const std::vector<std::string> expected = {
      "fill 0,0 200x110 background",
      // The grid: time ticks, then °C ticks.
      "line 100,10 100,90 grid",
      "line 40,50 190,50 grid",
      "line 40,70 190,70 grid",
      // The frame, closed, then the ticks' marks.
      "polyline 40,10 190,10 190,90 40,90 40,10 frame",
      "line 100,90 100,94 frame",
      "line 36,50 40,50 frame",
      "line 36,70 40,70 frame",
      // The labels; the tick without one draws none.  The unit last.
      "text \"12:00\" 80,94 40x14 center text",
      "text \"20\" 0,43 34x14 right text",
      "text \"°C\" 0,0 34x14 right text",
      // The limit on its row, its ends on whole pixels.
      "line 40,30 190,30 limit",
      // The band on whole pixels, no outline; one of two points is none.
      "polygon 50,40 61,35 60,60 fill band outline none",
      // Each line LineWidth (2) strokes wide and high, on whole pixels.
      "polyline 50,46 60,44 line",
      "polyline 51,46 61,44 line",
      "polyline 50,47 60,45 line",
      "polyline 51,47 61,45 line",
      "polyline 150,20 152,20 line",
      "polyline 151,20 153,20 line",
      "polyline 150,21 152,21 line",
      "polyline 151,21 153,21 line",
      // The alarm's triangle over everything, filled and outlined.
      "polygon 116,10 124,10 121,16 fill alarm outline alarm",
  };
  EXPECT_EQ(canvas.Calls, expected);
}

// At a higher density the readings' lines and the limits widen by whole
// strokes; the rest stays one pixel.
TEST(StrokeChart, WidensLinesAndLimitsWithTheScale) {
  struct TCase {
    double Scale;
    int LimitRows;    // strokes of a limit
    int LineStrokes;  // strokes across a line, each way
  };
  for (const TCase& c : {TCase{1.0, 1, 2}, TCase{1.25, 1, 3}, TCase{1.5, 2, 3}, TCase{2.0, 2, 4},
                         TCase{0.5, 1, 1}}) {
    SCOPED_TRACE(c.Scale);
    TChartLayout layout = SmallLayout();
    layout.Lines.resize(1);
    TRecordingCanvas canvas;
    StrokeChart(canvas, layout, {0, 0, 200, 110}, c.Scale);
    std::vector<std::string> limits, lines;
    for (const std::string& call : canvas.Calls) {
      if (call.ends_with(" limit")) limits.push_back(call);
      if (call.ends_with(" line")) lines.push_back(call);
    }
    ASSERT_EQ(static_cast<int>(limits.size()), c.LimitRows);
    for (int dy = 0; dy < c.LimitRows; ++dy) {
      EXPECT_EQ(limits[dy], "line 40," + std::to_string(30 + dy) + " 190," +
                                std::to_string(30 + dy) + " limit");
    }
    ASSERT_EQ(static_cast<int>(lines.size()), c.LineStrokes * c.LineStrokes);
    // Rows of strokes, each row left to right.
    EXPECT_EQ(lines.front(), "polyline 50,46 60,44 line");
    const int last = c.LineStrokes - 1;
    EXPECT_EQ(lines.back(), "polyline " + std::to_string(50 + last) + ',' +
                                std::to_string(46 + last) + ' ' + std::to_string(60 + last) + ',' +
                                std::to_string(44 + last) + " line");
    // Everything else as at 96 dpi: one frame, one alarm mark, last.
    EXPECT_EQ(canvas.Calls.back(), "polygon 116,10 124,10 121,16 fill alarm outline alarm");
  }
}

TEST(StrokeChart, AnEmptyLayoutStillHasItsBackgroundAndFrame) {
  TChartLayout layout;
  layout.Plot = {10, 5, 30, 20};
  TRecordingCanvas canvas;
  StrokeChart(canvas, layout, {0, 0, 50, 40}, 1.0);
  const std::vector<std::string> expected = {
      "fill 0,0 50x40 background",
      "polyline 10,5 40,5 40,25 10,25 10,5 frame",
  };
  EXPECT_EQ(canvas.Calls, expected);
}

}  // namespace
}  // namespace btthermo::history::testing
