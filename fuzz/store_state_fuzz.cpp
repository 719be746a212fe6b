// The store's state file reader (history/store_files.h: ParseStoreState).
// Whatever the file holds, a state read is one the program could have
// written: dates the clock functions take, a day file's name, and written
// back it reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "history/local_time.h"
#include "history/store_files.h"

namespace {

using namespace btthermo::history;

void CheckDate(const std::optional<TDate>& date) {
  if (!date) return;
  FUZZ_CHECK(date->ok());
  const int year = static_cast<int>(date->year());
  FUZZ_CHECK(year >= kEarliestLocalYear && year <= kLatestLocalYear);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto state = ParseStoreState(text);
  if (!state) return 0;
  FUZZ_CHECK(text.size() <= kMostStateBytes);
  CheckDate(state->KeptFrom);
  CheckDate(state->ClockDate);
  FUZZ_CHECK(state->Writing.empty() || DateOfDayFile(state->Writing).has_value());
  FUZZ_CHECK(state->Writing.find('/') == std::string::npos);

  // A pass of retention moves from it as from any state: never past the
  // clock's date.
  TStoreState next = *state;
  if (state->ClockDate) {
    const TDate judged = NextRetentionDay(next, *state->ClockDate);
    FUZZ_CHECK(judged <= *state->ClockDate);
  }

  // Written as the store writes it, it reads back the same.
  std::string again;
  if (state->KeptFrom) again += "kept_from=" + DayFileName(*state->KeptFrom).substr(0, 10) + "\n";
  if (state->ClockDate) {
    again += "clock_date=" + DayFileName(*state->ClockDate).substr(0, 10) + "\n";
  }
  if (!state->Writing.empty()) again += "writing=" + state->Writing + "\n";
  FUZZ_CHECK(ParseStoreState(again) == state);
  return 0;
}
