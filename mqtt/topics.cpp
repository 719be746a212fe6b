#include "mqtt/topics.h"

#include <cstdint>
#include <cstdio>

#include "mqtt/texts.h"

namespace btthermo::mqtt {
namespace {

constexpr std::size_t kMaxDeviceIdLength = 64;
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at text[at], moving at past it; kInvalid
// (moving by one byte) for a byte that does not begin a valid sequence:
// stray continuation bytes, overlong forms, surrogates, values past
// U+10FFFF, a sequence cut short.
char32_t NextCharacter(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) {
    ++at;
    return first;
  }
  int length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2, value = first & 0x1F, least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, value = first & 0x0F, least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, value = first & 0x07, least = 0x10000;
  } else {
    ++at;
    return kInvalid;
  }
  if (at + length > text.size()) {
    ++at;
    return kInvalid;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return kInvalid;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++at;
    return kInvalid;
  }
  at += length;
  return value;
}

// The Latin spelling of a Cyrillic letter (Russian and the common
// Ukrainian and Belarusian ones), lower case; nullptr for anything else.
const char* Transliterated(char32_t c) {
  static constexpr const char* kRussian[32] = {
      "a", "b", "v", "g", "d", "e",  "zh", "z",  "i",  "y",    "k", "l", "m", "n", "o",  "p",
      "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "",  "y", "",  "e", "yu", "ya"};
  if (c >= 0x0410 && c <= 0x042F) return kRussian[c - 0x0410];  // А..Я
  if (c >= 0x0430 && c <= 0x044F) return kRussian[c - 0x0430];  // а..я
  switch (c) {
    case 0x0401:
    case 0x0451:
      return "e";  // Ё ё
    case 0x0404:
    case 0x0454:
      return "ye";  // Є є
    case 0x0406:
    case 0x0456:
      return "i";  // І і
    case 0x0407:
    case 0x0457:
      return "yi";  // Ї ї
    case 0x040E:
    case 0x045E:
      return "u";  // Ў ў
    case 0x0490:
    case 0x0491:
      return "g";  // Ґ ґ
    default:
      return nullptr;
  }
}

}  // namespace

std::string IdPart(std::string_view text) {
  std::string out;
  bool gap = false;  // a run of other characters since the last letter
  const auto add = [&](std::string_view letters) {
    if (gap && !out.empty()) out += '_';
    gap = false;
    out += letters;
  };
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = NextCharacter(text, at);
    if (c >= 'A' && c <= 'Z') {
      const char lower = static_cast<char>(c - 'A' + 'a');
      add(std::string_view(&lower, 1));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      const char same = static_cast<char>(c);
      add(std::string_view(&same, 1));
    } else if (const char* latin = Transliterated(c)) {
      if (*latin != '\0') add(latin);  // the hard and soft signs have none
    } else {
      gap = true;
    }
  }
  return out;
}

std::string DeviceId(std::string_view computerName, std::string_view port) {
  std::string id = "btthermo";
  std::string computer = IdPart(computerName);
  const std::string portPart = IdPart(port);
  // The port part is kept whole; the computer's name gives way.
  const long room = static_cast<long>(kMaxDeviceIdLength) - static_cast<long>(id.size()) - 1 -
                    (portPart.empty() ? 0 : static_cast<long>(portPart.size()) + 1);
  if (room <= 0) {
    computer.clear();
  } else if (computer.size() > static_cast<std::size_t>(room)) {
    computer.resize(static_cast<std::size_t>(room));
  }
  while (!computer.empty() && computer.back() == '_') computer.pop_back();
  if (!computer.empty()) id += '_' + computer;
  if (!portPart.empty()) id += '_' + portPart;
  if (id.size() > kMaxDeviceIdLength) id.resize(kMaxDeviceIdLength);
  while (id.back() == '_') id.pop_back();
  return id;
}

std::string StateTopic(std::string_view deviceId) {
  return "btthermo/" + std::string(deviceId) + "/temperature";
}

std::string AvailabilityTopic(std::string_view deviceId) {
  return "btthermo/" + std::string(deviceId) + "/status";
}

std::string DiscoveryTopic(std::string_view prefix, std::string_view deviceId) {
  return std::string(prefix) + "/sensor/" + std::string(deviceId) + "/config";
}

std::string HomeAssistantStatusTopic(std::string_view prefix) {
  return std::string(prefix) + "/status";
}

bool TopicMatches(std::string_view filter, std::string_view topic) {
  if (filter.empty() || topic.empty()) return false;
  if (topic.front() == '$' && (filter.front() == '+' || filter.front() == '#')) return false;
  for (;;) {
    const std::size_t filterEnd = filter.find('/');
    const std::string_view level = filter.substr(0, filterEnd);
    if (level == "#") return filterEnd == std::string_view::npos;
    if (level != "+" && level.find_first_of("+#") != std::string_view::npos) return false;
    const std::size_t topicEnd = topic.find('/');
    if (level != "+" && level != topic.substr(0, topicEnd)) return false;
    if (filterEnd == std::string_view::npos) return topicEnd == std::string_view::npos;
    filter.remove_prefix(filterEnd + 1);
    if (topicEnd == std::string_view::npos) {
      // "a/#" matches "a" too; anything else needs another level.
      return filter == "#";
    }
    topic.remove_prefix(topicEnd + 1);
  }
}

