// TConnection on Winsock 2: plain TCP, the packets of mqtt_packets.h.
//
// The socket is non-blocking and every wait is a select() with the time
// left: connecting, writing, waiting for CONNACK, PUBACK or SUBACK, and
// serving.  Wake() sends a datagram to a UDP socket of the connection's own
// on the loopback, which Serve's select() watches beside the broker's.
//
// What a broker can make it hold is bounded: a packet over kLargestPacket is
// refused once its length is read (none of its body waits), a message on a
// topic not subscribed to is dropped, and the decoder gives back the memory
// of a large packet once it is read and when the connection closes.
#include "base/win.h"  // before winsock2.h: lean, so no winsock.h
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/mqtt_connection.h"
#include "mqtt/mqtt_packets.h"
#include "mqtt/topics.h"  // TopicMatches
#include "base/error.h"

namespace btthermo::mqtt {

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using TReason = TFailure::TReason;

// The largest packet taken from the broker (its remaining length).  It
// sends this client acknowledgements, pings and the messages of the one
// subscription, Home Assistant's few bytes of "online": anything larger is
// refused as soon as its length is read, and the connection closed.
constexpr std::size_t kLargestPacket = 16 * 1024;
// The messages kept for the next Serve while a Publish or Subscribe waits;
// a broker flooding the subscription loses the oldest.
constexpr std::size_t kMostQueued = 64;

TFailure Failure(TFailure::TKind kind, long code, std::string text,
                 TReason reason = TReason::kOther) {
  return TFailure{kind, code, std::move(text), reason};
}

// The system's message for a Winsock or Win32 error code, as UTF-8.
std::string SystemText(long code) { return *SystemFailure(static_cast<unsigned long>(code)); }

// A Winsock error as a failure, with the reasons the status tells apart.
TFailure NetworkFailure(long code) {
  TReason reason = TReason::kOther;
  switch (code) {
    case WSAETIMEDOUT:
      reason = TReason::kNoAnswer;
      break;
    case WSAECONNREFUSED:
      reason = TReason::kConnectionRefused;
      break;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAESHUTDOWN:
      reason = TReason::kConnectionLost;
      break;
    default:
      break;
  }
  return Failure(TFailure::TKind::kNetwork, code, SystemText(code), reason);
}

// The broker let a deadline of this side's pass (no CONNACK, acknowledgement
// or PINGRESP in time): no system error, so Code 0.
TFailure NoAnswer() {
  return Failure(TFailure::TKind::kNetwork, 0, SystemText(WSAETIMEDOUT), TReason::kNoAnswer);
}
TFailure NotConnected() {
  return Failure(TFailure::TKind::kNetwork, WSAENOTCONN, SystemText(WSAENOTCONN),
                 TReason::kConnectionLost);
}
TFailure Unsendable() { return Failure(TFailure::TKind::kProtocol, 0, {}, TReason::kUnsendable); }

// WSAStartup once for the process; Winsock stays up until it ends.
int WinsockStartupError() {
  static const int error = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return error;
}

timeval TimeLeft(TClock::time_point deadline) {
  const auto left = std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::microseconds>(deadline - TClock::now()).count());
  timeval value{};
  value.tv_sec = static_cast<long>(left / 1'000'000);
  value.tv_usec = static_cast<long>(left % 1'000'000);
  return value;
}

bool SetNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

// The host's addresses, looked up on a thread of its own: getaddrinfo has no
// timeout, and a resolver that does not answer must not hold Connect past
// its deadline.  A lookup given up on frees its own result.
struct TLookup {
  std::mutex Mutex;
  std::condition_variable Done;
  bool Finished = false;
  bool Abandoned = false;
  int Error = 0;
  addrinfo* Addresses = nullptr;
};

struct TAddresses {
  addrinfo* List = nullptr;
  ~TAddresses() {
    if (List != nullptr) ::freeaddrinfo(List);
  }
};

