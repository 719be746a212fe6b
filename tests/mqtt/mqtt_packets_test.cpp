// The MQTT packets: known byte encodings, round trips through the decoder,
// bytes arriving in pieces, malformed input; then a real Mosquitto broker
// (tests/mqtt/test_broker.sh) spoken to with these packets over a plain
// POSIX socket.
#include "mqtt/mqtt_packets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace btthermo::mqtt {
namespace {

// "30 07 00" -> the bytes.
std::string Bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[4];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", byte);
    out += digits;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// "MQTT" -> "4D 51 54 54", to write the tables' strings readably.
std::string HexOf(const std::string& text) { return Hex(text); }

// A decoded packet encoded again, with the encoder of its type.
std::optional<std::string> Reencode(const TPacket& packet) {
  switch (packet.Type) {
    case TPacketType::kConnect:
      return EncodeConnect(packet.Connect);
    case TPacketType::kConnack:
      return EncodeConnack(packet.SessionPresent, packet.ReturnCode);
    case TPacketType::kPublish:
      return EncodePublish(packet.Message, packet.PacketId, packet.Duplicate);
    case TPacketType::kPuback:
      return EncodePuback(packet.PacketId);
    case TPacketType::kSubscribe:
      if (packet.Subscriptions.size() != 1 || packet.Subscriptions[0].Qos != 0) {
        return std::nullopt;
      }
      return EncodeSubscribe(packet.PacketId, packet.Subscriptions[0].Filter);
    case TPacketType::kSuback:
      if (packet.GrantedQos.size() != 1) return std::nullopt;
      return EncodeSuback(packet.PacketId, packet.GrantedQos[0]);
    case TPacketType::kPingreq:
      return EncodePingreq();
    case TPacketType::kPingresp:
      return EncodePingresp();
    case TPacketType::kDisconnect:
      return EncodeDisconnect();
  }
  return std::nullopt;
}

TConnectFields FullConnect() {
  TConnectFields fields;
  fields.KeepAliveSeconds = 30;
  fields.ClientId = "c";
  fields.Will = TMqttMessage{"w", "off", 1, true};
  fields.UserName = "u";
  fields.Password = "p";
  return fields;
}

struct TKnownPacket {
  const char* Name;
  std::optional<std::string> Encoded;
  std::string Hex;
};

std::vector<TKnownPacket> KnownPackets() {
  TConnectFields minimal;
  minimal.KeepAliveSeconds = 60;
  minimal.ClientId = "c";
  return {
      {"CONNECT, clean session, no will, no user", EncodeConnect(minimal),
       "10 0D 00 04 " + HexOf("MQTT") + " 04 02 00 3C 00 01 63"},
      {"CONNECT with a retained QoS 1 will, user and password", EncodeConnect(FullConnect()),
       "10 1B 00 04 " + HexOf("MQTT") +
           " 04 EE 00 1E 00 01 63 00 01 77 00 03 6F 66 66 00 01 75 00 01 70"},
      {"CONNACK accepted", EncodeConnack(false, 0), "20 02 00 00"},
      {"CONNACK session present, not authorised", EncodeConnack(true, 5), "20 02 01 05"},
      {"PUBLISH QoS 0", EncodePublish({"a/b", "hi", 0, false}, 0), "30 07 00 03 61 2F 62 68 69"},
      {"PUBLISH QoS 1 retained", EncodePublish({"t", "x", 1, true}, 10), "33 06 00 01 74 00 0A 78"},
      {"PUBLISH QoS 1 sent again", EncodePublish({"t", "", 1, false}, 0x1234, true),
       "3A 05 00 01 74 12 34"},
      {"PUBLISH empty retained (removes)", EncodePublish({"t", "", 0, true}, 0), "31 03 00 01 74"},
      {"PUBLISH UTF-8 topic", EncodePublish({"т", "1", 0, false}, 0), "30 05 00 02 D1 82 31"},
      {"PUBACK", EncodePuback(0x1234), "40 02 12 34"},
      {"SUBSCRIBE QoS 0", EncodeSubscribe(1, "a/#"), "82 08 00 01 00 03 61 2F 23 00"},
      {"SUBACK", EncodeSuback(1, 0), "90 03 00 01 00"},
      {"SUBACK refused", EncodeSuback(2, 0x80), "90 03 00 02 80"},
      {"PINGREQ", EncodePingreq(), "C0 00"},
      {"PINGRESP", EncodePingresp(), "D0 00"},
      {"DISCONNECT", EncodeDisconnect(), "E0 00"},
  };
}

TEST(MqttPacketsTest, RemainingLengthHasTheKnownBytes) {
  const struct {
    std::size_t Length;
    const char* Hex;
  } cases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "80 01"},
      {16383, "FF 7F"},
      {16384, "80 80 01"},
      {2097151, "FF FF 7F"},
      {2097152, "80 80 80 01"},
      {268435455, "FF FF FF 7F"},
  };
  for (const auto& c : cases) {
    const auto encoded = EncodeRemainingLength(c.Length);
    ASSERT_TRUE(encoded) << c.Length;
    EXPECT_EQ(Hex(*encoded), c.Hex) << c.Length;
    // The decoder reads the same length: with the body still missing it
    // waits for it, and with one byte short of it still waits.
    TDecoder decoder;
    decoder.Feed(Bytes("30 " + std::string(c.Hex)));
    TPacket packet;
    EXPECT_EQ(decoder.Next(packet),
              c.Length == 0 ? TDecoder::TStatus::kMalformed : TDecoder::TStatus::kNeedMore)
        << c.Length;
  }
  EXPECT_FALSE(EncodeRemainingLength(268435456));
}

