#include "readings.h"

#include <algorithm>

namespace btthermo::history {

static_assert(std::forward_iterator<TReadingRange::iterator>);

namespace {

using std::chrono::milliseconds;

template <typename TimePoint>
std::int64_t Milliseconds(TimePoint time) {
  return std::chrono::floor<milliseconds>(time.time_since_epoch()).count();
}

template <typename TimePoint>
TimePoint FromMilliseconds(std::int64_t ms) {
  return TimePoint(std::chrono::duration_cast<typename TimePoint::duration>(milliseconds(ms)));
}

}  // namespace

TInstant TInstant::Now() { return {TClock::now(), TSteadyClock::now()}; }

TReadings::TReadings(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::int64_t TReadings::SteadyMs(std::size_t physical) const {
  const std::int64_t steady = steady_[physical];
  return steady != kNoSteady
             ? steady
             : Milliseconds(SteadyFromWall(FromMilliseconds<TTime>(times_[physical])));
}

void TReadings::Append(TTime time, int celsius, std::optional<TSteadyTime> steady) {
  const std::int64_t ms = Milliseconds(time);
  std::int64_t steadyMs = steady ? Milliseconds(*steady) : kNoSteady;
  if (!times_.empty()) {
    const std::int64_t latest = SteadyMs(Physical(Size() - 1));
    const std::int64_t own =
        steady ? steadyMs : Milliseconds(SteadyFromWall(FromMilliseconds<TTime>(ms)));
    if (own < latest) steadyMs = latest;
  }
  const auto value = static_cast<std::uint8_t>(std::clamp(celsius, 0, 255));

  if (times_.size() < capacity_) {
    // Grow by doubling, but never past the capacity.
    if (times_.size() == times_.capacity()) {
      const std::size_t grown = std::min(capacity_, std::max<std::size_t>(1024, 2 * times_.size()));
      times_.reserve(grown);
      steady_.reserve(grown);
      celsius_.reserve(grown);
    }
    times_.push_back(ms);
    steady_.push_back(steadyMs);
    celsius_.push_back(value);
    return;
  }
  times_[oldest_] = ms;
  steady_[oldest_] = steadyMs;
  celsius_[oldest_] = value;
  oldest_ = oldest_ + 1 == capacity_ ? 0 : oldest_ + 1;
}

TReading TReadings::operator[](std::size_t i) const {
  const std::size_t p = Physical(i);
  TReading reading{FromMilliseconds<TTime>(times_[p]), celsius_[p], std::nullopt};
  if (steady_[p] != kNoSteady) reading.Steady = FromMilliseconds<TSteadyTime>(steady_[p]);
  return reading;
}

std::optional<TReading> TReadings::Latest() const {
  if (Empty()) return std::nullopt;
  return (*this)[Size() - 1];
}

std::size_t TReadings::Bound(std::int64_t ms, bool after) const {
  std::size_t low = 0, high = Size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::int64_t t = SteadyMs(Physical(middle));
    if (after ? t <= ms : t < ms) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

TReadingRange TReadings::ArrivedBetween(TSteadyTime from, TSteadyTime to) const {
  // Kept times are whole milliseconds: round the bounds inwards to them.
  const std::int64_t low = std::chrono::ceil<milliseconds>(from.time_since_epoch()).count();
  const std::size_t first = Bound(low, false);
  const std::size_t last = std::max(first, Bound(Milliseconds(to), true));
  return {this, first, last};
}

std::size_t TReadings::MemoryBytes() const {
  return sizeof(*this) + times_.capacity() * sizeof(std::int64_t) +
         steady_.capacity() * sizeof(std::int64_t) + celsius_.capacity() * sizeof(std::uint8_t);
}

}  // namespace btthermo::history
