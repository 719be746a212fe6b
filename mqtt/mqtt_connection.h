// One connection to an MQTT broker (MQTT 3.1.1), used by one thread at a
// time and blocking only for bounded times.  Two backends with the same
// class: mqtt_connection_posix.cpp on Debian's libmosquitto (plain TCP or
// TLS), mqtt_connection_win.cpp on Winsock (plain TCP only, the packets of
// mqtt_packets.h).  The publisher (mqtt_publisher.h) drives it from its own
// thread; nothing here knows about sensors, topics or Home Assistant.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace btthermo::mqtt {

struct TMqttMessage {
  std::string Topic;
  std::string Payload;  // bytes; empty with Retain removes a retained message
  int Qos = 0;          // 0 or 1
  bool Retain = false;
};

struct TConnectOptions {
  std::string Host;      // a host name or an address
  int Port = 1883;       // 1..65535
  std::string ClientId;  // unique per broker
  std::string UserName;  // empty: none
  std::string Password;  // only with a user name; never logged
  bool UseTls = false;   // with the system's CA store (POSIX backend only)
  // The certificate authorities' file the broker's certificate is checked
  // against instead of the system's (tests); empty: the system's.
  std::string CaFile;
  std::chrono::seconds KeepAlive{30};
  std::optional<TMqttMessage> Will;  // sent by the broker if the connection is lost
  // How long Connect may take in all (resolving, TCP, TLS, CONNACK).
  std::chrono::milliseconds Timeout{5000};
};

// Why a connection failed or ended.  Refused: the broker answered CONNACK
// with a non-zero code (Code, 1..5); retrying with the same settings is
// pointless.  Network: resolving, connecting, reading or writing failed
// (Code: the system's error code, or 0), or the broker went silent.
// Reason says what happened in terms the status text is chosen by
// (FailureText in mqtt_publisher.h); Text is the detail that goes with it:
// the host that does not resolve, the TLS library's words, or for Other the
// system's or the library's text.  Never the password.
struct TFailure {
  enum class TKind { kNetwork, kRefused, kProtocol } Kind = TKind::kNetwork;
  long Code = 0;
  std::string Text;
  enum class TReason {
    kOther,                 // Text: the system's or the library's words
    kNoAnswer,              // no CONNACK, PINGRESP or acknowledgement in time
    kHostNotFound,          // Text: the host
    kConnectionRefused,     // nothing accepts TCP connections at the port
    kConnectionLost,        // closed or reset by the other side
    kUntrustedCertificate,  // the certificate's issuer is not trusted
    kHostNameMismatch,      // the certificate is for another host name
    kTls,                   // any other TLS failure; Text: the TLS library's words
    kPacketTooLarge,        // the broker announced a packet over the limit
    kMalformed,             // the broker broke the protocol; Text: how
    kNoTls,                 // TLS asked of a backend without it
    kUnsendable,            // a message MQTT cannot carry
    kSubscriptionRefused,   // SUBACK's failure code
  } Reason = TReason::kOther;
};
using TResult = std::optional<TFailure>;  // empty: success

class TConnection {
 public:
  TConnection();
  ~TConnection();  // closes the socket without a DISCONNECT (as a crash would)
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Connects and waits for the broker's CONNACK, at most options.Timeout.
  // Any earlier connection is dropped first.
  TResult Connect(const TConnectOptions& options);
  bool Connected() const;

  // Sends one message.  QoS 1 waits (serving the connection) for its
  // PUBACK at most timeout; QoS 0 returns once it is handed to the socket.
  TResult Publish(const TMqttMessage& message,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Subscribes at QoS 0 and waits for the SUBACK at most timeout.
  TResult Subscribe(const std::string& topicFilter,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Serves the connection for up to timeout: reads what the broker sends
  // (messages of the subscriptions go to onMessage), answers and sends the
  // keep-alive pings in time, and notices a broker gone silent.  Returns
  // early when Wake is called from another thread.  A failure means the
  // connection is gone (Connected() is then false).
  TResult Serve(std::chrono::milliseconds timeout,
                const std::function<void(const TMqttMessage&)>& onMessage);

  // Makes a Serve under way (or the next one) return at once.  The only
  // call safe from another thread.
  void Wake();

  // Sends DISCONNECT (the broker then drops the will) and closes.
  void Disconnect();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace btthermo::mqtt
