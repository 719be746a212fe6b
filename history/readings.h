// The readings of the run: when each arrived and its whole °C, kept in a
// ring buffer of fixed capacity so that a long run holds bounded memory.
//
// Each reading (TReading, base/reading.h) has two arrival times: its wall
// time (TTime, the system clock), which the user reads, and its steady
// time (TSteadyTime), in which spans ("the last hour") are counted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "base/reading.h"

namespace btthermo::history {

using TClock = std::chrono::system_clock;
using TTime = TClock::time_point;
using TSteadyClock = std::chrono::steady_clock;
using TSteadyTime = TSteadyClock::time_point;

// A moment read off both clocks: "now" for the spans, the chart and the
// summary.
struct TInstant {
  TTime Wall;
  TSteadyTime Steady;

  // Both clocks now.
  static TInstant Now();
  // A moment known by its wall time alone, as a reading without a steady
  // time is (SteadyFromWall).
  static TInstant FromWall(TTime wall) { return {wall, SteadyFromWall(wall)}; }
};

class TReadings;

// A run of consecutive readings in arrival order, viewed in place in their
// TReadings.  Cheap to copy; valid until the next Append.
class TReadingRange {
 public:
  class iterator {
   public:
    // Yields readings by value: a forward iterator, an input one to the
    // older algorithms.
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = TReading;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TReading;

    iterator() = default;
    iterator(const TReadings* readings, std::size_t index) : readings_(readings), index_(index) {}
    TReading operator*() const;
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      auto old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const TReadings* readings_ = nullptr;
    std::size_t index_ = 0;
  };

  TReadingRange() = default;
  TReadingRange(const TReadings* readings, std::size_t first, std::size_t last)
      : readings_(readings), first_(first), last_(last) {}

  std::size_t size() const { return last_ - first_; }
  bool empty() const { return first_ == last_; }
  TReading operator[](std::size_t i) const;  // 0 is the oldest
  TReading front() const { return (*this)[0]; }
  TReading back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {readings_, first_}; }
  iterator end() const { return {readings_, last_}; }

 private:
  const TReadings* readings_ = nullptr;
  std::size_t first_ = 0, last_ = 0;
};

// The readings of the run in the order they arrived, oldest first.  Each
// takes 17 bytes: its wall and steady times in milliseconds and its value
// as a byte.  When the buffer is full the oldest reading makes room for the
// newest.  Memory is taken as the run grows, never beyond the capacity.
class TReadings {
 public:
  // Eight days at one reading a second: 691 200 readings in about 11.8 MB.
  static constexpr std::size_t kDefaultCapacity = 8 * 24 * 60 * 60;

  explicit TReadings(std::size_t capacity = kDefaultCapacity);

  // Adds a reading after the latest.  Both times are kept to the
  // millisecond.  The wall time is kept as it is, whatever the order; a
  // steady time (or its stand-in) before the latest reading's is kept as
  // the latest's, so that the readings stay in steady order (the steady
  // clock never goes back: only readings from elsewhere can).  The value
  // is clamped to 0..255.
  void Append(TTime time, int celsius, std::optional<TSteadyTime> steady = std::nullopt);
  void Append(const TReading& reading) { Append(reading.Time, reading.Celsius, reading.Steady); }

  std::size_t Size() const { return times_.size(); }
  bool Empty() const { return times_.empty(); }
  std::size_t Capacity() const { return capacity_; }

  TReading operator[](std::size_t i) const;  // 0 is the oldest kept
  std::optional<TReading> Latest() const;

  // Every reading kept, and those whose steady time t has from <= t <= to.
  TReadingRange All() const { return {this, 0, Size()}; }
  TReadingRange ArrivedBetween(TSteadyTime from, TSteadyTime to) const;

  // Bytes of memory these readings hold, the object itself included.
  std::size_t MemoryBytes() const;

 private:
  // Index of the first reading whose steady time in milliseconds is not
  // less than ms (or, when after is set, greater than ms).
  std::size_t Bound(std::int64_t ms, bool after) const;
  // The steady time in milliseconds of the reading stored at physical,
  // its stand-in where none was taken.
  std::int64_t SteadyMs(std::size_t physical) const;
  static constexpr std::int64_t kNoSteady = INT64_MIN;
  std::size_t Physical(std::size_t i) const {
    const std::size_t p = oldest_ + i;
    return p < times_.size() ? p : p - times_.size();
  }

  std::size_t capacity_;
  std::size_t oldest_ = 0;            // where the oldest reading sits once full
  std::vector<std::int64_t> times_;   // wall: milliseconds since the epoch
  std::vector<std::int64_t> steady_;  // milliseconds, or kNoSteady
  std::vector<std::uint8_t> celsius_;
};

inline TReading TReadingRange::iterator::operator*() const { return (*readings_)[index_]; }
inline TReading TReadingRange::operator[](std::size_t i) const { return (*readings_)[first_ + i]; }

}  // namespace btthermo::history
