#include "chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "local_time.h"
#include "texts.h"

namespace btthermo::history {

namespace {

using std::chrono::milliseconds;

std::int64_t Ms(TTime time) {
  return std::chrono::floor<milliseconds>(time.time_since_epoch()).count();
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

// The readings of one column of one segment, by their position in the
// input: the first, the lowest, the highest and the last.
struct TColumn {
  std::size_t first, low, high, last;
  int lowCelsius, highCelsius;

  TColumn(std::size_t index, int celsius)
      : first(index),
        low(index),
        high(index),
        last(index),
        lowCelsius(celsius),
        highCelsius(celsius) {}

  void Add(std::size_t index, int celsius) {
    if (celsius < lowCelsius) {
      low = index;
      lowCelsius = celsius;
    }
    if (celsius > highCelsius) {
      high = index;
      highCelsius = celsius;
    }
    last = index;
  }

  void AppendTo(std::vector<TReading>& segment, const TReadingRange& readings) const {
    std::array<std::size_t, 4> kept{first, low, high, last};
    std::sort(kept.begin(), kept.end());
    std::size_t previous = SIZE_MAX;
    for (const std::size_t index : kept) {
      if (index != previous) segment.push_back(readings[index]);
      previous = index;
    }
  }
};

bool JoinedTimes(TTime earlierWall, TSteadyTime earlierSteady, TTime laterWall,
                 TSteadyTime laterSteady) {
  const auto wall = laterWall - earlierWall;
  return wall >= TClock::duration::zero() && wall <= kGap && laterSteady - earlierSteady <= kGap;
}

// Tick steps of the time axis, in seconds; beyond the last, it doubles.
constexpr std::int64_t kTimeSteps[] = {1,     2,     5,     10,    15,     30,    60,
                                       120,   300,   600,   900,   1800,   3600,  7200,
                                       10800, 21600, 43200, 86400, 172800, 604800};
// Tick steps of the °C axis; the last covers every byte value in one step.
constexpr int kCelsiusSteps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500};

constexpr int kEmptyLow = 0, kEmptyHigh = 40;
constexpr double kDotHalfWidth = 1.5;  // a lone reading's stroke, each side

// Characters of a time label at a step: "HH:MM:SS", or "HH:MM" / "DD.MM",
// or "DD.MM.YYYY" when the axis reaches into an earlier year (its dates
// there say the year; the ticks stay evenly spaced and labelled).
int TimeLabelChars(std::int64_t step, bool withYear = false) {
  if (step < 60) return 8;
  return withYear ? 10 : 5;
}

std::int64_t ChooseTimeStep(std::int64_t rangeMs, int plotWidth, const TChartMetrics& m,
                            bool withYear) {
  auto fits = [&](std::int64_t step) {
    const double pixels = static_cast<double>(plotWidth) * static_cast<double>(step * 1000) /
                          static_cast<double>(rangeMs);
    return pixels >= (TimeLabelChars(step, withYear) + 2) * m.DigitWidth;
  };
  for (const std::int64_t step : kTimeSteps) {
    if (fits(step)) return step;
  }
  std::int64_t step = kTimeSteps[std::size(kTimeSteps) - 1];
  while (!fits(step)) step *= 2;
  return step;
}

// The zone's offset from UTC in milliseconds at the instant ms.
std::int64_t OffsetMs(std::int64_t ms) {
  const TTime time{std::chrono::duration_cast<TClock::duration>(milliseconds(ms))};
  return std::int64_t{LocalTime(time).UtcOffsetSeconds} * 1000;
}

// The instants in [fromMs, toMs] whose local clock time is a whole multiple
// of stepMs (counted from local midnight of 1 January 1970, so a step of
// days falls on local midnights), each with the offset in force at it.  A
// local time that came twice (the clocks went back) gives two; one that
// never came (they went forward) none.
std::vector<std::int64_t> LocalTicks(std::int64_t fromMs, std::int64_t toMs, std::int64_t stepMs) {
  constexpr std::size_t kMostTicks = 10000;  // far more than any width shows
  std::vector<std::int64_t> ticks;
  std::int64_t t = fromMs;
  while (t <= toMs && ticks.size() < kMostTicks) {
    const std::int64_t offset = OffsetMs(t);
    const std::int64_t next = CeilDiv(t + offset, stepMs) * stepMs - offset;
    const std::int64_t until = std::min(next, toMs);
    if (OffsetMs(until) == offset) {
      if (next > toMs) break;
      ticks.push_back(next);
      t = next + 1;
      continue;
    }
    // The offset changed before the next tick: find the first instant of
    // the new one and go on from there.
    std::int64_t low = t, high = until;
    while (high - low > 1) {
      const std::int64_t middle = low + (high - low) / 2;
      (OffsetMs(middle) == offset ? low : high) = middle;
    }
    t = high;
  }
  return ticks;
}

struct TCelsiusScale {
  int low, high, step;
};

// `room`: round values get a step beyond them (for readings, not for the
// empty chart's fixed range).
TCelsiusScale ChooseCelsiusScale(int low, int high, bool room, int plotHeight,
                                 const TChartMetrics& m) {
  TCelsiusScale scale{};
  for (const int step : kCelsiusSteps) {
    scale = {static_cast<int>(FloorDiv(low, step) * step),
             static_cast<int>(CeilDiv(high, step) * step), step};
    if (scale.low == scale.high) {  // one value: mid-axis, unless it is 0
      if (scale.low >= step) {
        scale.low -= step;
        scale.high += step;
      } else {
        scale.high += 2 * step;
      }
    } else if (room) {
      // A value on a round number gets a step of room, so that its line
      // never runs along the plot's frame (0, the lowest there is, stays).
      if (scale.high == high) scale.high += step;
      if (scale.low == low && scale.low >= step) scale.low -= step;
    }
    const int intervals = (scale.high - scale.low) / step;
    if (plotHeight >= intervals * 2 * m.TextHeight) break;
  }
  return scale;
}

}  // namespace

bool Joined(const TReading& earlier, const TReading& later) {
  return JoinedTimes(earlier.Time, earlier.SteadyTime(), later.Time, later.SteadyTime());
}

std::vector<std::vector<TReading>> Decimate(TReadingRange readings, TTime from, TTime to,
                                            int columns) {
  columns = std::max(columns, 1);
  const std::int64_t fromMs = Ms(from);
  const std::int64_t rangeMs = std::max<std::int64_t>(Ms(to) - fromMs, 1);
  auto columnOf = [&](TTime t) {
    const std::int64_t offset = std::clamp<std::int64_t>(Ms(t) - fromMs, 0, rangeMs);
    return std::min<std::int64_t>(offset * columns / rangeMs, columns - 1);
  };

  // Within a segment wall times never go back, so its columns follow one
  // another left to right; segments may share columns.
  std::vector<std::vector<TReading>> segments;
  std::optional<TColumn> column;
  std::int64_t columnIndex = -1;
  TTime previousWall;
  TSteadyTime previousSteady;
  for (std::size_t index = 0; index < readings.size(); ++index) {
    const TReading reading = readings[index];
    const TSteadyTime steady = reading.SteadyTime();
    const bool joined =
        index > 0 && JoinedTimes(previousWall, previousSteady, reading.Time, steady);
    const std::int64_t c = columnOf(reading.Time);
    if (!joined || c != columnIndex) {
      if (column) column->AppendTo(segments.back(), readings);
      if (!joined) segments.emplace_back();
      column.emplace(index, reading.Celsius);
      columnIndex = c;
    } else {
      column->Add(index, reading.Celsius);
    }
    previousWall = reading.Time;
    previousSteady = steady;
  }
  if (column) column->AppendTo(segments.back(), readings);
  return segments;
}

TChartLayout LayOutChart(const TReadings& readings, TSpan span, const TInstant& now, int width,
                         int height, const TChartMetrics& metrics, const TChartMarks& marks) {
  const TTimeRange range = SpanRange(readings, span, now);
  return LayOutChart(ShownReadings(readings, span, now), range.From, range.To, width, height,
                     metrics, marks);
}

namespace {

// A chart's frame: the plot, both axes and the marks, with the mappings
// from times and values to pixels that the content is drawn with.
struct TFrame {
  TChartLayout layout;
  std::int64_t fromMs = 0, rangeMs = 1;
  TCelsiusScale scale{};

