/*
 * Turns the text of the bridge's configuration into a TBridgeConfig, or into a list of errors that
 * name file and line. TReader goes through the text once, line by line, collecting errors instead
 * of stopping at the first, then checks what needs every section at hand. LoadBridgeConfig reads
 * the file, hands it to ParseBridgeConfig and, only if that gave a configuration, looks for the
 * broker's password outside the file. A result carries a configuration only when its error list is
 * empty. DescribeConfig prints a loaded configuration and where its password came from, but not
 * the password.
 */
#include "bridge_config.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "history/folders.h"
#include "mqtt/topics.h"
#include "settings/ranges.h"
#include "settings/settings.h"
#include "texts.h"

namespace btthermo::bridge {

namespace {

std::string_view Trimmed(std::string_view text) {
  // The cast matters: isspace is undefined for a negative char, which a UTF-8 byte can be. The
  // result is a view into the caller's text and must not outlive it.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// A value taken without blanks around it, also those an escape gives, as
// the window's settings take their words.
std::string Word(std::string_view value) {
  // Copied into a string within the same expression, since the view Trimmed gives owns nothing.
  return std::string(Trimmed(settings::UnescapedValue(Trimmed(value))));
}

bool IsWholeNumber(std::string_view text) {
  text = Trimmed(text);
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // At most nine digits, so that 999999999 still fits an int. One sign is taken off before this,
  // so "-5" passes while "-" and "+-5" do not.
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One file's reading: the line being read and the errors met.
class TReader {
 public:
  // Keeps only a reference to `file`, so that string must outlive the reader. The host's name
  // gives the default bridge id, which an id= line replaces.
  TReader(const std::string& file, const std::string& hostName) : file_(file) {
    config_.File = file;
    config_.Mqtt.Id = mqtt::IdPart(hostName);
    if (config_.Mqtt.Id.empty()) config_.Mqtt.Id = "btthermo";
  }

  TConfigResult Read(std::string_view text) {
    std::size_t start = 0;
    // A last line without a line end is read too: in "a\nb" the second search finds nothing, end
    // becomes 3 and start 4, which ends the loop.
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      // Counted before anything is skipped, so blank lines and remarks keep the numbers in step
      // with the file.
      ++line_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      Line(line);
    }
    Finish();
    TConfigResult result;
    result.Errors = std::move(errors_);
    // All or nothing: one error anywhere withholds the whole configuration.
    if (result.Errors.empty()) result.Config = std::move(config_);
    return result;
  }

 private:
  // kNone and kUnknown differ in what a key does: before the first header each key is an error,
  // while under a refused header keys are passed over, so one bad header does not bring a string
  // of further errors.
  enum class TSection { kNone, kMqtt, kSensor, kUnknown };

  void Error(int line, const std::string& what) {
    errors_.push_back(file_ + ":" + std::to_string(line) + ": " + what);
  }
  // For errors at the line being read. Finish passes a line of its own, as line_ then stands at
  // the end of the file.
  void Error(const std::string& what) { Error(line_, what); }

  void Line(std::string_view line) {
    const std::string_view content = Trimmed(line);
    // A # starts a remark only at the head of a line: "name = Hall # 2" keeps "Hall # 2" as its
    // value.
    if (content.empty() || content.front() == '#') return;
    if (content.front() == '[') return Section(content);
    // The first = divides the line, so a value may hold more of them. The value is cut from the
    // untrimmed line because user= keeps its blanks.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return Error(kConfigBadLine);
    const std::string key(Trimmed(line.substr(0, equals)));
    const std::string_view value = line.substr(equals + 1);
    if (key.empty()) return Error(kConfigBadLine);
    if (section_ == TSection::kNone)
      return Error(std::string(kConfigKeyOutsideSection) + ": " + key);
    if (section_ == TSection::kUnknown) return;  // told at its header
    // emplace leaves an earlier entry alone, so for a repeated key `seen` holds the line of its
    // first use, which the error names. The second value is not taken.
    const auto [seen, fresh] = keysSeen_.emplace(key, line_);
    if (!fresh) {
      return Error(key + ": " + kConfigDuplicateKey + " " + std::to_string(seen->second));
    }
    if (section_ == TSection::kMqtt) return MqttKey(key, value);
    SensorKey(key, value);
  }

  void Section(std::string_view header) {
    // Keys need to be unique only within their section, so each header starts afresh.
    keysSeen_.clear();
    // Also stops a lone "[", for which the size less 2 below would wrap round.
    if (header.back() != ']') {
      section_ = TSection::kUnknown;
      return Error(kConfigBadLine);
    }
    const std::string_view inside = Trimmed(header.substr(1, header.size() - 2));
    std::string key;
    if (inside == "mqtt") {
      section_ = TSection::kMqtt;
      key = "mqtt";
    } else if (inside.substr(0, 6) == "sensor" && inside.size() > 6 &&
               std::isspace(static_cast<unsigned char>(inside[6]))) {
      section_ = TSection::kSensor;
      TSensorConfig sensor;
      // Not empty: `inside` is trimmed already, so a blank after "sensor" means that more text
      // follows it.
      sensor.Id = std::string(Trimmed(inside.substr(6)));
      sensor.Name = sensor.Id;
      sensor.KeepDays = settings::kDefaultKeepDays;
      sensor.Line = line_;
      key = "sensor " + sensor.Id;
      // The id names the sensor's store folder, so it must be one PortFolderName leaves as it is.
      // The sensor is added even when refused, so that its keys are still checked.
      if (history::PortFolderName(sensor.Id) != sensor.Id) Error(kConfigBadSensorName);
      config_.Sensors.push_back(std::move(sensor));
    } else {
      section_ = TSection::kUnknown;
      return Error(std::string(kConfigUnknownSection) + ": [" + std::string(inside) + "]");
    }
    const auto [seen, fresh] = sectionsSeen_.emplace(key, line_);
    if (!fresh) {
      Error("[" + key + "]: " + kConfigDuplicateSection + " " + std::to_string(seen->second));
      // The repeated sensor was added above, before the check, so it is taken out again. The first
      // section of that name stays.
      if (section_ == TSection::kSensor) config_.Sensors.pop_back();
      section_ = TSection::kUnknown;  // its keys are not read
    }
  }

  std::optional<int> Number(const std::string& key, std::string_view value, int lowest,
                            int highest) {
    const std::string text(Trimmed(value));
    if (!IsWholeNumber(text)) {
      Error(key + ": " + kConfigBadNumber + ": «" + text + "»");
      return std::nullopt;
    }
    // The form was checked above, so a failure here is reported as a number out of range.
    const auto number = settings::ParseWholeNumber(text, lowest, highest);
    if (!number) {
      Error(key + ": " + text + " " + kConfigOutOfRange + " " + std::to_string(lowest) + "…" +
            std::to_string(highest));
    }
    return number;
  }

  // A number that may be left empty (none).
  void Optional(const std::string& key, std::string_view value, int lowest, int highest,
                std::optional<int>& field) {
    // An empty value clears the field and is no error. A bad number leaves it empty as well, but
    // Number has then recorded an error.
    if (Trimmed(value).empty()) return field.reset();
    field = Number(key, value, lowest, highest);
  }

  void MqttKey(const std::string& key, std::string_view value) {
    TMqttConfig& mqtt = config_.Mqtt;
    if (key == "host") {
      mqtt.Host = Word(value);
    } else if (key == "port") {
      // A bad number keeps the port set before. That value goes nowhere, as the recorded error
      // withholds the configuration.
      mqtt.Port = Number(key, value, settings::kLowestMqttPort, settings::kHighestMqttPort)
                      .value_or(mqtt.Port);
    } else if (key == "user") {
      mqtt.User = settings::UnescapedValue(value);  // as typed: the broker counts blanks
    } else if (key == "tls") {
      const std::string_view flag = Trimmed(value);
      if (flag != "1" && flag != "0") return Error(key + ": " + kConfigBadFlag);
      mqtt.Tls = flag == "1";
    } else if (key == "prefix") {
      mqtt.Prefix = Word(value);
      if (!mqtt::UsablePrefix(mqtt.Prefix)) Error(kConfigBadPrefix);
    } else if (key == "id") {
      mqtt.Id = Word(value);
      // The id must pass through IdPart unchanged, since SensorDeviceId builds the sensors' device
      // ids from it.
      if (mqtt.Id.empty() || mqtt::IdPart(mqtt.Id) != mqtt.Id) Error(kConfigBadBridgeId);
    } else if (key == "password_file") {
      mqtt.PasswordFile = Word(value);
      // Kept because the file is opened only later, in LoadBridgeConfig, whose errors should still
      // point at this line.
      mqtt.PasswordFileLine = line_;
      if (mqtt.PasswordFile.empty() || mqtt.PasswordFile.front() != '/') {
        Error(kConfigPasswordFileRelative);
      }
    } else if (key == "password") {
      // Refused whatever its value, and the value is not repeated in the error.
      Error(kConfigPasswordInFile);
    } else {
      Error(std::string(kConfigUnknownKey) + ": " + key);
    }
  }

  void SensorKey(const std::string& key, std::string_view value) {
    // back() is the sensor of the current section: kSensor is set only where a sensor is added,
    // and a repeated one that is removed turns the section to kUnknown.
    TSensorConfig& sensor = config_.Sensors.back();
    if (key == "port") {
      sensor.Port = Word(value);
      // Noted before the value is checked, so that Finish does not call a port missing when its
      // line was there but wrong.
      portLine_[sensor.Id] = line_;
      const bool path = !sensor.Port.empty() && sensor.Port.front() == '/';
      // IsWholeNumber allows a sign, so "COM-3" and "COM+3" have to be turned away here.
      const bool com = sensor.Port.size() > 3 && sensor.Port.substr(0, 3) == "COM" &&
                       IsWholeNumber(sensor.Port.substr(3)) && sensor.Port[3] != '-' &&
                       sensor.Port[3] != '+';
      if (!path && !com) Error(kConfigBadPort);
    } else if (key == "bluetooth") {
      portLine_[sensor.Id] = line_;
      const auto address = ParseBluetoothAddress(Trimmed(value));
      if (!address)
        return Error(std::string(kConfigBadAddress) + ": «" + std::string(Trimmed(value)) + "»");
      sensor.Bluetooth = *address;
    } else if (key == "name") {
      sensor.Name = std::string(Trimmed(settings::UnescapedValue(value)));
      if (sensor.Name.empty()) Error(key + ": " + kConfigEmptyValue);
    } else if (key == "upper_limit") {
      Optional(key, value, settings::kLowestDegrees, settings::kHighestDegrees, sensor.UpperLimit);
    } else if (key == "lower_limit") {
      Optional(key, value, settings::kLowestDegrees, settings::kHighestDegrees, sensor.LowerLimit);
    } else if (key == "silence_minutes") {
      Optional(key, value, settings::kFewestMinutes, settings::kMostMinutes, sensor.SilenceMinutes);
    } else if (key == "reminder_minutes") {
      Optional(key, value, settings::kFewestMinutes, settings::kMostMinutes,
               sensor.ReminderMinutes);
    } else if (key == "keep_days") {
      sensor.KeepDays = Number(key, value, settings::kFewestKeepDays, settings::kMostKeepDays)
                            .value_or(sensor.KeepDays);
    } else {
      Error(std::string(kConfigUnknownKey) + ": " + key);
    }
  }

  // What only the whole file tells: each sensor's port, unique, and its
  // limits in order.
  void Finish() {
    // Points into config_.Sensors, which no longer grows or shrinks at this stage.
    std::map<std::string, const TSensorConfig*> ports;
    for (const TSensorConfig& sensor : config_.Sensors) {
      if (sensor.Port.empty() && sensor.Bluetooth.empty()) {
        if (!portLine_.count(sensor.Id)) Error(sensor.Line, kConfigNoPort);
        continue;
      }
      if (!sensor.Port.empty() && !sensor.Bluetooth.empty()) {
        Error(sensor.Line, kConfigPortAndBluetooth);
        continue;
      }
      const std::string& port = sensor.Port.empty() ? sensor.Bluetooth : sensor.Port;
      // Addresses are compared in the upper case ParseBluetoothAddress gives them, so the same one
      // typed in small letters counts as a repeat. The error stands at the later sensor's line and
      // names the earlier one.
      const auto [other, fresh] = ports.emplace(port, &sensor);
      if (!fresh) {
        Error(portLine_[sensor.Id],
              port + ": " + kConfigSamePort + " [sensor " + other->second->Id + "]");
      }
    }
    // A loop of its own, since the one above skips sensors with a port error and their limits
    // should be checked too. Equal limits are refused: the upper must be above the lower.
    for (const TSensorConfig& sensor : config_.Sensors) {
      if (sensor.UpperLimit && sensor.LowerLimit && *sensor.UpperLimit <= *sensor.LowerLimit) {
        Error(sensor.Line, kConfigLimitsOrder);
      }
    }
  }

  const std::string& file_;
  int line_ = 0;
  TSection section_ = TSection::kNone;
  TBridgeConfig config_;
  std::vector<std::string> errors_;
  std::map<std::string, int> sectionsSeen_;
  std::map<std::string, int> keysSeen_;
  std::map<std::string, int> portLine_;  // each sensor's port= or bluetooth= line
};

// Empty only when the file cannot be opened or read; an empty file gives an empty string.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string WithoutLineEnd(std::string text) {
  // Takes off one line end at most: "pw\r\n" becomes "pw", but "pw\n\n" keeps a line feed. Blanks
  // stay, as they may belong to the password.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

// Decides in TBridge::Reconfigure whether a running sensor is left alone. Line is not compared, so
// moving a section within the file restarts nothing. A new setting that a session uses must be
// added here, or changing it would have no effect until a restart.
bool TSensorConfig::SameRun(const TSensorConfig& other) const {
  return Id == other.Id && Port == other.Port && Bluetooth == other.Bluetooth &&
         Name == other.Name && UpperLimit == other.UpperLimit && LowerLimit == other.LowerLimit &&
         SilenceMinutes == other.SilenceMinutes && ReminderMinutes == other.ReminderMinutes &&
         KeepDays == other.KeepDays;
}

std::string SensorDeviceId(const TMqttConfig& mqtt, const TSensorConfig& sensor) {
  // For bridge "hall" and sensor "attic", IdPart is given "hall_attic". The publishing and
  // DescribeConfig both call this, so the id printed is the id published.
  return mqtt::IdPart(mqtt.Id + "_" + sensor.Id);
}

// The pointer is good only while Sensors is unchanged. Reconfigure takes nullptr to mean that the
// sensor was added or removed.
const TSensorConfig* TBridgeConfig::Sensor(std::string_view id) const {
  for (const TSensorConfig& sensor : Sensors) {
    if (sensor.Id == id) return &sensor;
  }
  return nullptr;
}

std::optional<std::string> ParseBluetoothAddress(std::string_view text) {
  // Six pairs of digits and five colons make 17 characters; the colons fall at 2, 5, 8, 11 and 14,
  // where i % 3 is 2.
  if (text.size() != 17) return std::nullopt;
  std::string address;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    address += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return address;
}

TConfigResult ParseBridgeConfig(std::string_view text, const std::string& file,
                                const std::string& hostName) {
  return TReader(file, hostName).Read(text);
}

TConfigResult LoadBridgeConfig(const std::string& file, const std::string& hostName,
                               const std::string& credentialsDirectory) {
  const auto text = ReadWhole(file);
  if (!text) {
    return {std::nullopt, {file + ": " + kConfigUnreadable + ": " + std::strerror(errno)}};
  }
  TConfigResult result = ParseBridgeConfig(*text, file, hostName);
  if (!result.Config) return result;
  TMqttConfig& mqtt = result.Config->Mqtt;
  if (!credentialsDirectory.empty()) {
    const std::string credential = credentialsDirectory + "/" + kPasswordCredential;
    // A credential that can be read wins, and password_file is then not even looked at. One that
    // cannot be read is no error: the search goes on below.
    if (auto password = ReadWhole(credential)) {
      mqtt.Password = WithoutLineEnd(std::move(*password));
      mqtt.PasswordSource = credential;
      return result;
    }
  }
  // No password from either place is allowed; Password then stays as it was.
  if (mqtt.PasswordFile.empty()) return result;
  const std::string where = file + ":" + std::to_string(mqtt.PasswordFileLine) + ": ";
  // The mode is checked before the content is read: 0600 passes, while 0640 has the group's read
  // bit set and is refused.
  struct stat st {};
  if (stat(mqtt.PasswordFile.c_str(), &st) != 0) {
    result.Errors.push_back(where + kConfigPasswordFileUnreadable + ": " + mqtt.PasswordFile +
                            ": " + std::strerror(errno));
  } else if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    // Masked with 07777 the mode has four octal digits at most, so it fits with its closing zero.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    result.Errors.push_back(where + mqtt.PasswordFile + " (" + mode +
                            "): " + kConfigPasswordFileOpen);
  } else if (auto password = ReadWhole(mqtt.PasswordFile)) {
    mqtt.Password = WithoutLineEnd(std::move(*password));
    mqtt.PasswordSource = mqtt.PasswordFile;
  } else {
    result.Errors.push_back(where + kConfigPasswordFileUnreadable + ": " + mqtt.PasswordFile +
                            ": " + std::strerror(errno));
  }
  // Keeps the rule that errors and a configuration do not come together. `mqtt` refers into the
  // configuration and must not be used after this.
  if (!result.Errors.empty()) result.Config.reset();
  return result;
}

namespace {

std::string LimitText(const std::optional<int>& value) {
  // A dash stands for a limit not set, which keeps it apart from a limit of 0.
  return value ? std::to_string(*value) : std::string("-");
}

}  // namespace

std::string DescribeConfig(const TBridgeConfig& config, const std::string& stateDir) {
  std::ostringstream out;
  const TMqttConfig& mqtt = config.Mqtt;
  out << kCheckBridge << " " << mqtt.Id << ": ";
  // An empty host means no publishing at all, the same test MqttPublishing makes.
  if (mqtt.Host.empty()) {
    out << kCheckNoMqtt;
  } else {
    out << "MQTT " << (mqtt.Tls ? "mqtts://" : "mqtt://")
        << (mqtt.User.empty() ? "" : mqtt.User + "@") << mqtt.Host << ":" << mqtt.Port
        << ", prefix " << mqtt.Prefix << ", ";
    // Set by LoadBridgeConfig alone, so a configuration straight from ParseBridgeConfig is
    // described as having no password. A source other than password_file can only be the
    // credential.
    if (mqtt.PasswordSource.empty()) {
      out << kCheckNoPassword;
    } else if (mqtt.PasswordFile.empty() || mqtt.PasswordSource != mqtt.PasswordFile) {
      out << kCheckPasswordCredential;
    } else {
      out << kCheckPasswordFile << " " << mqtt.PasswordSource;
    }
  }
  out << "\n";
  if (config.Sensors.empty()) out << kCheckNoSensors << "\n";
  for (const TSensorConfig& sensor : config.Sensors) {
    out << kCheckSensor << " " << sensor.Id << ": "
        << (sensor.Port.empty() ? "bluetooth " + sensor.Bluetooth : sensor.Port) << ", «"
        << sensor.Name << "», upper_limit " << LimitText(sensor.UpperLimit) << ", lower_limit "
        << LimitText(sensor.LowerLimit) << ", silence_minutes " << LimitText(sensor.SilenceMinutes)
        << ", reminder_minutes " << LimitText(sensor.ReminderMinutes) << ", keep_days "
        << sensor.KeepDays << ", " << kCheckStore << " " << stateDir << "/" << sensor.Id << "/";
    if (!mqtt.Host.empty() && !sensor.Port.empty()) {
      out << ", MQTT " << SensorDeviceId(mqtt, sensor);
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace btthermo::bridge
