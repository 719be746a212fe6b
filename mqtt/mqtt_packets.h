// The MQTT 3.1.1 packets a plain client needs, as bytes: CONNECT / CONNACK,
// PUBLISH (QoS 0 and 1) / PUBACK, SUBSCRIBE / SUBACK, PINGREQ / PINGRESP and
// DISCONNECT.  Both directions are encoded and decoded, so that a test can
// play the broker's side.  No sockets and no system calls: the Winsock
// backend (mqtt_connection_win.cpp) writes and reads these bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/mqtt_connection.h"  // TMqttMessage

namespace btthermo::mqtt {

enum class TPacketType : std::uint8_t {
  kConnect = 1,
  kConnack = 2,
  kPublish = 3,
  kPuback = 4,
  kSubscribe = 8,
  kSuback = 9,
  kPingreq = 12,
  kPingresp = 13,
  kDisconnect = 14,
};

// The largest remaining length the four bytes of its varint can carry, and
// the longest string a two-byte length can announce.
inline constexpr std::size_t MaxRemainingLength = 268'435'455;
inline constexpr std::size_t MaxStringLength = 65'535;

// CONNACK's return codes (0: accepted).
inline constexpr int ConnackAccepted = 0;
inline constexpr int ConnackNotAuthorised = 5;

// The broker's meaning of a CONNACK return code, in words; codes outside
// 0..5 are "refused (code N)".
std::string ConnackText(int returnCode);

struct TConnectFields {
  bool CleanSession = true;
  std::uint16_t KeepAliveSeconds = 0;
  std::string ClientId;
  std::optional<TMqttMessage> Will;
  std::optional<std::string> UserName;
  std::optional<std::string> Password;  // only with a user name
};

struct TSubscription {
  std::string Filter;
  int Qos = 0;
};

// One whole packet, as read.  Only the members of its type are meaningful.
struct TPacket {
  TPacketType Type = TPacketType::kDisconnect;
  TConnectFields Connect;                    // CONNECT
  bool SessionPresent = false;               // CONNACK
  int ReturnCode = 0;                        // CONNACK
  TMqttMessage Message;                      // PUBLISH
  bool Duplicate = false;                    // PUBLISH
  std::uint16_t PacketId = 0;                // PUBLISH (QoS 1), PUBACK, SUBSCRIBE, SUBACK
  std::vector<TSubscription> Subscriptions;  // SUBSCRIBE
  std::vector<std::uint8_t> GrantedQos;      // SUBACK (0x80: refused)
};

// Encoders.  Each gives the packet's bytes, or nothing when a field cannot
// be carried: a string longer than 65535 bytes, a packet longer than
// MaxRemainingLength, a QoS other than 0 or 1, a packet id 0 where one is
// needed, a PUBLISH topic that is empty or holds a wildcard.
std::optional<std::string> EncodeRemainingLength(std::size_t length);
std::optional<std::string> EncodeString(std::string_view text);
std::optional<std::string> EncodeConnect(const TConnectFields& fields);
std::optional<std::string> EncodeConnack(bool sessionPresent, int returnCode);
std::optional<std::string> EncodePublish(const TMqttMessage& message, std::uint16_t packetId,
                                         bool duplicate = false);
std::optional<std::string> EncodePuback(std::uint16_t packetId);
std::optional<std::string> EncodeSubscribe(std::uint16_t packetId, const std::string& filter);
std::optional<std::string> EncodeSuback(std::uint16_t packetId, std::uint8_t grantedQos);
std::string EncodePingreq();
std::string EncodePingresp();
std::string EncodeDisconnect();

// Reads packets from a byte stream: give it the bytes as they arrive, in
// pieces of any size, and take the whole packets out.  After a malformed
// packet the stream cannot be trusted further: the decoder stays failed.
//
// A packet whose remaining length is over maxRemainingLength is refused as
// soon as its length has been read, whatever of its body has come: Next
// says Malformed and PacketTooLarge() is true.  The memory of a large packet
// is given back once it has been read, and by Reset.
class TDecoder {
 public:
  enum class TStatus { kPacket, kNeedMore, kMalformed };

  explicit TDecoder(std::size_t maxRemainingLength = MaxRemainingLength);

  void Feed(std::string_view bytes);
  // The next packet into packet (Packet), or NeedMore, or Malformed (Error()
  // says what).
  TStatus Next(TPacket& packet);
  const std::string& Error() const { return error_; }
  // Whether the failure is a packet over the size limit.
  bool PacketTooLarge() const { return tooLarge_; }
  // The bytes of memory the decoder holds for packets not yet read.
  std::size_t Held() const { return buffer_.capacity(); }
  // Forgets everything fed and any failure, and gives the memory back.
  void Reset();

 private:
  // What the buffer may keep once it is empty; more is given back.
  static constexpr std::size_t KeptCapacity = 8192;
  void Release();

  std::size_t maxRemainingLength_;
  std::string buffer_;
  std::size_t start_ = 0;  // where the next packet begins in buffer_
  std::string error_;
  bool tooLarge_ = false;
};

}  // namespace btthermo::mqtt
