// The settings file's reader.  Whatever the file holds, the settings read
// are ones the program keeps (every number in its range, the limits in
// order, a usable MQTT prefix: KeepValid changes nothing), and written back
// they read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "settings/settings.h"

using namespace btthermo::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool inKeyring = false;
  const TSettings settings = ParseSettings(text, &inKeyring);

  TSettings valid = settings;
  KeepValid(valid);
  FUZZ_CHECK(valid == settings);
  const auto within = [](const std::optional<int>& value, int lowest, int highest) {
    return !value || (*value >= lowest && *value <= highest);
  };
  FUZZ_CHECK(within(settings.UpperLimit, kLowestDegrees, kHighestDegrees));
  FUZZ_CHECK(within(settings.LowerLimit, kLowestDegrees, kHighestDegrees));
  FUZZ_CHECK(within(settings.SilenceMinutes, kFewestMinutes, kMostMinutes));
  FUZZ_CHECK(settings.KeepDays >= kFewestKeepDays && settings.KeepDays <= kMostKeepDays);
  FUZZ_CHECK(settings.MqttPort >= kLowestMqttPort && settings.MqttPort <= kHighestMqttPort);
  FUZZ_CHECK(!settings.UpperLimit || !settings.LowerLimit ||
             *settings.UpperLimit > *settings.LowerLimit);

  bool againInKeyring = false;
  const TSettings again = ParseSettings(FormatSettings(settings, inKeyring), &againInKeyring);
  TSettings expected = settings;
  if (inKeyring) expected.MqttPassword.clear();  // the keyring holds it, not the file
  FUZZ_CHECK(again == expected);
  FUZZ_CHECK(againInKeyring == inKeyring);
  return 0;
}
