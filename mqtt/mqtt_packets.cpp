#include "mqtt/mqtt_packets.h"

#include <algorithm>
#include <array>

namespace btthermo::mqtt {

namespace {

// The words of CONNACK's return codes 0..5, as MQTT 3.1.1 defines them.
constexpr std::array<const char*, 6> ConnackTexts = {
    "connection accepted", "unacceptable protocol version", "client identifier rejected",
    "server unavailable",  "bad user name or password",     "not authorised",
};

constexpr std::uint8_t ConnectFlagCleanSession = 0x02;
constexpr std::uint8_t ConnectFlagWill = 0x04;
constexpr std::uint8_t ConnectFlagWillRetain = 0x20;
constexpr std::uint8_t ConnectFlagPassword = 0x40;
constexpr std::uint8_t ConnectFlagUserName = 0x80;
constexpr std::uint8_t ProtocolLevel311 = 4;

void PutByte(std::string& out, unsigned value) { out.push_back(static_cast<char>(value & 0xFF)); }

void PutUint16(std::string& out, unsigned value) {
  PutByte(out, value >> 8);
  PutByte(out, value);
}

bool PutString(std::string& out, std::string_view text) {
  if (text.size() > MaxStringLength) return false;
  PutUint16(out, static_cast<unsigned>(text.size()));
  out.append(text);
  return true;
}

// The fixed header (first byte and remaining length) before body.
std::optional<std::string> Frame(unsigned firstByte, const std::string& body) {
  auto length = EncodeRemainingLength(body.size());
  if (!length) return std::nullopt;
  std::string packet;
  packet.reserve(1 + length->size() + body.size());
  PutByte(packet, firstByte);
  packet.append(*length);
  packet.append(body);
  return packet;
}

unsigned TypeByte(TPacketType type, unsigned flags = 0) {
  return (static_cast<unsigned>(type) << 4) | flags;
}

bool HasWildcard(std::string_view topic) {
  return topic.find_first_of("+#") != std::string_view::npos;
}

// Well-formed UTF-8 without U+0000, as MQTT requires of its strings (the
// password and the payloads are bytes and are not checked).
bool IsMqttUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return false;
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    constexpr std::array<std::uint32_t, 4> Least = {0, 0x80, 0x800, 0x10000};
    if (code < Least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// Reads the fields of one packet's body; any read past its end fails the
// whole packet.
class TBodyReader {
 public:
  explicit TBodyReader(std::string_view body) : body_(body) {}

  bool Byte(std::uint8_t& value) {
    if (at_ >= body_.size()) return false;
    value = static_cast<std::uint8_t>(body_[at_++]);
    return true;
  }
  bool Uint16(std::uint16_t& value) {
    std::uint8_t high = 0, low = 0;
    if (!Byte(high) || !Byte(low)) return false;
    value = static_cast<std::uint16_t>((high << 8) | low);
    return true;
  }
  bool Bytes(std::string& value) {
    std::uint16_t length = 0;
    if (!Uint16(length) || body_.size() - at_ < length) return false;
    value.assign(body_.substr(at_, length));
    at_ += length;
    return true;
  }
  bool Text(std::string& value) { return Bytes(value) && IsMqttUtf8(value); }
  std::string Rest() {
    std::string rest(body_.substr(at_));
    at_ = body_.size();
    return rest;
  }
  bool AtEnd() const { return at_ == body_.size(); }

 private:
  std::string_view body_;
  std::size_t at_ = 0;
};

// The packet of type and flags from its body; an error text when it is
// malformed or outside this client's subset.
std::string ParseBody(unsigned type, unsigned flags, std::string_view body, TPacket& packet) {
  TBodyReader reader(body);
  packet = TPacket{};
  packet.Type = static_cast<TPacketType>(type);
  const bool needsFlags2 = type == static_cast<unsigned>(TPacketType::kSubscribe);
  if (type != static_cast<unsigned>(TPacketType::kPublish) && flags != (needsFlags2 ? 2u : 0u)) {
    return "reserved flags of the fixed header are wrong";
  }
  switch (static_cast<TPacketType>(type)) {
    case TPacketType::kConnect: {
      std::string protocol;
      std::uint8_t level = 0, connectFlags = 0;
      std::uint16_t keepAlive = 0;
      if (!reader.Text(protocol) || !reader.Byte(level) || !reader.Byte(connectFlags) ||
          !reader.Uint16(keepAlive)) {
        return "CONNECT is cut short";
      }
      if (protocol != "MQTT" || level != ProtocolLevel311) {
        return "CONNECT is not MQTT 3.1.1";
      }
      if ((connectFlags & 0x01) != 0) return "CONNECT's reserved flag is set";
      auto& fields = packet.Connect;
      fields.CleanSession = (connectFlags & ConnectFlagCleanSession) != 0;
      fields.KeepAliveSeconds = keepAlive;
      if (!reader.Text(fields.ClientId)) return "CONNECT's client id is malformed";
      const bool will = (connectFlags & ConnectFlagWill) != 0;
      const int willQos = (connectFlags >> 3) & 0x03;
      if (!will && (willQos != 0 || (connectFlags & ConnectFlagWillRetain) != 0)) {
        return "CONNECT has will flags without a will";
      }
      if (will) {
        if (willQos > 1) return "CONNECT's will QoS is not 0 or 1";
        TMqttMessage message;
        message.Qos = willQos;
        message.Retain = (connectFlags & ConnectFlagWillRetain) != 0;
        if (!reader.Text(message.Topic) || message.Topic.empty() || HasWildcard(message.Topic) ||
            !reader.Bytes(message.Payload)) {
          return "CONNECT's will is malformed";
        }
        fields.Will = std::move(message);
      }
      if ((connectFlags & ConnectFlagUserName) != 0) {
        fields.UserName.emplace();
        if (!reader.Text(*fields.UserName)) return "CONNECT's user name is malformed";
      }
      if ((connectFlags & ConnectFlagPassword) != 0) {
        if (!fields.UserName) return "CONNECT has a password without a user name";
        fields.Password.emplace();
        if (!reader.Bytes(*fields.Password)) return "CONNECT's password is malformed";
      }
      break;
    }
    case TPacketType::kConnack: {
      std::uint8_t acknowledge = 0, code = 0;
      if (body.size() != 2 || !reader.Byte(acknowledge) || !reader.Byte(code)) {
        return "CONNACK is not 2 bytes long";
      }
      if ((acknowledge & 0xFE) != 0) return "CONNACK's reserved flags are set";
      packet.SessionPresent = acknowledge != 0;
      packet.ReturnCode = code;
      break;
    }
    case TPacketType::kPublish: {
      const int qos = static_cast<int>((flags >> 1) & 0x03);
      if (qos > 1) return "PUBLISH with QoS 2 or 3 is not supported";
      packet.Duplicate = (flags & 0x08) != 0;
      packet.Message.Qos = qos;
      packet.Message.Retain = (flags & 0x01) != 0;
      if (qos == 0 && packet.Duplicate) return "PUBLISH at QoS 0 is marked duplicate";
      if (!reader.Text(packet.Message.Topic) || packet.Message.Topic.empty() ||
          HasWildcard(packet.Message.Topic)) {
        return "PUBLISH's topic is malformed";
      }
      if (qos > 0 && (!reader.Uint16(packet.PacketId) || packet.PacketId == 0)) {
        return "PUBLISH's packet id is missing";
      }
      packet.Message.Payload = reader.Rest();
      break;
    }
    case TPacketType::kPuback:
      if (body.size() != 2 || !reader.Uint16(packet.PacketId)) {
        return "PUBACK is not 2 bytes long";
      }
      break;
    case TPacketType::kSubscribe: {
      if (!reader.Uint16(packet.PacketId) || packet.PacketId == 0) {
        return "SUBSCRIBE's packet id is missing";
      }
      while (!reader.AtEnd()) {
        TSubscription subscription;
        std::uint8_t qos = 0;
        if (!reader.Text(subscription.Filter) || subscription.Filter.empty() || !reader.Byte(qos) ||
            qos > 2) {
          return "SUBSCRIBE's topic filter is malformed";
        }
        subscription.Qos = qos;
        packet.Subscriptions.push_back(std::move(subscription));
      }
      if (packet.Subscriptions.empty()) return "SUBSCRIBE has no topic filter";
      break;
    }
    case TPacketType::kSuback: {
      if (!reader.Uint16(packet.PacketId)) return "SUBACK is cut short";
      std::uint8_t code = 0;
      while (reader.Byte(code)) {
        if (code > 2 && code != 0x80) return "SUBACK's return code is unknown";
        packet.GrantedQos.push_back(code);
      }
      if (packet.GrantedQos.empty()) return "SUBACK has no return code";
      break;
    }
    case TPacketType::kPingreq:
    case TPacketType::kPingresp:
    case TPacketType::kDisconnect:
      if (!body.empty()) return "a PINGREQ, PINGRESP or DISCONNECT has a body";
      break;
    default:
      return "packet type " + std::to_string(type) + " is not supported";
  }
  if (!reader.AtEnd()) return "the packet has bytes after its last field";
  return {};
}

}  // namespace

std::string ConnackText(int returnCode) {
  if (returnCode >= 0 && returnCode < static_cast<int>(ConnackTexts.size())) {
    return ConnackTexts[static_cast<std::size_t>(returnCode)];
  }
  return "refused (code " + std::to_string(returnCode) + ")";
}

std::optional<std::string> EncodeRemainingLength(std::size_t length) {
  if (length > MaxRemainingLength) return std::nullopt;
  std::string out;
  do {
    unsigned digit = length % 128;
    length /= 128;
    if (length > 0) digit |= 0x80;
    PutByte(out, digit);
  } while (length > 0);
  return out;
}

std::optional<std::string> EncodeString(std::string_view text) {
  std::string out;
  if (!PutString(out, text)) return std::nullopt;
  return out;
}

std::optional<std::string> EncodeConnect(const TConnectFields& fields) {
  if (fields.Password && !fields.UserName) return std::nullopt;
  std::uint8_t flags = fields.CleanSession ? ConnectFlagCleanSession : 0;
  if (fields.Will) {
    if (fields.Will->Qos < 0 || fields.Will->Qos > 1 || fields.Will->Topic.empty() ||
        HasWildcard(fields.Will->Topic)) {
      return std::nullopt;
    }
    flags |= ConnectFlagWill | static_cast<std::uint8_t>(fields.Will->Qos << 3);
    if (fields.Will->Retain) flags |= ConnectFlagWillRetain;
  }
  if (fields.UserName) flags |= ConnectFlagUserName;
  if (fields.Password) flags |= ConnectFlagPassword;

  std::string body;
  PutString(body, "MQTT");
  PutByte(body, ProtocolLevel311);
  PutByte(body, flags);
  PutUint16(body, fields.KeepAliveSeconds);
  bool fits = PutString(body, fields.ClientId);
  if (fields.Will) {
    fits = fits && PutString(body, fields.Will->Topic) && PutString(body, fields.Will->Payload);
  }
  if (fields.UserName) fits = fits && PutString(body, *fields.UserName);
  if (fields.Password) fits = fits && PutString(body, *fields.Password);
  if (!fits) return std::nullopt;
  return Frame(TypeByte(TPacketType::kConnect), body);
}

std::optional<std::string> EncodeConnack(bool sessionPresent, int returnCode) {
  if (returnCode < 0 || returnCode > 255) return std::nullopt;
  std::string body;
  PutByte(body, sessionPresent ? 1 : 0);
  PutByte(body, static_cast<unsigned>(returnCode));
  return Frame(TypeByte(TPacketType::kConnack), body);
}

std::optional<std::string> EncodePublish(const TMqttMessage& message, std::uint16_t packetId,
                                         bool duplicate) {
  if (message.Qos < 0 || message.Qos > 1 || message.Topic.empty() || HasWildcard(message.Topic) ||
      (message.Qos == 1 && packetId == 0) || (message.Qos == 0 && duplicate)) {
    return std::nullopt;
  }
  std::string body;
  if (!PutString(body, message.Topic)) return std::nullopt;
  if (message.Qos == 1) PutUint16(body, packetId);
  body.append(message.Payload);
  const unsigned flags = (duplicate ? 0x08u : 0u) | static_cast<unsigned>(message.Qos << 1) |
                         (message.Retain ? 0x01u : 0u);
  return Frame(TypeByte(TPacketType::kPublish, flags), body);
}

std::optional<std::string> EncodePuback(std::uint16_t packetId) {
  if (packetId == 0) return std::nullopt;
  std::string body;
  PutUint16(body, packetId);
  return Frame(TypeByte(TPacketType::kPuback), body);
}

std::optional<std::string> EncodeSubscribe(std::uint16_t packetId, const std::string& filter) {
  if (packetId == 0 || filter.empty()) return std::nullopt;
  std::string body;
  PutUint16(body, packetId);
  if (!PutString(body, filter)) return std::nullopt;
  PutByte(body, 0);  // QoS 0
  return Frame(TypeByte(TPacketType::kSubscribe, 2), body);
}

std::optional<std::string> EncodeSuback(std::uint16_t packetId, std::uint8_t grantedQos) {
  if (packetId == 0) return std::nullopt;
  std::string body;
  PutUint16(body, packetId);
  PutByte(body, grantedQos);
  return Frame(TypeByte(TPacketType::kSuback), body);
}

std::string EncodePingreq() { return *Frame(TypeByte(TPacketType::kPingreq), {}); }
std::string EncodePingresp() { return *Frame(TypeByte(TPacketType::kPingresp), {}); }
std::string EncodeDisconnect() { return *Frame(TypeByte(TPacketType::kDisconnect), {}); }

TDecoder::TDecoder(std::size_t maxRemainingLength)
    : maxRemainingLength_(std::min(maxRemainingLength, MaxRemainingLength)) {}

void TDecoder::Feed(std::string_view bytes) {
  if (!error_.empty()) return;
  // Drops what was already read before growing, so the buffer holds at most
  // one partial packet and the new bytes.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  // What a large packet left behind goes back once little is kept.
  if (buffer_.capacity() > KeptCapacity && buffer_.size() + bytes.size() <= KeptCapacity) {
    buffer_.shrink_to_fit();
  }
  buffer_.append(bytes);
}

TDecoder::TStatus TDecoder::Next(TPacket& packet) {
  if (!error_.empty()) return TStatus::kMalformed;
  const std::string_view pending = std::string_view(buffer_).substr(start_);
  if (pending.empty()) return TStatus::kNeedMore;

  std::size_t length = 0;
  std::size_t header = 1;
  for (std::size_t multiplier = 1;; multiplier *= 128) {
    if (header > 4) {
      error_ = "the remaining length is longer than 4 bytes";
      Release();
      return TStatus::kMalformed;
    }
    if (header >= pending.size()) return TStatus::kNeedMore;
    const auto digit = static_cast<unsigned char>(pending[header++]);
    length += (digit & 0x7Fu) * multiplier;
    if ((digit & 0x80) == 0) break;
  }
  if (length > maxRemainingLength_) {
    error_ = "a packet of " + std::to_string(length) + " bytes is over the limit of " +
             std::to_string(maxRemainingLength_);
    tooLarge_ = true;
    Release();
    return TStatus::kMalformed;
  }
  if (pending.size() - header < length) return TStatus::kNeedMore;

  const auto first = static_cast<unsigned char>(pending[0]);
  error_ = ParseBody(first >> 4, first & 0x0Fu, pending.substr(header, length), packet);
  if (!error_.empty()) {
    Release();
    return TStatus::kMalformed;
  }
  start_ += header + length;
  if (start_ == buffer_.size()) {  // all read: the buffer starts again
    start_ = 0;
    if (buffer_.capacity() > KeptCapacity) {
      Release();
    } else {
      buffer_.clear();
    }
  }
  return TStatus::kPacket;
}

void TDecoder::Release() {
  std::string().swap(buffer_);
  start_ = 0;
}

void TDecoder::Reset() {
  Release();
  error_.clear();
  tooLarge_ = false;
}

}  // namespace btthermo::mqtt
