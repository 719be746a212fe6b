// The history chart, laid out for a given size in pixels: the plot
// rectangle, both axes with round tick steps and their labels, and the
// readings as polylines.  A front end only strokes what this computes.
//
// Coordinates are pixels from the widget's top-left corner, y downwards.
// The time axis runs left to right from TChartLayout::From to To; the °C
// axis bottom to top from CelsiusLow to CelsiusHigh.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "minute_summary.h"
#include "readings.h"
#include "span.h"

namespace btthermo::history {

// Neighbouring readings further apart than this are not joined: the link
// was down or the sensor silent in between.
inline constexpr std::chrono::seconds kGap{5};

// Whether the chart joins two neighbouring readings by a line: their wall
// times are 0..kGap apart and so are their steady times.  Where the wall
// clock was set back (its time goes back) or forward (it jumps beyond what
// elapsed) between them, the line breaks; it never runs backwards.
bool Joined(const TReading& earlier, const TReading& later);

// Thins readings for drawing in `columns` pixel columns spanning the wall
// times [from, to].  A reading at wall time t falls in column
//     floor((t - from) * columns / (to - from)),  clamped to 0..columns-1,
// with times in milliseconds.  The readings are first cut into segments
// wherever neighbours are not Joined; within a segment each column keeps
// its first, lowest, highest and last reading (the earliest of equal
// values), in arrival order, each once.  So every column keeps its minimum
// and maximum, and a segment never holds more than four readings per
// column.  Segments may cover the same columns (the wall clock was set
// back).  Readings outside [from, to] count as the first or last column.
// columns < 1 is taken as 1.
std::vector<std::vector<TReading>> Decimate(TReadingRange readings, TTime from, TTime to,
                                            int columns);

// The front end's text size, so that labels get room and never overlap.
// Measure them with the font the labels are drawn in (at 96 dpi a 9-point
// font is about 14 and 7 pixels).
struct TChartMetrics {
  int TextHeight = 14;  // height of a line of text
  int DigitWidth = 7;   // width of a digit; every label character is counted so
};

struct TPointF {
  double X = 0, Y = 0;
  friend bool operator==(const TPointF&, const TPointF&) = default;
};

struct TLine {
  TPointF From, To;
};

// A rectangle of whole pixels: x from Left to Left + Width, y likewise.
struct TRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
};

enum class TAlign { kLeft, kCenter, kRight };

// One line of text, aligned horizontally as Align says and centred
// vertically in Box.  Boxes are wide enough for their text at the metrics
// given; text may be drawn unclipped.
struct TChartLabel {
  TRect Box;
  TAlign Align = TAlign::kCenter;
  std::string Text;  // UTF-8
};

// A tick of either axis.  Grid crosses the plot (draw it light); Mark is a
// short stroke outside the plot, next to the label.
struct TTick {
  double Position = 0;  // x of a time tick, y of a °C tick
  TLine Grid, Mark;
  TChartLabel Label;
};

// What the chart marks beside the readings: the alarm limits in force
// (none: not set) and the wall times at which alarms began in this run.
struct TChartMarks {
  std::optional<int> UpperLimit, LowerLimit;  // whole °C
  std::vector<TTime> AlarmStarts;
};

// A limit in force, drawn as a thin line across the plot at its value.
struct TLimitLine {
  int Celsius = 0;
  TLine Line;  // from the plot's left edge to its right, y a whole pixel
};

// Where an alarm began: a small triangle hanging from the plot's top edge,
// its tip pointing at the time.  Fill it.
struct TAlarmMark {
  TTime Time;
  double X = 0;                   // a whole pixel
  std::vector<TPointF> Triangle;  // three corners, clipped to the plot's sides
};

struct TChartLayout {
  TRect Plot;  // the frame of the chart; every point lies within it

  // The time axis (wall clock): its range, the step between ticks, and the
  // ticks at round local clock times, each in the UTC offset in force at
  // it (so a day of 23 or 25 hours gets its ticks right).  Labels read
  // "HH:MM", or "HH:MM:SS" when the step is below a minute; a tick at
  // local midnight reads the date "DD.MM" instead, "DD.MM.YYYY" when its
  // year is not that of To (the axis ends now).  Where a clock change
  // brings two ticks too close for both labels, one is left out, never a
  // date.
  TTime From, To;
  std::chrono::seconds TimeStep{0};
  std::vector<TTick> TimeTicks;

  // The °C axis: its range from a multiple of the step to a multiple of the
  // step, covering every shown reading, and a tick at each multiple.
  int CelsiusLow = 0, CelsiusHigh = 0, CelsiusStep = 1;
  std::vector<TTick> CelsiusTicks;
  TChartLabel Unit;  // "°C", above the °C labels

  // The readings, decimated, in pixels: one polyline per segment between
  // gaps and clock changes (see Joined), x never decreasing along one.  A segment of one reading
  // becomes a short horizontal stroke, so every polyline has at least two points.
  std::vector<std::vector<TPointF>> Lines;

  // Spans drawn from minute summaries (LayOutSummaryChart): the band from
  // the lowest to the highest value, one closed outline per run of buckets
  // without a gap (fill it, behind the lines); Lines are then the means.
  std::vector<std::vector<TPointF>> Bands;

  // The alarm limits on the °C axis, upper first (see LayOutChart for
  // when a limit is on it), and the marks of the alarm starts within the
  // time axis, in time order.
  std::vector<TLimitLine> Limits;
  std::vector<TAlarmMark> AlarmMarks;
};

// How far (°C) beyond the readings a limit may lie and still widen the °C
// axis to hold it: at least this, or the readings' own spread if larger.
inline constexpr int kLimitReach = 10;

// The chart of the readings shown for a span ending at now (ShownReadings),
// in a widget of width x height pixels, over the time range SpanRange
// gives.  With no reading, the axes still show: the span's time range and
// 0..40 °C.
//
// The marks: a limit widens the °C axis to hold it when it lies within
// kLimitReach (or the readings' spread, if larger) of the shown readings,
// or always when there is no reading.  A limit further off would squash
// the readings into a thin band, so the axis leaves it out; its alarm is
// then far from anything shown.  A limit is drawn whenever it is on the
// axis.  An alarm start is marked when its wall time is within the time
// axis, From to To.
TChartLayout LayOutChart(const TReadings& readings, TSpan span, const TInstant& now, int width,
                         int height, const TChartMetrics& metrics = {},
                         const TChartMarks& marks = {});

// The same for any readings and time range (to > from; an empty or
// reversed range is widened to one second ending at to).
TChartLayout LayOutChart(TReadingRange readings, TTime from, TTime to, int width, int height,
                         const TChartMetrics& metrics = {}, const TChartMarks& marks = {});

// The chart of minute summaries merged into buckets of `bucket` minutes
// (Coarsen), over from..to: for each run of buckets that follow one another
// without a gap, a band from the lowest to the highest value, each bucket
// spanning its own width, and the line of the means through the buckets'
// middles (a lone bucket's mean is a horizontal stroke across it).  Where
// no bucket holds a reading, the chart breaks.  The °C axis covers the
// buckets' lowest and highest values; the marks are laid out as above.
TChartLayout LayOutSummaryChart(const std::vector<TMinuteSummary>& buckets,
                                std::chrono::minutes bucket, TTime from, TTime to, int width,
                                int height, const TChartMetrics& metrics = {},
                                const TChartMarks& marks = {});

}  // namespace btthermo::history