  double X(std::int64_t ms) const {
    const TRect& plot = layout.Plot;
    const double x =
        plot.Left + static_cast<double>(ms - fromMs) * plot.Width / static_cast<double>(rangeMs);
    return std::clamp(x, double(plot.Left), double(plot.Right()));
  }
  double X(TTime time) const { return X(Ms(time)); }
  double Y(double celsius) const {
    const TRect& plot = layout.Plot;
    return plot.Bottom() - (celsius - scale.low) * plot.Height / (scale.high - scale.low);
  }
  // A stroke of one point: short and horizontal, within the plot.
  std::vector<TPointF> Dot(TPointF dot) const {
    const TRect& plot = layout.Plot;
    return {{std::max(dot.X - kDotHalfWidth, double(plot.Left)), dot.Y},
            {std::min(dot.X + kDotHalfWidth, double(plot.Right())), dot.Y}};
  }
};

// Lays out the frame over from..to for values low..high (none: nothing
// shown), with the marks.
TFrame LayOutFrame(TTime from, TTime to, int width, int height, const TChartMetrics& metrics,
                   const TChartMarks& marks, std::optional<std::pair<int, int>> values) {
  TChartMetrics m = metrics;
  m.TextHeight = std::max(m.TextHeight, 1);
  m.DigitWidth = std::max(m.DigitWidth, 1);
  if (to - from < std::chrono::seconds(1)) from = to - std::chrono::seconds(1);

  TFrame frame;
  TChartLayout& layout = frame.layout;
  layout.From = from;
  layout.To = to;

  // Margins: value labels of up to three digits on the left, time labels
  // below, half the widest time label on the right, the unit on top.
  const int mark = std::max(3, m.TextHeight / 3);
  const int gap = std::max(2, m.TextHeight / 4);
  const int valueLabelWidth = gap + 3 * m.DigitWidth;
  const int left = valueLabelWidth + gap + mark;
  const int top = m.TextHeight + m.TextHeight / 2 + gap;
  const int right = TimeLabelChars(1) * m.DigitWidth / 2 + gap;
  const int bottom = mark + gap + m.TextHeight + gap;
  TRect& plot = layout.Plot;
  plot = {left, top, std::max(1, width - left - right), std::max(1, height - top - bottom)};
  layout.Unit = {{0, 0, valueLabelWidth, m.TextHeight}, TAlign::kRight, kCelsiusUnit};

  // The time axis.
  frame.fromMs = Ms(from);
  frame.rangeMs = Ms(to) - frame.fromMs;
  // The axis ends now: a date of another year than its end's says its year.
  const bool withYear = LocalTime(from).Year != LocalTime(to).Year;
  const std::int64_t step = ChooseTimeStep(frame.rangeMs, plot.Width, m, withYear);
  layout.TimeStep = std::chrono::seconds(step);
  std::vector<bool> atMidnight;
  for (const std::int64_t ms :
       LocalTicks(frame.fromMs, frame.fromMs + frame.rangeMs, step * 1000)) {
    const TTime time{std::chrono::duration_cast<TClock::duration>(milliseconds(ms))};
    const TLocalTime local = LocalTime(time);
    const bool midnight = local.Hour == 0 && local.Minute == 0 && local.Second == 0;
    TTick tick;
    tick.Position = frame.X(ms);
    tick.Grid = {{tick.Position, double(plot.Top)}, {tick.Position, double(plot.Bottom())}};
    tick.Mark = {{tick.Position, double(plot.Bottom())},
                 {tick.Position, double(plot.Bottom() + mark)}};
    tick.Label.Text = midnight ? DateText(time, to) : ClockText(time, step < 60);
    const int labelWidth = static_cast<int>(tick.Label.Text.size() + 2) * m.DigitWidth;
    // Centred under its tick, but never past the chart's left edge (a long
    // date near it).
    tick.Label.Box = {std::max(0, static_cast<int>(tick.Position) - labelWidth / 2),
                      plot.Bottom() + mark + gap, labelWidth, m.TextHeight};
    tick.Label.Align = TAlign::kCenter;
    // Ticks a clock change brought closer than a step (a local hour that
    // came twice, a short day) may not have room for both labels: a date
    // stays, otherwise the earlier tick.
    if (!layout.TimeTicks.empty() &&
        layout.TimeTicks.back().Label.Box.Right() > tick.Label.Box.Left) {
      if (!midnight || atMidnight.back()) continue;
      layout.TimeTicks.pop_back();
      atMidnight.pop_back();
    }
    layout.TimeTicks.push_back(std::move(tick));
    atMidnight.push_back(midnight);
  }

  // The °C axis.
  int low = values ? values->first : kEmptyLow;
  int high = values ? values->second : kEmptyHigh;
  // The limits near the values (any, without values) widen the axis; one
  // far off would squash the values into a thin band, so it is left off
  // (see LayOutChart in chart.h).  A limit beyond the empty chart's range
  // gets a step of room as a value does.
  bool room = values.has_value();
  const int reach = std::max(kLimitReach, high - low);
  for (const std::optional<int>& limit : {marks.UpperLimit, marks.LowerLimit}) {
    if (!limit) continue;
    if (values && (*limit < values->first - reach || *limit > values->second + reach)) continue;
    if (*limit < low || *limit > high) room = true;
    low = std::min(low, *limit);
    high = std::max(high, *limit);
  }
  frame.scale = ChooseCelsiusScale(low, high, room, plot.Height, m);
  const TCelsiusScale& scale = frame.scale;
  layout.CelsiusLow = scale.low;
  layout.CelsiusHigh = scale.high;
  layout.CelsiusStep = scale.step;
  for (int celsius = scale.low; celsius <= scale.high; celsius += scale.step) {
    TTick tick;
    tick.Position = frame.Y(celsius);
    tick.Grid = {{double(plot.Left), tick.Position}, {double(plot.Right()), tick.Position}};
    tick.Mark = {{double(plot.Left - mark), tick.Position}, {double(plot.Left), tick.Position}};
    tick.Label = {
        {0, static_cast<int>(tick.Position) - m.TextHeight / 2, valueLabelWidth, m.TextHeight},
        TAlign::kRight,
        std::to_string(celsius)};
    layout.CelsiusTicks.push_back(std::move(tick));
  }

  // The limits on the axis, each on a whole pixel row so that every front
  // end strokes the same row.
  for (const std::optional<int>& limit : {marks.UpperLimit, marks.LowerLimit}) {
    if (!limit || *limit < scale.low || *limit > scale.high) continue;
    const double y = std::round(frame.Y(*limit));
    layout.Limits.push_back({*limit, {{double(plot.Left), y}, {double(plot.Right()), y}}});
  }

  // The alarm starts within the time axis: a triangle hanging from the
  // plot's top, about two thirds of a line of text wide, its tip at the
  // time.
  const double half = std::max(3, m.TextHeight / 3);
  std::vector<TTime> starts = marks.AlarmStarts;
  std::sort(starts.begin(), starts.end());
  for (const TTime start : starts) {
    if (start < from || start > to) continue;
    const double x = std::round(frame.X(start));
    auto clip = [&](double at) { return std::clamp(at, double(plot.Left), double(plot.Right())); };
    const double top = plot.Top;
    const double tip = std::min(top + 1.5 * half, double(plot.Bottom()));
    layout.AlarmMarks.push_back(
        {start, x, {{clip(x - half), top}, {clip(x + half), top}, {x, tip}}});
  }
  return frame;
}

}  // namespace

TChartLayout LayOutChart(TReadingRange readings, TTime from, TTime to, int width, int height,
                         const TChartMetrics& metrics, const TChartMarks& marks) {
  std::optional<std::pair<int, int>> values;
  for (const TReading reading : readings) {
    if (!values) values.emplace(reading.Celsius, reading.Celsius);
    values->first = std::min(values->first, reading.Celsius);
    values->second = std::max(values->second, reading.Celsius);
  }
  TFrame frame = LayOutFrame(from, to, width, height, metrics, marks, values);
  TChartLayout& layout = frame.layout;
  for (const auto& segment : Decimate(readings, layout.From, layout.To, layout.Plot.Width)) {
    std::vector<TPointF> line;
    line.reserve(std::max<std::size_t>(segment.size(), 2));
    for (const TReading& reading : segment) {
      line.push_back({frame.X(reading.Time), frame.Y(reading.Celsius)});
    }
    if (line.size() == 1) line = frame.Dot(line[0]);
    layout.Lines.push_back(std::move(line));
  }
  return std::move(frame.layout);
}

TChartLayout LayOutSummaryChart(const std::vector<TMinuteSummary>& buckets,
                                std::chrono::minutes bucket, TTime from, TTime to, int width,
                                int height, const TChartMetrics& metrics,
                                const TChartMarks& marks) {
  std::optional<std::pair<int, int>> values;
  for (const TMinuteSummary& b : buckets) {
    if (!values) values.emplace(b.Min, b.Max);
    values->first = std::min(values->first, b.Min);
    values->second = std::max(values->second, b.Max);
  }
  TFrame frame = LayOutFrame(from, to, width, height, metrics, marks, values);
  TChartLayout& layout = frame.layout;
  const TTime shownFrom = layout.From, shownTo = layout.To;
  // Runs of buckets that follow one another without a gap: each becomes a
  // band (a closed outline: along the highest values left to right, back
  // along the lowest) and the line of the means through the buckets'
  // middles.  A bucket spans its own width, so even a lone one shows.
  std::size_t i = 0;
  while (i < buckets.size()) {
    std::size_t j = i + 1;
    while (j < buckets.size() && buckets[j].Minute == buckets[j - 1].Minute + bucket) ++j;
    std::vector<TPointF> upper, lower, mean;
    for (std::size_t k = i; k < j; ++k) {
      const TMinuteSummary& b = buckets[k];
      if (b.Minute + bucket < shownFrom || b.Minute > shownTo) continue;
      const double left = frame.X(b.Minute), right = frame.X(b.Minute + bucket);
      upper.push_back({left, frame.Y(b.Max)});
      upper.push_back({right, frame.Y(b.Max)});
      lower.push_back({left, frame.Y(b.Min)});
      lower.push_back({right, frame.Y(b.Min)});
      mean.push_back({(left + right) / 2, frame.Y(b.Mean())});
    }
    if (!mean.empty()) {
      std::vector<TPointF> band = std::move(upper);
      band.insert(band.end(), lower.rbegin(), lower.rend());
      layout.Bands.push_back(std::move(band));
      if (mean.size() == 1) {
        const double half = std::max(kDotHalfWidth, (lower[1].X - lower[0].X) / 2);
        const TRect& plot = layout.Plot;
        mean = {{std::max(mean[0].X - half, double(plot.Left)), mean[0].Y},
                {std::min(mean[0].X + half, double(plot.Right())), mean[0].Y}};
      }
      layout.Lines.push_back(std::move(mean));
    }
    i = j;
  }
  return std::move(frame.layout);
}

}  // namespace btthermo::history
