// The CSV reader of the day files, the export and the running log, and the
// store's file names.  Whatever a file holds, each reading read is one the
// program could have written (a time the clocks handle, 0..255 °C), every
// row is either read or counted as skipped, and a reading written back as
// a row reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "history/csv.h"
#include "history/local_time.h"
#include "history/store_files.h"

namespace {

using btthermo::TReading;
using namespace btthermo::history;

void CheckNames(std::string_view name) {
  if (const auto date = DateOfDayFile(name)) {
    FUZZ_CHECK(date->ok());
    const int year = static_cast<int>(date->year());
    FUZZ_CHECK(year >= kEarliestLocalYear && year <= kLatestLocalYear);
    FUZZ_CHECK(DayFileName(*date) == name);
  }
  if (const auto date = DateOfMonthFile(name)) {
    FUZZ_CHECK(date->ok() && date->day() == std::chrono::day(1));
    const int year = static_cast<int>(date->year());
    FUZZ_CHECK(year >= kEarliestLocalYear && year <= kLatestLocalYear);
    FUZZ_CHECK(MonthFileName(*date) == name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckNames(text.substr(0, text.find('\n')));

  const auto rows = ParseCsv(text);
  if (!rows) return 0;
  std::size_t lines = 0;
  ForEachCsvRow(text, kCsvHeader, [&](std::string_view) { ++lines; });
  FUZZ_CHECK(rows->Readings.size() + rows->Skipped == lines);

  std::string again = std::string(kCsvHeader) + "\n";
  for (const TReading& reading : rows->Readings) {
    FUZZ_CHECK(reading.Celsius >= 0 && reading.Celsius <= 255);
    FUZZ_CHECK(reading.Time >= TTime(kEarliestTime.time_since_epoch()) &&
               reading.Time < TTime(kLatestTime.time_since_epoch()));
    FUZZ_CHECK(!reading.Steady);
    again += CsvRow(reading);
  }
  const auto reread = ParseCsv(again);
  FUZZ_CHECK(reread && reread->Skipped == 0 && reread->Readings == rows->Readings);
  return 0;
}