TEST(MqttPacketsTest, LongBodiesDecodeWithTheirLength) {
  // Payloads that make the remaining length 127, 128, 16383 and 16384.
  for (std::size_t length : {127u, 128u, 16383u, 16384u, 2097152u}) {
    const TMqttMessage message{"t", std::string(length - 3, 'x'), 0, false};
    const auto encoded = EncodePublish(message, 0);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->substr(1, EncodeRemainingLength(length)->size()),
              *EncodeRemainingLength(length));
    TDecoder decoder;
    decoder.Feed(*encoded);
    TPacket packet;
    ASSERT_EQ(decoder.Next(packet), TDecoder::TStatus::kPacket) << decoder.Error();
    EXPECT_EQ(packet.Message.Payload.size(), length - 3);
  }
}

TEST(MqttPacketsTest, PacketsHaveTheKnownBytesAndDecodeBackToThem) {
  for (const auto& known : KnownPackets()) {
    SCOPED_TRACE(known.Name);
    ASSERT_TRUE(known.Encoded);
    EXPECT_EQ(Hex(*known.Encoded), known.Hex);

    TDecoder decoder;
    decoder.Feed(*known.Encoded);
    TPacket packet;
    ASSERT_EQ(decoder.Next(packet), TDecoder::TStatus::kPacket) << decoder.Error();
    EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kNeedMore);
    const auto again = Reencode(packet);
    ASSERT_TRUE(again);
    EXPECT_EQ(Hex(*again), known.Hex);
  }
}

TEST(MqttPacketsTest, ConnectFieldsSurviveTheRoundTrip) {
  TDecoder decoder;
  decoder.Feed(*EncodeConnect(FullConnect()));
  TPacket packet;
  ASSERT_EQ(decoder.Next(packet), TDecoder::TStatus::kPacket);
  const TConnectFields& fields = packet.Connect;
  EXPECT_TRUE(fields.CleanSession);
  EXPECT_EQ(fields.KeepAliveSeconds, 30);
  EXPECT_EQ(fields.ClientId, "c");
  ASSERT_TRUE(fields.Will);
  EXPECT_EQ(fields.Will->Topic, "w");
  EXPECT_EQ(fields.Will->Payload, "off");
  EXPECT_EQ(fields.Will->Qos, 1);
  EXPECT_TRUE(fields.Will->Retain);
  EXPECT_EQ(fields.UserName, "u");
  EXPECT_EQ(fields.Password, "p");
}

TEST(MqttPacketsTest, PacketsTornAcrossReadsComeOutWhole) {
  std::string stream;
  std::vector<std::string> expected;
  for (const auto& known : KnownPackets()) {
    stream += *known.Encoded;
    expected.push_back(known.Hex);
  }
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    TDecoder decoder;
    std::vector<std::string> decoded;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      decoder.Feed(std::string_view(stream).substr(at, piece));
      TPacket packet;
      TDecoder::TStatus status;
      while ((status = decoder.Next(packet)) == TDecoder::TStatus::kPacket) {
        decoded.push_back(Hex(Reencode(packet).value_or("")));
      }
      ASSERT_EQ(status, TDecoder::TStatus::kNeedMore) << decoder.Error();
    }
    EXPECT_EQ(decoded, expected);
  }
}