TResult Resolve(const std::string& host, int port, TClock::time_point deadline,
                TAddresses& addresses) {
  auto lookup = std::make_shared<TLookup>();
  std::thread([lookup, host, service = std::to_string(port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    const std::lock_guard lock(lookup->Mutex);
    if (lookup->Abandoned) {
      if (found != nullptr) ::freeaddrinfo(found);
      return;
    }
    lookup->Finished = true;
    lookup->Error = error;
    lookup->Addresses = found;
    lookup->Done.notify_all();
  }).detach();

  std::unique_lock lock(lookup->Mutex);
  if (!lookup->Done.wait_until(lock, deadline, [&] { return lookup->Finished; })) {
    lookup->Abandoned = true;
    return NetworkFailure(WSAETIMEDOUT);
  }
  addresses.List = lookup->Addresses;
  if (lookup->Error == WSAHOST_NOT_FOUND || lookup->Error == WSANO_DATA ||
      lookup->Error == WSATRY_AGAIN || lookup->Error == WSANO_RECOVERY ||
      (lookup->Error == 0 && addresses.List == nullptr)) {
    const long code = lookup->Error != 0 ? lookup->Error : WSAHOST_NOT_FOUND;
    return Failure(TFailure::TKind::kNetwork, code, host, TReason::kHostNotFound);
  }
  if (lookup->Error != 0) return NetworkFailure(lookup->Error);
  return std::nullopt;
}

// A TCP connection to one address by deadline, or the error code.
SOCKET ConnectTo(const addrinfo& address, TClock::time_point deadline, long& error) {
  SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (socket == INVALID_SOCKET) {
    error = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  if (!SetNonBlocking(socket)) {
    error = ::WSAGetLastError();
    ::closesocket(socket);
    return INVALID_SOCKET;
  }
  if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
    return socket;
  }
  error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval left = TimeLeft(deadline);
    const int ready = ::select(0, nullptr, &writable, &failed, &left);
    if (ready == 0) {
      error = WSAETIMEDOUT;
    } else if (ready == SOCKET_ERROR) {
      error = ::WSAGetLastError();
    } else {
      int socketError = 0;
      int size = sizeof socketError;
      ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &size);
      if (socketError == 0 && FD_ISSET(socket, &writable)) return socket;
      error = socketError != 0 ? socketError : WSAECONNREFUSED;
    }
  }
  ::closesocket(socket);
  return INVALID_SOCKET;
}

}  // namespace

struct TConnection::TImpl {
  SOCKET Socket = INVALID_SOCKET;
  // Wake() sends a datagram to this socket, bound to the loopback.
  SOCKET WakeSocket = INVALID_SOCKET;
  sockaddr_in WakeAddress{};
  TDecoder Decoder{kLargestPacket};
  // The filters subscribed to on this connection: a message on any other
  // topic is dropped.
  std::vector<std::string> Subscriptions;
  // Messages that arrived while Publish or Subscribe waited, for the next
  // Serve.
  std::deque<TMqttMessage> Received;
  milliseconds KeepAlive{0};
  TClock::time_point LastSent;
  std::optional<TClock::time_point> PingSent;
  std::uint16_t LastPacketId = 0;

  TImpl() {
    if (WinsockStartupError() != 0) return;
    WakeSocket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (WakeSocket == INVALID_SOCKET) return;
    WakeAddress.sin_family = AF_INET;
    WakeAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof WakeAddress;
    if (::bind(WakeSocket, reinterpret_cast<const sockaddr*>(&WakeAddress), sizeof WakeAddress) !=
            0 ||
        ::getsockname(WakeSocket, reinterpret_cast<sockaddr*>(&WakeAddress), &size) != 0 ||
        !SetNonBlocking(WakeSocket)) {
      ::closesocket(WakeSocket);
      WakeSocket = INVALID_SOCKET;
    }
  }

  ~TImpl() {
    Close();
    if (WakeSocket != INVALID_SOCKET) ::closesocket(WakeSocket);
  }

