// The MQTT packet decoder, through its public interface alone, on the
// bytes a broker (or anything posing as one) sends.  The input's first
// byte picks the sizes of the pieces the rest is fed in: the packets
// decoded must be the same whatever the pieces, each packet must be one of
// this client's subset, and one re-encoded must decode to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "mqtt/mqtt_packets.h"

namespace {

using namespace btthermo::mqtt;

// Every field of a packet, for comparing two.
std::string Describe(const TPacket& p) {
  // The type's number comes first, so packets of different types never compare equal, even those
  // with no other field to show.
  std::string text = std::to_string(static_cast<int>(p.Type)) + "|";
  const auto message = [&text](const TMqttMessage& m) {
    // With the flag and id that kPublish adds, topic "a", payload "x", QoS 1, retained, not a
    // duplicate, id 7 gives "a|x|1R-7" after the type.
    text += m.Topic + "|" + m.Payload + "|" + std::to_string(m.Qos) + (m.Retain ? "R" : "-");
  };
  switch (p.Type) {
    case TPacketType::kConnect: {
      const TConnectFields& c = p.Connect;
      text += (c.CleanSession ? "C" : "-") + std::to_string(c.KeepAliveSeconds) + "|" + c.ClientId +
              "|";
      if (c.Will) message(*c.Will);
      // The "u" and "p" marks tell a name or password that is present but empty ("u") from one
      // that is absent ("-").
      text += "|" + (c.UserName ? "u" + *c.UserName : std::string("-"));
      text += "|" + (c.Password ? "p" + *c.Password : std::string("-"));
      break;
    }
    case TPacketType::kConnack:
      text += (p.SessionPresent ? "S" : "-") + std::to_string(p.ReturnCode);
      break;
    case TPacketType::kPublish:
      message(p.Message);
      text += (p.Duplicate ? "D" : "-") + std::to_string(p.PacketId);
      break;
    case TPacketType::kSubscribe:
      text += std::to_string(p.PacketId);
      for (const TSubscription& s : p.Subscriptions) {
        text += "|" + s.Filter + "|" + std::to_string(s.Qos);
      }
      break;
    case TPacketType::kPuback:
    case TPacketType::kSuback:
      text += std::to_string(p.PacketId);
      for (const std::uint8_t q : p.GrantedQos) text += "|" + std::to_string(q);
      break;
    default:
      break;
  }
  return text;
}

// Aborts through FUZZ_CHECK on a packet whose fields break the protocol's rules, though the
// decoder accepted it. Decode calls this before Reencode, so the encoders get fields already
// checked here.
void CheckSubset(const TPacket& p) {
  switch (p.Type) {
    case TPacketType::kPublish:
      FUZZ_CHECK(p.Message.Qos == 0 || p.Message.Qos == 1);
      FUZZ_CHECK(!p.Message.Topic.empty());
      // + and # are wildcards, allowed in a subscription's filter but not in the topic of a
      // published message.
      FUZZ_CHECK(p.Message.Topic.find_first_of("+#") == std::string::npos);
      // At QoS 1 the id is what the PUBACK answers, so it may not be 0. At QoS 0 nothing is sent
      // again, so the duplicate flag may not be set.
      FUZZ_CHECK(p.Message.Qos == 1 ? p.PacketId != 0 : !p.Duplicate);
      break;
    case TPacketType::kConnack:
      FUZZ_CHECK(p.ReturnCode >= 0 && p.ReturnCode <= 255);
      break;
    case TPacketType::kConnect:
      // Reads as "a password implies a user name": a name alone passes, a password alone fails.
      FUZZ_CHECK(!p.Connect.Password || p.Connect.UserName);
      if (p.Connect.Will) FUZZ_CHECK(p.Connect.Will->Qos == 0 || p.Connect.Will->Qos == 1);
      break;
    case TPacketType::kSubscribe:
      FUZZ_CHECK(p.PacketId != 0 && !p.Subscriptions.empty());
      break;
    case TPacketType::kSuback:
      FUZZ_CHECK(!p.GrantedQos.empty());
      break;
    case TPacketType::kPuback:
    case TPacketType::kPingreq:
    case TPacketType::kPingresp:
    case TPacketType::kDisconnect:
      break;
    default:
      // A string literal is never null, so its negation is always false: the check fails here and
      // prints the text as its condition.
      FUZZ_CHECK(!"a packet type outside the subset");
  }
}

// The packet's bytes from the encoders, where they take its fields.
std::optional<std::string> Reencode(const TPacket& p) {
  // An empty result means that the encoders cannot express this packet, and Decode then skips the
  // round trip for it without failing.
  switch (p.Type) {
    case TPacketType::kConnect:
      return EncodeConnect(p.Connect);
    case TPacketType::kConnack:
      return EncodeConnack(p.SessionPresent, p.ReturnCode);
    case TPacketType::kPublish:
      return EncodePublish(p.Message, p.PacketId, p.Duplicate);
    case TPacketType::kPuback:
      return EncodePuback(p.PacketId);
    case TPacketType::kSubscribe:
      // EncodeSubscribe takes a single filter and no QoS, so a packet with two filters, or one
      // asking for QoS 1, could not come back the same.
      if (p.Subscriptions.size() != 1 || p.Subscriptions[0].Qos != 0) return std::nullopt;
      return EncodeSubscribe(p.PacketId, p.Subscriptions[0].Filter);
    case TPacketType::kSuback:
      if (p.GrantedQos.size() != 1) return std::nullopt;
      return EncodeSuback(p.PacketId, p.GrantedQos[0]);
    case TPacketType::kPingreq:
      return EncodePingreq();
    case TPacketType::kPingresp:
      return EncodePingresp();
    case TPacketType::kDisconnect:
      return EncodeDisconnect();
    default:
      return std::nullopt;
  }
}

// What one run over the input gave: the packets as Describe's text, in order, and the status that
// ended the last round of Next. Two runs agree when both fields match.
struct TDecoded {
  std::vector<std::string> Packets;
  TDecoder::TStatus Last = TDecoder::TStatus::kNeedMore;
};

// Feeds bytes in pieces of `piece` bytes (0: all at once), taking every
// packet out after each.
TDecoded Decode(std::string_view bytes, std::size_t piece, bool check) {
  TDecoder decoder;
  TDecoded decoded;
  std::size_t at = 0;
  // The body runs once even for no bytes, so an empty stream is fed and asked for a packet too.
  // With piece 4, ten bytes go in as 4, 4 and 2.
  do {
    const std::size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - at);
    decoder.Feed(bytes.substr(at, n));
    at += n;
    TPacket packet;
    // One piece may complete several packets, so Next is called until it gives something else;
    // that status stays in Last.
    while ((decoded.Last = decoder.Next(packet)) == TDecoder::TStatus::kPacket) {
      decoded.Packets.push_back(Describe(packet));
      if (!check) continue;
      CheckSubset(packet);
      if (const auto again = Reencode(packet)) {
        // A second decoder takes the re-encoded bytes, so the one being tested keeps its own
        // position in the stream. The bytes must hold exactly one packet: after it, Next has to
        // ask for more.
        TDecoder other;
        other.Feed(*again);
        TPacket same;
        FUZZ_CHECK(other.Next(same) == TDecoder::TStatus::kPacket);
        FUZZ_CHECK(Describe(same) == decoded.Packets.back());
        FUZZ_CHECK(other.Next(same) == TDecoder::TStatus::kNeedMore);
      }
    }
    // A malformed stream ends the run at once, and the rest of the input is not fed. The failure
    // must carry an error text.
    if (decoded.Last == TDecoder::TStatus::kMalformed) {
      FUZZ_CHECK(!decoder.Error().empty());
      FUZZ_CHECK(decoder.Next(packet) == TDecoder::TStatus::kMalformed);  // stays failed
      break;
    }
  } while (at < bytes.size());
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Gives 0..15: a first byte of 35 feeds pieces of 3 bytes.
  const std::size_t piece = data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const TDecoded whole = Decode(bytes, 0, true);
  // Decode takes 0 as "all at once", which would only repeat the run above, so 0 becomes single
  // bytes. The packet checks are off here because equal lists mean the same packets were already
  // checked.
  const TDecoded pieces = Decode(bytes, piece == 0 ? 1 : piece, false);
  FUZZ_CHECK(whole.Packets == pieces.Packets);
  // The end must agree as well: input that is malformed when fed whole may not look merely
  // unfinished when fed in pieces.
  FUZZ_CHECK(whole.Last == pieces.Last);
  return 0;
}