TEST(MqttPacketsTest, EveryCutShortPacketWaitsForTheRest) {
  for (const auto& known : KnownPackets()) {
    for (std::size_t cut = 0; cut < known.Encoded->size(); ++cut) {
      TDecoder decoder;
      decoder.Feed(known.Encoded->substr(0, cut));
      TPacket packet;
      EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kNeedMore)
          << known.Name << " cut at " << cut;
    }
  }
}

TEST(MqttPacketsTest, MalformedInputIsRejectedAndStaysRejected) {
  const struct {
    const char* Name;
    const char* Hex;
  } cases[] = {
      {"remaining length of 5 bytes", "30 80 80 80 80 01"},
      {"PUBLISH at QoS 3", "36 03 00 01 74"},
      {"PUBLISH at QoS 2 (not supported)", "34 05 00 01 74 00 01"},
      {"PUBLISH QoS 0 marked duplicate", "38 03 00 01 74"},
      {"PUBLISH QoS 1 with packet id 0", "32 05 00 01 74 00 00"},
      {"PUBLISH QoS 1 without packet id", "32 03 00 01 74"},
      {"PUBLISH topic longer than the packet", "30 03 00 05 61"},
      {"PUBLISH empty topic", "30 02 00 00"},
      {"PUBLISH topic with a wildcard", "30 03 00 01 23"},
      {"PUBLISH topic not UTF-8", "30 03 00 01 FF"},
      {"PUBLISH topic with U+0000", "30 03 00 01 00"},
      {"PUBLISH topic with an overlong UTF-8", "30 04 00 02 C0 80"},
      {"PUBLISH topic with a UTF-16 surrogate", "30 05 00 03 ED A0 80"},
      {"PUBLISH topic with a cut UTF-8 sequence", "30 04 00 02 61 E2"},
      {"CONNACK of 3 bytes", "20 03 00 00 00"},
      {"CONNACK with reserved flags", "20 02 02 00"},
      {"PUBACK with flags", "42 02 00 01"},
      {"PUBACK of 1 byte", "40 01 00"},
      {"SUBSCRIBE without its flags", "80 08 00 01 00 03 61 2F 23 00"},
      {"SUBSCRIBE without a filter", "82 02 00 01"},
      {"SUBSCRIBE filter without its QoS", "82 06 00 01 00 02 61 62"},
      {"SUBACK with an unknown code", "90 03 00 01 03"},
      {"SUBACK without a code", "90 02 00 01"},
      {"PINGRESP with a body", "D0 01 00"},
      {"DISCONNECT with flags", "E1 00"},
      {"packet type 0", "00 00"},
      {"packet type 15", "F0 00"},
      {"PUBREC (QoS 2)", "50 02 00 01"},
      {"UNSUBACK", "B0 02 00 01"},
      {"CONNECT of another protocol", "10 0C 00 04 4D 51 49 73 04 02 00 3C 00 00"},
      {"CONNECT password without user name",
       "10 11 00 04 4D 51 54 54 04 42 00 3C 00 01 63 00 01 70"},
      {"CONNECT will QoS without a will", "10 0D 00 04 4D 51 54 54 04 0A 00 3C 00 01 63"},
      {"CONNECT with bytes after its fields", "10 0E 00 04 4D 51 54 54 04 02 00 3C 00 01 63 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDecoder decoder;
    // A good packet before it still comes out; the bad one stops the stream.
    decoder.Feed(EncodePingresp() + Bytes(c.Hex) + EncodePingresp());
    TPacket packet;
    ASSERT_EQ(decoder.Next(packet), TDecoder::TStatus::kPacket);
    EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kMalformed);
    EXPECT_FALSE(decoder.Error().empty());
    decoder.Feed(EncodePingresp());
    EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kMalformed);
    decoder.Reset();
    decoder.Feed(EncodePingresp());
    EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kPacket);
  }
}

