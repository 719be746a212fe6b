#include "settings.h"

#include <cctype>
#include <ostream>
#include <string_view>

#include "texts.h"

namespace btthermo::settings {

namespace {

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

void KeepTrimmed(TSettings& settings) {
  for (std::string* text : {&settings.Port, &settings.MqttHost, &settings.MqttSensorName,
                            &settings.MqttPrefix, &settings.MqttDeviceId}) {
    *text = std::string(Trimmed(*text));
  }
}

void KeepValid(TSettings& settings) {
  KeepTrimmed(settings);
  const auto inRange = [](std::optional<int>& value, int lowest, int highest) {
    if (value && (*value < lowest || *value > highest)) value.reset();
  };
  inRange(settings.UpperLimit, kLowestDegrees, kHighestDegrees);
  inRange(settings.LowerLimit, kLowestDegrees, kHighestDegrees);
  inRange(settings.SilenceMinutes, kFewestMinutes, kMostMinutes);
  if (settings.KeepDays < kFewestKeepDays || settings.KeepDays > kMostKeepDays) {
    settings.KeepDays = kDefaultKeepDays;
  }
  if (settings.UpperLimit && settings.LowerLimit &&
      *settings.UpperLimit <= *settings.LowerLimit) {
    settings.UpperLimit.reset();
    settings.LowerLimit.reset();
  }
  if (settings.MqttPort < kLowestMqttPort || settings.MqttPort > kHighestMqttPort) {
    settings.MqttPort = kDefaultMqttPort;
  }
  if (!mqtt::UsablePrefix(settings.MqttPrefix)) settings.MqttPrefix = kDefaultMqttPrefix;
}

std::string SensorName(const TSettings& settings, const std::string& computerName) {
  return settings.MqttSensorName.empty() ? mqtt::DefaultSensorName(settings.Port, computerName)
                                         : settings.MqttSensorName;
}

std::ostream& operator<<(std::ostream& out, const TSettings& s) {
  const auto number = [](const std::optional<int>& value) {
    return value ? std::to_string(*value) : std::string("none");
  };
  return out << "{Port=\"" << s.Port << "\" UpperLimit=" << number(s.UpperLimit)
             << " LowerLimit=" << number(s.LowerLimit)
             << " SilenceMinutes=" << number(s.SilenceMinutes) << " KeepDays=" << s.KeepDays
             << " TrayIcon=" << s.TrayIcon << " MinimizeToTray=" << s.MinimizeToTray
             << " Autostart=" << s.Autostart << " StartMinimized=" << s.StartMinimized
             << " MqttEnabled=" << s.MqttEnabled << " MqttHost=\"" << s.MqttHost
             << "\" MqttPort=" << s.MqttPort << " MqttUser=\"" << s.MqttUser
             << "\" MqttPassword=" << (s.MqttPassword.empty() ? "none" : "(hidden)")
             << " MqttSensorName=\"" << s.MqttSensorName << "\" MqttPrefix=\"" << s.MqttPrefix
             << "\" MqttTls=" << s.MqttTls << " MqttDeviceId=\"" << s.MqttDeviceId << "\"}";
}

TSettings ParseSettings(const std::string& text, bool* passwordInKeyring) {
  if (passwordInKeyring != nullptr) *passwordInKeyring = false;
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

    const auto number = [&value](std::optional<int>& field, int lowest, int highest) {
      field = ParseWholeNumber(value, lowest, highest);
    };
    const auto flag = [&value](bool& field) {
      field = ParseFlag(value).value_or(false);
    };
    if (key == "port") {
      // As written: a port name holds no line end (FormatSettings drops them).
      std::string port;
      for (const char c : value) {
        if (c != '\r') port += c;
      }
      settings.Port = std::string(Trimmed(port));
    } else if (key == "upper_limit") {
      number(settings.UpperLimit, kLowestDegrees, kHighestDegrees);
    } else if (key == "lower_limit") {
      number(settings.LowerLimit, kLowestDegrees, kHighestDegrees);
    } else if (key == "silence_minutes") {
      number(settings.SilenceMinutes, kFewestMinutes, kMostMinutes);
    } else if (key == "keep_days") {
      settings.KeepDays =
          ParseWholeNumber(value, kFewestKeepDays, kMostKeepDays).value_or(kDefaultKeepDays);
    } else if (key == "tray_icon") {
      flag(settings.TrayIcon);
    } else if (key == "minimize_to_tray") {
      flag(settings.MinimizeToTray);
    } else if (key == "autostart") {
      flag(settings.Autostart);
    } else if (key == "start_minimized") {
      flag(settings.StartMinimized);
    } else if (key == "mqtt_enabled") {
      flag(settings.MqttEnabled);
    } else if (key == "mqtt_host") {
      settings.MqttHost = UnescapedWord(value);
    } else if (key == "mqtt_port") {
      settings.MqttPort = ParseWholeNumber(value, kLowestMqttPort, kHighestMqttPort)
                              .value_or(kDefaultMqttPort);
    } else if (key == "mqtt_user") {
      settings.MqttUser = Unescaped(value);
    } else if (key == "mqtt_password") {
      settings.MqttPassword = Unescaped(value);
    } else if (key == "mqtt_password_keyring") {
      if (passwordInKeyring != nullptr) *passwordInKeyring = ParseFlag(value).value_or(false);
    } else if (key == "mqtt_sensor_name") {
      settings.MqttSensorName = Unescaped(value);
    } else if (key == "mqtt_prefix") {
      settings.MqttPrefix = UnescapedWord(value);
    } else if (key == "mqtt_tls") {
      flag(settings.MqttTls);
    } else if (key == "mqtt_device_id") {
      settings.MqttDeviceId = UnescapedWord(value);
    }
  }
  KeepValid(settings);
  return settings;
}

std::string FormatSettings(const TSettings& settings, bool passwordInKeyring) {
  // A port name never holds a line end; a typed one that did would break
  // the file, so line ends are dropped.
  std::string port;
  for (const char c : settings.Port) {
    if (c != '\n' && c != '\r') port += c;
  }
  const auto flag = [](bool on) { return on ? "1" : "0"; };
  return "# btthermo settings\n"
         "port=" + port + "\n"
         "upper_limit=" + NumberText(settings.UpperLimit) + "\n"
         "lower_limit=" + NumberText(settings.LowerLimit) + "\n"
         "silence_minutes=" + NumberText(settings.SilenceMinutes) + "\n"
         "keep_days=" + std::to_string(settings.KeepDays) + "\n"
         "tray_icon=" + flag(settings.TrayIcon) + "\n"
         "minimize_to_tray=" + flag(settings.MinimizeToTray) + "\n"
         "autostart=" + flag(settings.Autostart) + "\n"
         "start_minimized=" + flag(settings.StartMinimized) + "\n"
         "mqtt_enabled=" + flag(settings.MqttEnabled) + "\n"
         "mqtt_host=" + Escaped(settings.MqttHost) + "\n"
         "mqtt_port=" + std::to_string(settings.MqttPort) + "\n"
         "mqtt_user=" + Escaped(settings.MqttUser) + "\n" +
         (passwordInKeyring ? std::string("mqtt_password_keyring=1\n")
          : settings.MqttPassword.empty()
              ? std::string()
              : "mqtt_password=" + Escaped(settings.MqttPassword) + "\n") +
         "mqtt_sensor_name=" + Escaped(settings.MqttSensorName) + "\n"
         "mqtt_prefix=" + Escaped(settings.MqttPrefix) + "\n"
         "mqtt_tls=" + flag(settings.MqttTls) + "\n"
         "mqtt_device_id=" + Escaped(settings.MqttDeviceId) + "\n";
}

history::TMessage SaveErrorMessage(const std::string& systemError) {
  return {kSaveErrorTitle, systemError};
}

}  // namespace btthermo::settings
