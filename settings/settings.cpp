#include "settings.h"

#include <cctype>
#include <ostream>
#include <string_view>

#include "setting_fields.h"
#include "texts.h"

namespace btthermo::settings {

namespace {

// The file's line saying the MQTT password is in the Secret Service.
constexpr std::string_view kPasswordInKeyringKey = "mqtt_password_keyring";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<bool> ParseFlag(std::string_view text) {
  text = Trimmed(text);
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

std::string NumberText(const std::optional<int>& value) {
  return value ? std::to_string(*value) : std::string();
}

// A text value on one line of the file: '\', line feed and carriage
// return escaped with a backslash.
std::string Escaped(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

std::string Unescaped(std::string_view line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      text += line[i];
      continue;
    }
    const char next = line[++i];
    text += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return text;
}

// A text that is taken without blanks around it (a host, a prefix, an id):
// blanks an escape gave it are dropped too, as those a line holds are, so
// that what is read is what writing it back gives.
std::string UnescapedWord(std::string_view value) {
  return std::string(Trimmed(Unescaped(Trimmed(value))));
}

}  // namespace

std::string UnescapedValue(std::string_view line) { return Unescaped(line); }

std::optional<int> ParseWholeNumber(const std::string& text, int lowest, int highest) {
  std::string_view digits = Trimmed(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  long long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < lowest || value > highest) return std::nullopt;
  return static_cast<int>(value);
}

namespace {

template <TSettingKind Kind>
constexpr bool kTrimmed = Kind == TSettingKind::kPortName || Kind == TSettingKind::kWord ||
                          Kind == TSettingKind::kTrimmedText;

template <TSettingKind Kind, typename T>
void Trim(T& field) {
  if constexpr (kTrimmed<Kind>) field = std::string(Trimmed(field));
}

// A number out of its range: none, or the setting's default.
template <TSettingKind Kind, typename T>
void KeepInRange(T& field, int lowest, int highest, const T& fallback) {
  if constexpr (Kind == TSettingKind::kOptional) {
    if (field && (*field < lowest || *field > highest)) field.reset();
  } else if constexpr (Kind == TSettingKind::kNumber) {
    if (field < lowest || field > highest) field = fallback;
  }
}

}  // namespace

void KeepTrimmed(TSettings& settings) {
#define BTTHERMO_TRIM(Member, Kind, Key, OldName, Lowest, Highest) \
  Trim<TSettingKind::Kind>(settings.Member);
  BTTHERMO_SETTING_FIELDS(BTTHERMO_TRIM)
#undef BTTHERMO_TRIM
}

void KeepValid(TSettings& settings) {
  KeepTrimmed(settings);
  const TSettings defaults;
#define BTTHERMO_KEEP_IN_RANGE(Member, Kind, Key, OldName, Lowest, Highest) \
  KeepInRange<TSettingKind::Kind>(settings.Member, Lowest, Highest, defaults.Member);
  BTTHERMO_SETTING_FIELDS(BTTHERMO_KEEP_IN_RANGE)
#undef BTTHERMO_KEEP_IN_RANGE
  if (settings.UpperLimit && settings.LowerLimit && *settings.UpperLimit <= *settings.LowerLimit) {
    settings.UpperLimit.reset();
    settings.LowerLimit.reset();
  }
  if (!mqtt::UsablePrefix(settings.MqttPrefix)) settings.MqttPrefix = kDefaultMqttPrefix;
}

std::string SensorName(const TSettings& settings, const std::string& computerName) {
  return settings.MqttSensorName.empty() ? mqtt::DefaultSensorName(settings.Port, computerName)
                                         : settings.MqttSensorName;
}

namespace {

template <TSettingKind Kind, typename T>
void Print(std::ostream& out, const T& field) {
  if constexpr (Kind == TSettingKind::kSecret) {
    out << (field.empty() ? "none" : "(hidden)");
  } else if constexpr (Kind == TSettingKind::kOptional) {
    if (field) {
      out << *field;
    } else {
      out << "none";
    }
  } else if constexpr (Kind == TSettingKind::kFlag || Kind == TSettingKind::kNumber) {
    out << field;
  } else {
    out << '"' << field << '"';
  }
}

// A value as read from its line of the file; malformed: the default (a
// number without one: none).
template <TSettingKind Kind, typename T>
void ParseValue(const std::string& value, T& field, int lowest, int highest, const T& fallback) {
  if constexpr (Kind == TSettingKind::kPortName) {
    // As written: a port name holds no line end (FormatSettings drops them).
    std::string port;
    for (const char c : value) {
      if (c != '\r') port += c;
    }
    field = std::string(Trimmed(port));
  } else if constexpr (Kind == TSettingKind::kWord) {
    field = UnescapedWord(value);
  } else if constexpr (Kind == TSettingKind::kFlag) {
    field = ParseFlag(value).value_or(fallback);
  } else if constexpr (Kind == TSettingKind::kNumber) {
    field = ParseWholeNumber(value, lowest, highest).value_or(fallback);
  } else if constexpr (Kind == TSettingKind::kOptional) {
    field = ParseWholeNumber(value, lowest, highest);
  } else {
    field = Unescaped(value);
  }
}

// The line of one setting; the password's only when it is kept in the file.
template <TSettingKind Kind, typename T>
std::string FormatLine(const char* key, const T& field, bool passwordInKeyring) {
  std::string value;
  if constexpr (Kind == TSettingKind::kPortName) {
    // A port name never holds a line end; a typed one that did would break
    // the file, so line ends are dropped.
    for (const char c : field) {
      if (c != '\n' && c != '\r') value += c;
    }
  } else if constexpr (Kind == TSettingKind::kSecret) {
    if (passwordInKeyring) return std::string(kPasswordInKeyringKey) + "=1\n";
    if (field.empty()) return {};
    value = Escaped(field);
  } else if constexpr (Kind == TSettingKind::kFlag) {
    value.push_back(field ? '1' : '0');
  } else if constexpr (Kind == TSettingKind::kNumber) {
    value = std::to_string(field);
  } else if constexpr (Kind == TSettingKind::kOptional) {
    value = NumberText(field);
  } else {
    value = Escaped(field);
  }
  return std::string(key) + "=" + value + "\n";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TSettings& s) {
  const char* separator = "{";
#define BTTHERMO_PRINT(Member, Kind, Key, OldName, Lowest, Highest) \
  out << separator << #Member "=";                                  \
  Print<TSettingKind::Kind>(out, s.Member);                         \
  separator = " ";
  BTTHERMO_SETTING_FIELDS(BTTHERMO_PRINT)
#undef BTTHERMO_PRINT
  return out << "}";
}

TSettings ParseSettings(const std::string& text, bool* passwordInKeyring) {
  if (passwordInKeyring != nullptr) *passwordInKeyring = false;
  const TSettings defaults;
  TSettings settings;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string value(line.substr(equals + 1));
    if (key.empty() || key.front() == '#') continue;

    if (key == kPasswordInKeyringKey) {
      if (passwordInKeyring != nullptr) *passwordInKeyring = ParseFlag(value).value_or(false);
    }
#define BTTHERMO_PARSE(Member, Kind, Key, OldName, Lowest, Highest)                           \
  else if (key == Key) {                                                                      \
    ParseValue<TSettingKind::Kind>(value, settings.Member, Lowest, Highest, defaults.Member); \
  }
    BTTHERMO_SETTING_FIELDS(BTTHERMO_PARSE)
#undef BTTHERMO_PARSE
  }
  KeepValid(settings);
  return settings;
}

std::string FormatSettings(const TSettings& settings, bool passwordInKeyring) {
  std::string text = "# btthermo settings\n";
#define BTTHERMO_FORMAT(Member, Kind, Key, OldName, Lowest, Highest) \
  text += FormatLine<TSettingKind::Kind>(Key, settings.Member, passwordInKeyring);
  BTTHERMO_SETTING_FIELDS(BTTHERMO_FORMAT)
#undef BTTHERMO_FORMAT
  return text;
}

btthermo::TMessage SaveErrorMessage(const std::string& systemError) {
  return {kSaveErrorTitle, systemError};
}

}  // namespace btthermo::settings