TEST(MqttPacketsTest, APacketOverTheLimitIsRefusedOnceItsLengthIsRead) {
  constexpr std::size_t kLimit = 16 * 1024;
  struct TCase {
    const char* Name;
    std::string Header;  // the first byte and the remaining length
    bool Refused;
  };
  const TCase cases[] = {
      {"the largest a length can say", "\x30\xFF\xFF\xFF\x7F", true},
      {"one byte over the limit", "\x30\x81\x80\x01", true},  // 16385
      {"the limit itself", "\x30\x80\x80\x01", false},        // 16384
      {"a CONNACK", "\x20\x02", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDecoder decoder(kLimit);
    TPacket packet;
    // The length's bytes one at a time: nothing is decided before its last.
    for (std::size_t i = 0; i + 1 < c.Header.size(); ++i) {
      decoder.Feed(c.Header.substr(i, 1));
      EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kNeedMore);
    }
    decoder.Feed(c.Header.substr(c.Header.size() - 1));
    EXPECT_EQ(decoder.Next(packet),
              c.Refused ? TDecoder::TStatus::kMalformed : TDecoder::TStatus::kNeedMore);
    EXPECT_EQ(decoder.PacketTooLarge(), c.Refused);
    if (c.Refused) {
      // None of the body is kept, and the decoder stays failed.
      decoder.Feed(std::string(64 * 1024, 'x'));
      EXPECT_LT(decoder.Held(), 64u);  // a string's own few bytes at most
      EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kMalformed);
      decoder.Reset();
      EXPECT_FALSE(decoder.PacketTooLarge());
      decoder.Feed(*EncodeConnack(false, 0));
      EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kPacket) << decoder.Error();
    }
  }
  // Without a limit of its own the decoder takes what a length can say.
  TDecoder unlimited;
  TPacket packet;
  unlimited.Feed(cases[0].Header);
  EXPECT_EQ(unlimited.Next(packet), TDecoder::TStatus::kNeedMore);
}

TEST(MqttPacketsTest, TheMemoryOfALargePacketIsGivenBack) {
  const TMqttMessage big{"homeassistant/status", std::string(15000, 'o'), 0, false};
  const std::string bytes = *EncodePublish(big, 0);
  const std::string small = *EncodeConnack(false, 0);
  // Read whole, read with the next packet begun behind it, and left half
  // read for Reset.
  for (const int way : {0, 1, 2}) {
    SCOPED_TRACE(way);
    TDecoder decoder(16 * 1024);
    TPacket packet;
    if (way == 2) {
      decoder.Feed(bytes.substr(0, bytes.size() / 2));
      EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kNeedMore);
      EXPECT_GE(decoder.Held(), bytes.size() / 2);
      decoder.Reset();
    } else {
      decoder.Feed(way == 0 ? bytes : bytes + small.substr(0, 1));
      ASSERT_EQ(decoder.Next(packet), TDecoder::TStatus::kPacket) << decoder.Error();
      EXPECT_EQ(packet.Message.Payload, big.Payload);
      EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kNeedMore);
      if (way == 1) {
        decoder.Feed(small.substr(1));
        ASSERT_EQ(decoder.Next(packet), TDecoder::TStatus::kPacket) << decoder.Error();
        EXPECT_EQ(packet.Type, TPacketType::kConnack);
      }
    }
    EXPECT_LE(decoder.Held(), 8192u);
  }
}

TEST(MqttPacketsTest, RandomPacketsAreDecidedAndWhatIsAcceptedEncodesBack) {
  // Whole packets (a first byte, the right remaining length) with random
  // bodies: each is either a packet or malformed, never half-read, and a
  // packet accepted is encoded again to the very same bytes.
  std::vector<unsigned char> firstBytes;
  for (const auto& known : KnownPackets()) {
    firstBytes.push_back(static_cast<unsigned char>((*known.Encoded)[0]));
  }
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> byte(0, 255), size(0, 12), coin(0, 1);
  std::uniform_int_distribution<std::size_t> pick(0, firstBytes.size() - 1);
  int accepted = 0, malformed = 0;
  for (int run = 0; run < 20000; ++run) {
    const auto first =
        coin(random) != 0 ? firstBytes[pick(random)] : static_cast<unsigned char>(byte(random));
    std::string body(static_cast<std::size_t>(size(random)), '\0');
    for (char& c : body) c = static_cast<char>(byte(random));
    const std::string bytes = static_cast<char>(first) + *EncodeRemainingLength(body.size()) + body;
    TDecoder decoder;
    decoder.Feed(bytes);
    TPacket packet;
    const auto status = decoder.Next(packet);
    ASSERT_NE(status, TDecoder::TStatus::kNeedMore) << Hex(bytes);
    if (status == TDecoder::TStatus::kMalformed) {
      ++malformed;
      continue;
    }
    ++accepted;
    EXPECT_EQ(decoder.Next(packet), TDecoder::TStatus::kNeedMore);
    // SUBSCRIBE and SUBACK of several topics have no encoder here.
    if (const auto again = Reencode(packet)) {
      EXPECT_EQ(Hex(*again), Hex(bytes));
    }
  }
  EXPECT_GT(accepted, 100);
  EXPECT_GT(malformed, 100);
}