  void Close() {
    if (Socket != INVALID_SOCKET) ::closesocket(Socket);
    Socket = INVALID_SOCKET;
    Decoder.Reset();
    std::deque<TMqttMessage>().swap(Received);
    Subscriptions.clear();
    PingSent.reset();
  }

  // Closes and gives failure back, for the failures that end the connection.
  TResult Lost(TFailure failure) {
    Close();
    return failure;
  }

  std::uint16_t NextPacketId() {
    if (++LastPacketId == 0) LastPacketId = 1;
    return LastPacketId;
  }

  void DrainWakes() {
    char datagram[16];
    while (::recv(WakeSocket, datagram, sizeof datagram, 0) > 0) {
    }
  }

  TResult Send(const std::string& bytes, TClock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const int count =
          ::send(Socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
      if (count > 0) {
        sent += static_cast<std::size_t>(count);
        continue;
      }
      const long error = ::WSAGetLastError();
      if (error != WSAEWOULDBLOCK) return Lost(NetworkFailure(error));
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(Socket, &writable);
      timeval left = TimeLeft(deadline);
      const int ready = ::select(0, nullptr, &writable, nullptr, &left);
      if (ready == 0) return Lost(NetworkFailure(WSAETIMEDOUT));
      if (ready == SOCKET_ERROR) return Lost(NetworkFailure(::WSAGetLastError()));
    }
    LastSent = TClock::now();
    return std::nullopt;
  }

  // Sends the keep-alive ping when half the keep-alive has passed without
  // sending, and fails when its answer is a whole keep-alive late.  next:
  // when this has to be looked at again.
  TResult KeepConnectionAlive(TClock::time_point& next) {
    next = TClock::time_point::max();
    if (KeepAlive.count() == 0) return std::nullopt;
    const auto now = TClock::now();
    if (PingSent) {
      if (now - *PingSent >= KeepAlive) {
        return Lost(NoAnswer());
      }
      next = *PingSent + KeepAlive;
      return std::nullopt;
    }
    if (now - LastSent >= KeepAlive / 2) {
      if (auto failure = Send(EncodePingreq(), now + KeepAlive)) return failure;
      PingSent = now;
      next = now + KeepAlive;
      return std::nullopt;
    }
    next = LastSent + KeepAlive / 2;
    return std::nullopt;
  }

  bool Subscribed(const std::string& topic) const {
    return std::any_of(Subscriptions.begin(), Subscriptions.end(),
                       [&](const std::string& filter) { return TopicMatches(filter, topic); });
  }

  // Handles what every wait handles: a PUBLISH is acknowledged (QoS 1) and
  // queued if it is on a topic subscribed to (dropped otherwise), a PINGRESP
  // ends the ping's wait.
  TResult HandleCommon(const TPacket& packet) {
    if (packet.Type == TPacketType::kPublish) {
      if (packet.Message.Qos == 1) {
        if (auto failure = Send(*EncodePuback(packet.PacketId),
                                TClock::now() + std::max(KeepAlive, milliseconds(5000)))) {
          return failure;
        }
      }
      if (Subscribed(packet.Message.Topic)) {
        if (Received.size() >= kMostQueued) Received.pop_front();
        Received.push_back(packet.Message);
      }
    } else if (packet.Type == TPacketType::kPingresp) {
      PingSent.reset();
    }
    return std::nullopt;
  }

