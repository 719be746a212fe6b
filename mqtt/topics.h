// What the publisher sends and where: the device's id, its topics, and Home
// Assistant's discovery document for the temperature sensor.  Plain
// functions of their arguments.
#pragma once

#include <string>
#include <string_view>

namespace btthermo::mqtt {

// Home Assistant's default discovery prefix.
inline constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";
// The availability payloads (Home Assistant's defaults).
inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";
// Home Assistant counts a reading as stale after this many seconds without
// a new one.  Readings come once a second; ten of them missed in a row mean
// the sensor is gone even if the program could not say so (it stopped or
// lost its broker without the will reaching Home Assistant).
inline constexpr int kExpireAfterSeconds = 10;

// "btthermo_<computer>_<port>", e.g. "btthermo_kitchen_pc_com3": only
// a-z, 0-9 and "_", never empty, at most 64 characters.  Latin letters are
// lower-cased, Cyrillic ones transliterated ("Кухня" → "kukhnya"), every
// run of anything else (other scripts, punctuation, spaces) becomes one "_";
// a part left empty is left out ("btthermo_com3").
std::string DeviceId(std::string_view computerName, std::string_view port);
// The same folding for one part of an id: "Kitchen PC" → "kitchen_pc".
std::string IdPart(std::string_view text);

// "btthermo/<id>/temperature": the reading in whole degrees, not retained.
std::string StateTopic(std::string_view deviceId);
// "btthermo/<id>/status": "online" or "offline", retained; also the will.
std::string AvailabilityTopic(std::string_view deviceId);
// "<prefix>/sensor/<id>/config": the discovery document, retained.
std::string DiscoveryTopic(std::string_view prefix, std::string_view deviceId);
// "<prefix>/status": where Home Assistant says "online" when it starts.
std::string HomeAssistantStatusTopic(std::string_view prefix);

// Whether topic matches the subscription's filter, with MQTT's wildcards:
// "+" for one level, "#" (last) for any number of levels, this one
// included; a filter's wildcard never matches a topic beginning with "$".
// A malformed filter ("a#", "a/#/b", "a+") matches nothing.
bool TopicMatches(std::string_view filter, std::string_view topic);

// Whether a prefix is a usable topic: not empty, no "+" or "#", no empty
// level (no leading, trailing or doubled "/"), valid UTF-8 without control
// characters.
bool UsablePrefix(std::string_view prefix);
// The prefix as given when it is usable, else "homeassistant".
std::string DiscoveryPrefix(std::string_view prefix);

// "Температура COM3 (<computer name>)"; without a port "Температура
// (<computer name>)".
std::string DefaultSensorName(std::string_view port, std::string_view computerName);

// text as a JSON string with its quotes: '"' and '\' escaped, control
// characters as escapes, valid UTF-8 kept as it is, every invalid byte
// sequence replaced by U+FFFD.
std::string JsonString(std::string_view text);

// The retained discovery document of the temperature sensor: name (null:
// the entity is the device and takes its name, so Home Assistant shows the
// sensor's name once), unique_id, device_class, state_class, unit_of_measurement, state_topic,
// availability_topic, expire_after, device (named sensorName) and origin.
std::string DiscoveryDocument(std::string_view deviceId, std::string_view sensorName);

// ---- A bridge: several sensors, each its own device, over one connection ----
// The bridge's own availability ("btthermo/<bridge>/status", its
// connection's will) is AvailabilityTopic(bridgeId); each sensor keeps its
// StateTopic and AvailabilityTopic, and has a problem entity besides.

// The problem entity's states.
inline constexpr const char* kProblemOn = "ON";
inline constexpr const char* kProblemOff = "OFF";

// "btthermo/<id>/problem": kProblemOn while an alarm holds, kProblemOff
// otherwise, retained.
std::string ProblemTopic(std::string_view deviceId);
// "btthermo/<id>/alarm": the alarm's attributes (AlarmAttributes), retained.
std::string AlarmAttributesTopic(std::string_view deviceId);
// "<prefix>/binary_sensor/<id>/config": the problem entity's discovery.
std::string ProblemDiscoveryTopic(std::string_view prefix, std::string_view deviceId);
// {"kind":"upper"}: the kind of the alarm that holds, or that ended last.
std::string AlarmAttributes(std::string_view kind);

// The temperature sensor's document as DiscoveryDocument's, but available
// only while both the bridge and the sensor are: "availability" lists
// btthermo/<bridge>/status and btthermo/<id>/status, with
// "availability_mode" "all".
std::string BridgeDiscoveryDocument(std::string_view bridgeId, std::string_view deviceId,
                                    std::string_view sensorName);
// The problem entity of the same device: a binary_sensor of device_class
// "problem" (unnamed: Home Assistant names it after its class), unique_id
// "<id>_problem", state_topic ProblemTopic, json_attributes_topic
// AlarmAttributesTopic, the same availability as the temperature's.
std::string ProblemDiscoveryDocument(std::string_view bridgeId, std::string_view deviceId,
                                     std::string_view sensorName);

// The program's version, as the discovery document gives it.
const char* SoftwareVersion();

}  // namespace btthermo::mqtt