bool UsablePrefix(std::string_view prefix) {
  bool usable = !prefix.empty() && prefix.front() != '/' && prefix.back() != '/' &&
                prefix.find("//") == std::string_view::npos &&
                prefix.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
  // A topic is UTF-8 without control characters.
  for (std::size_t at = 0; usable && at < prefix.size();) {
    const char32_t c = NextCharacter(prefix, at);
    usable = c != kInvalid && c >= 0x20 && !(c >= 0x7F && c <= 0x9F);
  }
  return usable;
}

std::string DiscoveryPrefix(std::string_view prefix) {
  return UsablePrefix(prefix) ? std::string(prefix) : std::string(kDefaultDiscoveryPrefix);
}

std::string DefaultSensorName(std::string_view port, std::string_view computerName) {
  std::string name = kSensorNameBegin;
  if (!port.empty()) name += std::string(port) + " ";
  return name + kSensorNameOpen + std::string(computerName) + kSensorNameEnd;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = at;
    const char32_t c = NextCharacter(text, at);
    switch (c) {
      case kInvalid:
        out += "\xEF\xBF\xBD";
        break;  // U+FFFD
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out.append(text.substr(begin, at - begin));
        }
    }
  }
  out += '"';
  return out;
}

const char* SoftwareVersion() { return BTTHERMO_VERSION; }

namespace {

// The device and the origin, last in every document: ,"device":{…},"origin":{…}.
std::string DeviceAndOrigin(std::string_view deviceId, std::string_view sensorName) {
  const std::string version = JsonString(SoftwareVersion());
  return ",\"device\":{\"identifiers\":[" + JsonString(deviceId) +
         "],\"name\":" + JsonString(sensorName) +
         ",\"model\":\"btthermo\",\"sw_version\":" + version + "}" +
         ",\"origin\":{\"name\":\"btthermo\",\"sw_version\":" + version + "}";
}

// The temperature sensor's fields before its availability.
std::string TemperatureFields(std::string_view deviceId) {
  std::string json;
  // The entity has no name of its own: it is its device, named below.
  json += "\"name\":null";
  json += ",\"unique_id\":" + JsonString(deviceId);
  json += ",\"device_class\":\"temperature\"";
  json += ",\"state_class\":\"measurement\"";
  json +=
      ",\"unit_of_measurement\":\"\xC2\xB0"
      "C\"";
  json += ",\"state_topic\":" + JsonString(StateTopic(deviceId));
  return json;
}

// ,"availability":[bridge, sensor],"availability_mode":"all"
std::string BridgeAvailability(std::string_view bridgeId, std::string_view deviceId) {
  return ",\"availability\":[{\"topic\":" + JsonString(AvailabilityTopic(bridgeId)) +
         "},{\"topic\":" + JsonString(AvailabilityTopic(deviceId)) +
         "}],\"availability_mode\":\"all\"";
}

}  // namespace

std::string DiscoveryDocument(std::string_view deviceId, std::string_view sensorName) {
  std::string json = "{";
  json += TemperatureFields(deviceId);
  json += ",\"availability_topic\":" + JsonString(AvailabilityTopic(deviceId));
  json += ",\"expire_after\":" + std::to_string(kExpireAfterSeconds);
  json += DeviceAndOrigin(deviceId, sensorName);
  json += "}";
  return json;
}

std::string ProblemTopic(std::string_view deviceId) {
  return "btthermo/" + std::string(deviceId) + "/problem";
}

std::string AlarmAttributesTopic(std::string_view deviceId) {
  return "btthermo/" + std::string(deviceId) + "/alarm";
}

std::string ProblemDiscoveryTopic(std::string_view prefix, std::string_view deviceId) {
  return std::string(prefix) + "/binary_sensor/" + std::string(deviceId) + "/config";
}

std::string AlarmAttributes(std::string_view kind) { return "{\"kind\":" + JsonString(kind) + "}"; }

std::string BridgeDiscoveryDocument(std::string_view bridgeId, std::string_view deviceId,
                                    std::string_view sensorName) {
  std::string json = "{";
  json += TemperatureFields(deviceId);
  json += BridgeAvailability(bridgeId, deviceId);
  json += ",\"expire_after\":" + std::to_string(kExpireAfterSeconds);
  json += DeviceAndOrigin(deviceId, sensorName);
  json += "}";
  return json;
}

std::string ProblemDiscoveryDocument(std::string_view bridgeId, std::string_view deviceId,
                                     std::string_view sensorName) {
  std::string json = "{";
  json += "\"unique_id\":" + JsonString(std::string(deviceId) + "_problem");
  json += ",\"device_class\":\"problem\"";
  json += ",\"state_topic\":" + JsonString(ProblemTopic(deviceId));
  json += ",\"payload_on\":" + JsonString(kProblemOn);
  json += ",\"payload_off\":" + JsonString(kProblemOff);
  json += ",\"json_attributes_topic\":" + JsonString(AlarmAttributesTopic(deviceId));
  json += BridgeAvailability(bridgeId, deviceId);
  json += DeviceAndOrigin(deviceId, sensorName);
  json += "}";
  return json;
}

}  // namespace btthermo::mqtt