  // Reads and handles packets until one that wanted() accepts arrives (into
  // packet, found set), the deadline passes, or, with wakeable, Wake() is
  // called.  With onMessage, the messages received are passed on as they
  // come; without, they stay queued.
  TResult Pump(TClock::time_point deadline, const std::function<bool(const TPacket&)>& wanted,
               bool wakeable, const std::function<void(const TMqttMessage&)>* onMessage,
               TPacket& packet, bool& found) {
    found = false;
    for (;;) {
      TDecoder::TStatus status;
      while ((status = Decoder.Next(packet)) == TDecoder::TStatus::kPacket) {
        if (auto failure = HandleCommon(packet)) return failure;
        if (wanted && wanted(packet)) {
          found = true;
          return std::nullopt;
        }
      }
      if (status == TDecoder::TStatus::kMalformed) {
        return Lost(
            Failure(TFailure::TKind::kProtocol, 0, Decoder.Error(),
                    Decoder.PacketTooLarge() ? TReason::kPacketTooLarge : TReason::kMalformed));
      }
      if (onMessage != nullptr) {
        while (!Received.empty()) {
          const TMqttMessage message = std::move(Received.front());
          Received.pop_front();
          (*onMessage)(message);
        }
      }

      TClock::time_point nextPing;
      if (auto failure = KeepConnectionAlive(nextPing)) return failure;
      if (TClock::now() >= deadline) return std::nullopt;

      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(Socket, &readable);
      const bool watchWake = wakeable && WakeSocket != INVALID_SOCKET;
      if (watchWake) FD_SET(WakeSocket, &readable);
      timeval left = TimeLeft(std::min(deadline, nextPing));
      const int ready = ::select(0, &readable, nullptr, nullptr, &left);
      if (ready == SOCKET_ERROR) return Lost(NetworkFailure(::WSAGetLastError()));
      if (watchWake && FD_ISSET(WakeSocket, &readable)) {
        DrainWakes();
        return std::nullopt;
      }
      if (ready > 0 && FD_ISSET(Socket, &readable)) {
        char buffer[4096];
        const int count = ::recv(Socket, buffer, sizeof buffer, 0);
        if (count == 0) {
          return Lost(Failure(TFailure::TKind::kNetwork, 0, {}, TReason::kConnectionLost));
        }
        if (count < 0) {
          const long error = ::WSAGetLastError();
          if (error != WSAEWOULDBLOCK) return Lost(NetworkFailure(error));
        } else {
          Decoder.Feed(std::string_view(buffer, static_cast<std::size_t>(count)));
        }
      }
    }
  }

  // Waits for the answer of type and packetId, or fails and closes.
  TResult AwaitAnswer(TPacketType type, std::uint16_t packetId, TClock::time_point deadline,
                      TPacket& answer) {
    bool found = false;
    const auto wanted = [&](const TPacket& packet) {
      return packet.Type == type && packet.PacketId == packetId;
    };
    if (auto failure = Pump(deadline, wanted, false, nullptr, answer, found)) {
      return failure;
    }
    if (!found) return Lost(NoAnswer());
    return std::nullopt;
  }

  TResult Connect(const TConnectOptions& options) {
    Close();
    if (options.UseTls) return Failure(TFailure::TKind::kProtocol, 0, {}, TReason::kNoTls);
    if (options.Port < 1 || options.Port > 65535) {
      return Failure(TFailure::TKind::kProtocol, 0, SystemText(WSAEINVAL));
    }
    if (const int error = WinsockStartupError()) return NetworkFailure(error);

    TConnectFields fields;
    fields.CleanSession = true;
    fields.KeepAliveSeconds =
        static_cast<std::uint16_t>(std::clamp<long long>(options.KeepAlive.count(), 0, 65535));
    fields.ClientId = options.ClientId;
    fields.Will = options.Will;
    if (!options.UserName.empty()) {
      fields.UserName = options.UserName;
      if (!options.Password.empty()) fields.Password = options.Password;
    }
    const auto connect = EncodeConnect(fields);
    if (!connect) return Unsendable();

    const auto deadline = TClock::now() + options.Timeout;
    TAddresses addresses;
    if (auto failure = Resolve(options.Host, options.Port, deadline, addresses)) {
      return failure;
    }
    long error = WSAEHOSTUNREACH;
    for (const addrinfo* address = addresses.List; address != nullptr && Socket == INVALID_SOCKET;
         address = address->ai_next) {
      Socket = ConnectTo(*address, deadline, error);
    }
    if (Socket == INVALID_SOCKET) return NetworkFailure(error);

    KeepAlive = std::chrono::seconds(fields.KeepAliveSeconds);
    if (auto failure = Send(*connect, deadline)) return failure;
    TPacket connack;
    bool found = false;
    const auto anyPacket = [](const TPacket&) { return true; };
    if (auto failure = Pump(deadline, anyPacket, false, nullptr, connack, found)) {
      return failure;
    }
    if (!found) return Lost(NoAnswer());
    if (connack.Type != TPacketType::kConnack) {
      return Lost(Failure(TFailure::TKind::kProtocol, 0, "the first packet is not CONNACK",
                          TReason::kMalformed));
    }
    if (connack.ReturnCode != ConnackAccepted) {
      return Lost(
          Failure(TFailure::TKind::kRefused, connack.ReturnCode, ConnackText(connack.ReturnCode)));
    }
    return std::nullopt;
  }
};

