#include "readings.h"

#include <algorithm>

namespace btthermo::history {

static_assert(std::forward_iterator<TReadingRange::iterator>);

namespace {

std::int64_t Milliseconds(TTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch())
      .count();
}

TTime FromMilliseconds(std::int64_t ms) {
  return TTime(std::chrono::duration_cast<TClock::duration>(
      std::chrono::milliseconds(ms)));
}

}  // namespace

TReadings::TReadings(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {}

void TReadings::Append(TTime time, int celsius) {
  std::int64_t ms = Milliseconds(time);
  if (!times_.empty()) ms = std::max(ms, times_[Physical(Size() - 1)]);
  const auto value = static_cast<std::uint8_t>(std::clamp(celsius, 0, 255));

  if (times_.size() < capacity_) {
    // Grow by doubling, but never past the capacity.
    if (times_.size() == times_.capacity()) {
      const std::size_t grown =
          std::min(capacity_, std::max<std::size_t>(1024, 2 * times_.size()));
      times_.reserve(grown);
      celsius_.reserve(grown);
    }
    times_.push_back(ms);
    celsius_.push_back(value);
    return;
  }
  times_[oldest_] = ms;
  celsius_[oldest_] = value;
  oldest_ = oldest_ + 1 == capacity_ ? 0 : oldest_ + 1;
}

TReading TReadings::operator[](std::size_t i) const {
  const std::size_t p = Physical(i);
  return {FromMilliseconds(times_[p]), celsius_[p]};
}

std::optional<TReading> TReadings::Latest() const {
  if (Empty()) return std::nullopt;
  return (*this)[Size() - 1];
}

std::size_t TReadings::Bound(std::int64_t ms, bool after) const {
  std::size_t low = 0, high = Size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::int64_t t = times_[Physical(middle)];
    if (after ? t <= ms : t < ms) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

TReadingRange TReadings::Between(TTime from, TTime to) const {
  // Kept times are whole milliseconds: round the bounds inwards to them.
  const std::int64_t low =
      std::chrono::ceil<std::chrono::milliseconds>(from.time_since_epoch())
          .count();
  const std::size_t first = Bound(low, false);
  const std::size_t last = std::max(first, Bound(Milliseconds(to), true));
  return {this, first, last};
}

std::size_t TReadings::MemoryBytes() const {
  return sizeof(*this) + times_.capacity() * sizeof(std::int64_t) +
         celsius_.capacity() * sizeof(std::uint8_t);
}

}  // namespace btthermo::history
