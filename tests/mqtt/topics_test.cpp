// The device id, the topics and the discovery document; the document is
// read back by Python's JSON parser.
#include <gtest/gtest.h>

#include <string>

#include "mqtt/mqtt_publisher.h"
#include "mqtt/texts.h"
#include "mqtt/topics.h"
#include "mqtt_fixture.h"

namespace btthermo::mqtt {
namespace {

bool IsIdCharacters(const std::string& id) {
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return !id.empty();
}

struct TIdCase {
  std::string Computer;
  std::string Port;
  std::string Id;
};

TEST(MqttTopics, DeviceIdFoldsNamesIntoLowerCaseLettersDigitsAndUnderscores) {
  const TIdCase cases[] = {
      {"KITCHEN-PC", "COM3", "btthermo_kitchen_pc_com3"},
      {"  My  PC (2)!! ", "COM10", "btthermo_my_pc_2_com10"},
      {"Кухня-ПК", "COM3", "btthermo_kukhnya_pk_com3"},
      {"Объём щит", "COM1", "btthermo_obem_shchit_com1"},
      {"日本語", "COM3", "btthermo_com3"},  // nothing Latin left of the name
      {"PC日本語PC", "COM3", "btthermo_pc_pc_com3"},
      {"", "", "btthermo"},
      {"+#/\\\"'\x01\x7f", "/dev/rfcomm0", "btthermo_dev_rfcomm0"},
      {"a\xff\xfe"
       "b",
       "COM2", "btthermo_a_b_com2"},  // invalid UTF-8 is a gap
      {std::string(100, 'x'), "COM3",
       "btthermo_" + std::string(64 - 9 - 5, 'x') + "_com3"},  // 64 at most
  };
  for (const TIdCase& c : cases) {
    const std::string id = DeviceId(c.Computer, c.Port);
    EXPECT_EQ(id, c.Id) << c.Computer << " / " << c.Port;
    EXPECT_TRUE(IsIdCharacters(id)) << id;
    EXPECT_LE(id.size(), 64u);
  }
}

TEST(MqttTopics, TopicsOfTheDevice) {
  EXPECT_EQ(StateTopic("btthermo_pc_com3"), "btthermo/btthermo_pc_com3/temperature");
  EXPECT_EQ(AvailabilityTopic("btthermo_pc_com3"), "btthermo/btthermo_pc_com3/status");
  EXPECT_EQ(DiscoveryTopic("homeassistant", "btthermo_pc_com3"),
            "homeassistant/sensor/btthermo_pc_com3/config");
  EXPECT_EQ(HomeAssistantStatusTopic("ha/home"), "ha/home/status");
  EXPECT_EQ(DefaultSensorName("COM3", "Кухня"), "Температура COM3 (Кухня)");
}

TEST(MqttTopics, AnUnusablePrefixFallsBackToHomeAssistants) {
  const std::pair<std::string, std::string> cases[] = {
      {"homeassistant", "homeassistant"},
      {"ha/home", "ha/home"},
      {"дом", "дом"},
      {"", "homeassistant"},
      {"ha/+", "homeassistant"},
      {"ha/#", "homeassistant"},
      {"/ha", "homeassistant"},
      {"ha/", "homeassistant"},
      {"ha//home", "homeassistant"},
      {std::string("ha\0x", 4), "homeassistant"},
      {"ha\nhome", "homeassistant"},
      {"ha\xff", "homeassistant"},
  };
  for (const auto& [given, used] : cases) EXPECT_EQ(DiscoveryPrefix(given), used) << given;
}

TEST(MqttTopics, JsonStringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"°C Кухня 🌡", "\"°C Кухня 🌡\""},            // valid UTF-8 kept
      {"a\xffz", "\"a\xEF\xBF\xBDz\""},                              // a stray byte
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // an overlong "/"
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // cut short
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

TEST(MqttTopics, DiscoveryDocumentStaysValidJsonWhateverTheName) {
  static constexpr char kControls[] = "Controls \x01\x02\n\t\x1f\x7f and \0 NUL";
  const std::string names[] = {
      DefaultSensorName("COM3", "Кухня-ПК"), "Quote \" and backslash \\ and slash /",
      "Wildcards + and # in a name",         std::string(kControls, sizeof kControls - 1),
      "Invalid \xff\xfe UTF-8 \xE2\x82",     "",
  };
  for (const std::string& name : names) {
    const std::string id = DeviceId(name, "COM3");
    ASSERT_TRUE(IsIdCharacters(id)) << id;
    const std::string document = DiscoveryDocument(id, name);
    EXPECT_EQ(test::DiscoveryProblems(document, name, id), "") << document;
  }
}

TEST(MqttTopics, ABridgesDocumentsStayValidJsonWhateverTheName) {
  static constexpr char kControls[] = "Controls \x01\x02\n\t\x1f\x7f and \0 NUL";
  const std::string names[] = {
      DefaultSensorName("COM3", "Кухня-ПК"),
      "Quote \" and backslash \\ and slash /",
      std::string(kControls, sizeof kControls - 1),
      "Invalid \xff\xfe UTF-8 \xE2\x82",
      "",
  };
  const std::string bridge = "btthermo_bridge_cellar";
  for (const std::string& name : names) {
    const std::string id = DeviceId(name, "rfcomm0");
    const std::string temperature = BridgeDiscoveryDocument(bridge, id, name);
    EXPECT_EQ(test::BridgeDiscoveryProblems(temperature, name, id, bridge, "temperature"), "")
        << temperature;
    const std::string problem = ProblemDiscoveryDocument(bridge, id, name);
    EXPECT_EQ(test::BridgeDiscoveryProblems(problem, name, id, bridge, "problem"), "") << problem;
    // Each check tells one document from the other.
    EXPECT_NE(test::BridgeDiscoveryProblems(problem, name, id, bridge, "temperature"), "");
    EXPECT_NE(test::BridgeDiscoveryProblems(temperature, name, id, bridge, "problem"), "");
    // The window's check finds the bridge's availability wrong.
    EXPECT_NE(test::DiscoveryProblems(temperature, name, id), "");
  }
  EXPECT_EQ(ProblemTopic("x"), "btthermo/x/problem");
  EXPECT_EQ(AlarmAttributesTopic("x"), "btthermo/x/alarm");
  EXPECT_EQ(ProblemDiscoveryTopic("ha", "x"), "ha/binary_sensor/x/config");
  EXPECT_EQ(AlarmAttributes("upper"), "{\"kind\":\"upper\"}");
  EXPECT_EQ(AlarmAttributes("\""), "{\"kind\":\"\\\"\"}");
}

TEST(MqttTopics, FailureTexts) {
  using TKind = TFailure::TKind;
  using TReason = TFailure::TReason;
  // Every reason a connection can fail for, with the text shown for it.
  const std::pair<TFailure, std::string> cases[] = {
      {TFailure{TKind::kRefused, 5, "not authorised"},
       "MQTT: сервер отказал: неверное имя пользователя или пароль"},
      {TFailure{TKind::kRefused, 4, "bad user name or password"},
       "MQTT: сервер отказал: неверное имя пользователя или пароль"},
      {TFailure{TKind::kRefused, 3, "server unavailable"},
       "MQTT: сервер отказал: сервер недоступен"},
      {TFailure{TKind::kRefused, 2, "client identifier rejected"},
       "MQTT: сервер отказал: недопустимый идентификатор клиента"},
      {TFailure{TKind::kRefused, 1, "unacceptable protocol version"},
       "MQTT: сервер отказал: неподдерживаемая версия протокола"},
      {TFailure{TKind::kRefused, 9, "?"}, "MQTT: сервер отказал: код 9"},
      {TFailure{TKind::kNetwork, 110, "Connection timed out", TReason::kNoAnswer},
       "MQTT: сервер не отвечает"},
      {TFailure{TKind::kNetwork, -2, "broker.example", TReason::kHostNotFound},
       "MQTT: сервер не найден: broker.example"},
      {TFailure{TKind::kNetwork, 111, "Connection refused", TReason::kConnectionRefused},
       "MQTT: сервер отклонил подключение"},
      {TFailure{TKind::kNetwork, 104, "Connection reset by peer", TReason::kConnectionLost},
       "MQTT: соединение разорвано"},
      {TFailure{TKind::kNetwork, 8, "", TReason::kUntrustedCertificate},
       "MQTT: сертификат сервера не заслуживает доверия"},
      {TFailure{TKind::kNetwork, 8, "", TReason::kHostNameMismatch},
       "MQTT: сертификат выдан для другого имени сервера"},
      {TFailure{TKind::kNetwork, 8, "unsupported protocol", TReason::kTls},
       "MQTT: ошибка TLS: unsupported protocol"},
      {TFailure{TKind::kProtocol, 0, "a packet of 268435455 bytes", TReason::kPacketTooLarge},
       "MQTT: слишком большой пакет от сервера"},
      {TFailure{TKind::kProtocol, 0, "CONNACK is not 2 bytes long", TReason::kMalformed},
       "MQTT: сервер нарушил протокол MQTT"},
      {TFailure{TKind::kProtocol, 0, "", TReason::kNoTls},
       "MQTT: TLS в этой версии программы недоступен"},
      {TFailure{TKind::kProtocol, 0, "", TReason::kUnsendable},
       "MQTT: сообщение нельзя передать по MQTT"},
      {TFailure{TKind::kProtocol, 0x80, "", TReason::kSubscriptionRefused},
       "MQTT: сервер отказал в подписке"},
      // Anything else: the system's own words.
      {TFailure{TKind::kNetwork, 113, "No route to host"}, "MQTT: No route to host"},
  };
  for (const auto& [failure, text] : cases) {
    EXPECT_EQ(FailureText(failure), text) << static_cast<int>(failure.Reason);
  }
}

TEST(MqttTopics, TopicsMatchFiltersWithWildcards) {
  struct TCase {
    const char* Filter;
    const char* Topic;
    bool Matches;
  };
  const TCase cases[] = {
      {"homeassistant/status", "homeassistant/status", true},
      {"homeassistant/status", "homeassistant/status/x", false},
      {"homeassistant/status", "homeassistant", false},
      {"homeassistant/status", "elsewhere/not-subscribed", false},
      {"a/+/c", "a/b/c", true},
      {"a/+/c", "a//c", true},
      {"a/+/c", "a/b/d", false},
      {"a/+", "a", false},
      {"+", "a", true},
      {"+", "a/b", false},
      {"a/#", "a", true},
      {"a/#", "a/b/c", true},
      {"a/#", "ab", false},
      {"#", "a/b", true},
      {"#", "$SYS/broker", false},
      {"+/broker", "$SYS/broker", false},
      {"$SYS/#", "$SYS/broker", true},
      {"a#", "a", false},  // malformed filters match nothing
      {"a/#/b", "a/x/b", false},
      {"a+", "a+", false},
      {"", "", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TopicMatches(c.Filter, c.Topic), c.Matches) << c.Filter << " " << c.Topic;
  }
}

TEST(MqttTopics, TheEntityTakesItsDevicesName) {
  const std::string name = DefaultSensorName("COM3", "kitchen-pc");
  const std::string document = DiscoveryDocument("btthermo_kitchen_pc_com3", name);
  // Once, as the device's name; the entity's own is null.
  EXPECT_EQ(document.rfind("{\"name\":null,", 0), 0u) << document;
  EXPECT_EQ(document.find(name), document.rfind(name)) << document;
  EXPECT_NE(document.find("\"device\":{\"identifiers\":[\"btthermo_kitchen_pc_com3\"],\"name\":"
                          "\"Температура COM3 (kitchen-pc)\""),
            std::string::npos)
      << document;
  EXPECT_EQ(test::DiscoveryProblems(document, name, "btthermo_kitchen_pc_com3"), "");
}

}  // namespace
}  // namespace btthermo::mqtt