TConnection::TConnection() : impl_(std::make_unique<TImpl>()) {}

TConnection::~TConnection() = default;

TResult TConnection::Connect(const TConnectOptions& options) { return impl_->Connect(options); }

bool TConnection::Connected() const { return impl_->Socket != INVALID_SOCKET; }

TResult TConnection::Publish(const TMqttMessage& message, milliseconds timeout) {
  if (!Connected()) return NotConnected();
  const std::uint16_t packetId = message.Qos == 1 ? impl_->NextPacketId() : 0;
  const auto bytes = EncodePublish(message, packetId);
  if (!bytes) return Unsendable();
  const auto deadline = TClock::now() + timeout;
  if (auto failure = impl_->Send(*bytes, deadline)) return failure;
  if (message.Qos == 0) return std::nullopt;
  TPacket puback;
  return impl_->AwaitAnswer(TPacketType::kPuback, packetId, deadline, puback);
}

TResult TConnection::Subscribe(const std::string& topicFilter, milliseconds timeout) {
  if (!Connected()) return NotConnected();
  const std::uint16_t packetId = impl_->NextPacketId();
  const auto bytes = EncodeSubscribe(packetId, topicFilter);
  if (!bytes) return Unsendable();
  const auto deadline = TClock::now() + timeout;
  // Counted from now: the retained messages may come with the SUBACK.
  impl_->Subscriptions.push_back(topicFilter);
  if (auto failure = impl_->Send(*bytes, deadline)) return failure;
  TPacket suback;
  if (auto failure = impl_->AwaitAnswer(TPacketType::kSuback, packetId, deadline, suback)) {
    return failure;
  }
  if (suback.GrantedQos.empty() || suback.GrantedQos[0] == 0x80) {
    impl_->Subscriptions.pop_back();
    return Failure(TFailure::TKind::kProtocol, 0x80, {}, TReason::kSubscriptionRefused);
  }
  return std::nullopt;
}

TResult TConnection::Serve(milliseconds timeout,
                           const std::function<void(const TMqttMessage&)>& onMessage) {
  if (!Connected()) return NotConnected();
  static const std::function<void(const TMqttMessage&)> ignore = [](const TMqttMessage&) {};
  TPacket packet;
  bool found = false;
  return impl_->Pump(TClock::now() + timeout, nullptr, true, onMessage ? &onMessage : &ignore,
                     packet, found);
}

void TConnection::Wake() {
  if (impl_->WakeSocket == INVALID_SOCKET) return;
  const char datagram = 'w';
  ::sendto(impl_->WakeSocket, &datagram, 1, 0,
           reinterpret_cast<const sockaddr*>(&impl_->WakeAddress), sizeof impl_->WakeAddress);
}

void TConnection::Disconnect() {
  if (!Connected()) return;
  // A DISCONNECT that cannot be sent at once is given up: the broker then
  // sends the will, which is no worse than what a lost connection does.
  impl_->Send(EncodeDisconnect(), TClock::now() + milliseconds(1000));
  impl_->Close();
}

}  // namespace btthermo::mqtt