TEST(MqttPacketsTest, FieldsThatCannotBeCarriedAreRefused) {
  const std::string longest(MaxStringLength, 'x');
  EXPECT_TRUE(EncodeString(longest));
  EXPECT_EQ(EncodeString(longest)->substr(0, 2), Bytes("FF FF"));
  EXPECT_FALSE(EncodeString(longest + "x"));
  EXPECT_FALSE(EncodePublish({longest + "x", "", 0, false}, 0));
  EXPECT_FALSE(EncodeSubscribe(1, longest + "x"));
  TConnectFields connect = FullConnect();
  connect.Password = longest + "x";
  EXPECT_FALSE(EncodeConnect(connect));
  connect = FullConnect();
  connect.UserName.reset();
  EXPECT_FALSE(EncodeConnect(connect));  // a password needs a user name
  connect = FullConnect();
  connect.Will->Qos = 2;
  EXPECT_FALSE(EncodeConnect(connect));

  EXPECT_FALSE(EncodePublish({"t", "", 2, false}, 1));
  EXPECT_FALSE(EncodePublish({"", "x", 0, false}, 0));
  EXPECT_FALSE(EncodePublish({"a/+", "x", 0, false}, 0));
  EXPECT_FALSE(EncodePublish({"t", "x", 1, false}, 0));
  EXPECT_FALSE(EncodePuback(0));
  EXPECT_FALSE(EncodeSubscribe(0, "a"));
}

TEST(MqttPacketsTest, ConnackCodesHaveTheBrokersMeaning) {
  EXPECT_EQ(ConnackText(0), "connection accepted");
  EXPECT_EQ(ConnackText(1), "unacceptable protocol version");
  EXPECT_EQ(ConnackText(2), "client identifier rejected");
  EXPECT_EQ(ConnackText(3), "server unavailable");
  EXPECT_EQ(ConnackText(4), "bad user name or password");
  EXPECT_EQ(ConnackText(5), "not authorised");
  EXPECT_EQ(ConnackText(6), "refused (code 6)");
}

// ---- a real broker ----

class TBrokerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "btthermo-mqtt-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const std::string command = std::string("bash ") + BTTHERMO_TEST_BROKER + " start " + dir_;
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[32] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    ASSERT_EQ(pclose(out), 0);
    ASSERT_TRUE(read);
    port_ = std::atoi(line);
    ASSERT_GT(port_, 0);
  }

  static void TearDownTestSuite() {
    if (dir_.empty()) return;
    const std::string command = std::string("bash ") + BTTHERMO_TEST_BROKER + " stop " + dir_;
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }

  // A plain TCP client speaking the packets by hand.
  class TClient {
   public:
    TClient() {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected_ =
          fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TClient() { Drop(); }
    bool Connected() const { return connected_; }

    // Closes without DISCONNECT.
    void Drop() {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }

    bool Send(const std::optional<std::string>& bytes) {
      if (!bytes) return false;
      return ::send(fd_, bytes->data(), bytes->size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(bytes->size());
    }

    // The next packet within 5 s.
    std::optional<TPacket> Receive() {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (;;) {
        TPacket packet;
        const auto status = decoder_.Next(packet);
        if (status == TDecoder::TStatus::kPacket) return packet;
        if (status == TDecoder::TStatus::kMalformed) {
          ADD_FAILURE() << decoder_.Error();
          return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd poller{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
          return std::nullopt;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
      }
    }

    // CONNECT and the CONNACK's return code (-1: none).
    int Connect(TConnectFields fields) {
      if (!Send(EncodeConnect(fields))) return -1;
      const auto connack = Receive();
      if (!connack || connack->Type != TPacketType::kConnack) return -1;
      return connack->ReturnCode;
    }

   private:
    int fd_ = -1;
    bool connected_ = false;
    TDecoder decoder_;
  };

  static TConnectFields Login(const std::string& clientId,
                              const std::string& password = "test-secret") {
    TConnectFields fields;
    fields.KeepAliveSeconds = 30;
    fields.ClientId = clientId;
    fields.UserName = "btthermo";
    fields.Password = password;
    return fields;
  }

  static inline std::string dir_;
  static inline int port_ = 0;
};

TEST_F(TBrokerTest, TheBrokerAnswersConnectWithItsCode) {
  const struct {
    std::optional<std::string> UserName;
    std::optional<std::string> Password;
    int Code;
  } cases[] = {
      {"btthermo", "test-secret", ConnackAccepted},
      {"btthermo", "wrong", ConnackNotAuthorised},
      {"nobody", "test-secret", ConnackNotAuthorised},
      {std::nullopt, std::nullopt, ConnackNotAuthorised},  // no anonymous users
  };
  for (const auto& c : cases) {
    TClient client;
    ASSERT_TRUE(client.Connected());
    TConnectFields fields = Login("connack-test");
    fields.UserName = c.UserName;
    fields.Password = c.Password;
    EXPECT_EQ(client.Connect(fields), c.Code) << c.UserName.value_or("(none)");
  }
}

TEST_F(TBrokerTest, PublishedMessagesComeBackToASubscriber) {
  TClient publisher, subscriber;
  ASSERT_EQ(publisher.Connect(Login("publisher")), ConnackAccepted);
  ASSERT_EQ(subscriber.Connect(Login("subscriber")), ConnackAccepted);

  // A retained QoS 1 message, acknowledged with its packet id.
  ASSERT_TRUE(publisher.Send(EncodePublish({"btthermo/test/retained", "21.5", 1, true}, 7)));
  auto puback = publisher.Receive();
  ASSERT_TRUE(puback);
  EXPECT_EQ(puback->Type, TPacketType::kPuback);
  EXPECT_EQ(puback->PacketId, 7);

  // A subscriber gets it, marked retained, once SUBACK granted QoS 0.
  ASSERT_TRUE(subscriber.Send(EncodeSubscribe(3, "btthermo/test/#")));
  auto suback = subscriber.Receive();
  ASSERT_TRUE(suback);
  ASSERT_EQ(suback->Type, TPacketType::kSuback);
  EXPECT_EQ(suback->PacketId, 3);
  EXPECT_EQ(suback->GrantedQos, std::vector<std::uint8_t>{0});
  auto retained = subscriber.Receive();
  ASSERT_TRUE(retained);
  ASSERT_EQ(retained->Type, TPacketType::kPublish);
  EXPECT_EQ(retained->Message.Topic, "btthermo/test/retained");
  EXPECT_EQ(retained->Message.Payload, "21.5");
  EXPECT_TRUE(retained->Message.Retain);
  EXPECT_EQ(retained->Message.Qos, 0);

  // A live QoS 0 message, then the retained one removed with an empty one.
  ASSERT_TRUE(publisher.Send(EncodePublish({"btthermo/test/live", "22", 0, false}, 0)));
  auto live = subscriber.Receive();
  ASSERT_TRUE(live);
  ASSERT_EQ(live->Type, TPacketType::kPublish);
  EXPECT_EQ(live->Message.Topic, "btthermo/test/live");
  EXPECT_EQ(live->Message.Payload, "22");
  EXPECT_FALSE(live->Message.Retain);
  ASSERT_TRUE(publisher.Send(EncodePublish({"btthermo/test/retained", "", 0, true}, 0)));
  ASSERT_TRUE(subscriber.Receive());

  ASSERT_TRUE(subscriber.Send(EncodePingreq()));
  auto pong = subscriber.Receive();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->Type, TPacketType::kPingresp);
  EXPECT_TRUE(publisher.Send(EncodeDisconnect()));
}

TEST_F(TBrokerTest, TheWillIsSentWhenAConnectionDropsWithoutDisconnect) {
  TClient watcher;
  ASSERT_EQ(watcher.Connect(Login("watcher")), ConnackAccepted);
  ASSERT_TRUE(watcher.Send(EncodeSubscribe(1, "btthermo/test/status")));
  ASSERT_TRUE(watcher.Receive());

  for (const bool disconnect : {true, false}) {
    TClient dying;
    TConnectFields fields = Login(disconnect ? "leaving" : "dying");
    fields.Will = TMqttMessage{"btthermo/test/status", "offline", 1, false};
    ASSERT_EQ(dying.Connect(fields), ConnackAccepted);
    if (disconnect) {
      ASSERT_TRUE(dying.Send(EncodeDisconnect()));
    }
    dying.Drop();
  }
  // Only the dropped connection's will arrives, and only once.
  auto will = watcher.Receive();
  ASSERT_TRUE(will);
  ASSERT_EQ(will->Type, TPacketType::kPublish);
  EXPECT_EQ(will->Message.Payload, "offline");
  ASSERT_TRUE(watcher.Send(EncodePingreq()));
  auto next = watcher.Receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Type, TPacketType::kPingresp);
}

}  // namespace
}  // namespace btthermo::mqtt
