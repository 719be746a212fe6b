// The Winsock MQTT connection against a real Mosquitto broker on 127.0.0.1
// (tests/mqtt/test_broker.sh, started by scripts/test_windows.sh), whose
// port is the first argument; user "btthermo", password "test-secret".
// A few failures a real broker cannot show are played by a socket of the
// test's own: a listener that never answers, and a broker that goes silent.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "mqtt/mqtt_connection.h"
#include "mqtt/mqtt_publisher.h"  // FailureText
#include "mqtt/texts.h"

using namespace btthermo::mqtt;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

int BrokerPort = 0;
const std::string Password = "test-secret";

TConnectOptions Options(const std::string& clientId) {
  TConnectOptions options;
  options.Host = "127.0.0.1";
  options.Port = BrokerPort;
  options.ClientId = clientId;
  options.UserName = "btthermo";
  options.Password = Password;
  options.KeepAlive = 2s;
  options.Timeout = 3000ms;
  return options;
}

std::string Describe(const TResult& result) {
  if (!result) return "success";
  std::string text = "kind ";
  text += std::to_string(static_cast<int>(result->Kind));
  text += ", code ";
  text += std::to_string(result->Code);
  text += ": ";
  text += result->Text;
  return text;
}

// A loopback TCP socket of the test's own, listening (or only bound) on a
// port of its own.
struct TLocalSocket {
  SOCKET Socket = INVALID_SOCKET;
  int Port = 0;
  explicit TLocalSocket(bool listen) {
    Socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    ::bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(Socket, reinterpret_cast<sockaddr*>(&address), &size);
    Port = ntohs(address.sin_port);
    if (listen) ::listen(Socket, 4);
  }
  ~TLocalSocket() { ::closesocket(Socket); }
};

// Serves until messages holds a message on topic with payload, at most 5 s.
bool ServeUntil(TConnection& connection, std::vector<TMqttMessage>& messages,
                const std::string& topic, const std::string& payload) {
  const auto deadline = TClock::now() + 5s;
  const auto has = [&] {
    for (const auto& message : messages) {
      if (message.Topic == topic && message.Payload == payload) return true;
    }
    return false;
  };
  while (!has() && TClock::now() < deadline) {
    const auto failure =
        connection.Serve(200ms, [&](const TMqttMessage& message) { messages.push_back(message); });
    if (!CHECK(!failure)) {
      std::printf("   %s\n", Describe(failure).c_str());
      return false;
    }
  }
  return has();
}

const TMqttMessage* Find(const std::vector<TMqttMessage>& messages, const std::string& topic) {
  for (const auto& message : messages) {
    if (message.Topic == topic) return &message;
  }
  return nullptr;
}

void ConnectsAndIsRefusedWithTheBrokersCode() {
  TConnection connection;
  CHECK(!connection.Connected());
  const auto ok = connection.Connect(Options("wine-connect"));
  CHECK_EQ(Describe(ok), std::string("success"));
  CHECK(connection.Connected());
  connection.Disconnect();
  CHECK(!connection.Connected());

  const struct {
    const char* UserName;
    const char* Password;
  } refusals[] = {{"btthermo", "wrong-secret"}, {"nobody", "test-secret"}};
  for (const auto& refusal : refusals) {
    TConnectOptions options = Options("wine-refused");
    options.UserName = refusal.UserName;
    options.Password = refusal.Password;
    const auto failure = connection.Connect(options);
    if (!CHECK(failure.has_value())) continue;
    CHECK(failure->Kind == TFailure::TKind::kRefused);
    CHECK_EQ(failure->Code, 5);
    CHECK_EQ(failure->Text, std::string("not authorised"));
    CHECK(failure->Text.find(refusal.Password) == std::string::npos);
    CHECK(!connection.Connected());
  }
}

void NetworkFailuresComeWithinTheTimeout() {
  TLocalSocket bound(false);    // nothing listens on its port
  TLocalSocket listener(true);  // takes the connection, never answers
  using TReason = TFailure::TReason;
  const struct {
    const char* Name;
    std::string Host;
    int Port;
    long Code;  // -1: any non-zero code
    TReason Reason;
    std::string Status;
  } cases[] = {
      {"a host that does not resolve", "nonexistent.invalid", 1883, -1, TReason::kHostNotFound,
       "MQTT: сервер не найден: nonexistent.invalid"},
      {"nothing listening on the port", "127.0.0.1", bound.Port, WSAECONNREFUSED,
       TReason::kConnectionRefused, "MQTT: сервер отклонил подключение"},
      {"a listener that never answers CONNACK", "127.0.0.1", listener.Port, 0, TReason::kNoAnswer,
       "MQTT: сервер не отвечает"},
  };
  for (const auto& c : cases) {
    std::printf("   %s\n", c.Name);
    TConnection connection;
    TConnectOptions options = Options("wine-network");
    options.Host = c.Host;
    options.Port = c.Port;
    options.Timeout = 1500ms;
    const auto start = TClock::now();
    const auto failure = connection.Connect(options);
    const auto took = TClock::now() - start;
    if (!CHECK(failure.has_value())) continue;
    std::printf("   -> %s\n", Describe(failure).c_str());
    CHECK(failure->Kind == TFailure::TKind::kNetwork);
    if (c.Code < 0) {
      CHECK(failure->Code != 0);
    } else {
      CHECK_EQ(failure->Code, c.Code);
    }
    CHECK(failure->Reason == c.Reason);
    CHECK_EQ(FailureText(*failure), c.Status);
    CHECK(!failure->Text.empty());
    CHECK(failure->Text.find(Password) == std::string::npos);
    // The timeout holds (with room for a slow machine).
    CHECK(took < options.Timeout + 2s);
    CHECK(!connection.Connected());
  }

  TConnection connection;
  TConnectOptions options = Options("wine-tls");
  options.UseTls = true;
  const auto failure = connection.Connect(options);
  if (CHECK(failure.has_value())) {
    CHECK(failure->Kind == TFailure::TKind::kProtocol);
    CHECK(failure->Reason == TFailure::TReason::kNoTls);
    CHECK_EQ(FailureText(*failure), std::string(kStatusNoTls));
  }
  const auto notConnected = connection.Publish({"btthermo/wine/x", "1", 0, false});
  CHECK(notConnected.has_value() && notConnected->Kind == TFailure::TKind::kNetwork);
  if (notConnected) CHECK_EQ(FailureText(*notConnected), std::string(kStatusConnectionLost));
}

void PublishedMessagesComeBackThroughServe() {
  TConnection subscriber;
  if (!CHECK(!subscriber.Connect(Options("wine-subscriber")))) return;
  CHECK(!subscriber.Subscribe("btthermo/wine/data/#"));

  // Its own messages, QoS 1 retained and QoS 0, come back to it; a message
  // that arrives while a QoS 1 publish waits for its PUBACK is kept for
  // the next Serve.
  CHECK(!subscriber.Publish({"btthermo/wine/data/retained", "21.5", 1, true}));
  CHECK(!subscriber.Publish({"btthermo/wine/data/live", "22", 0, false}));
  CHECK(!subscriber.Publish({"btthermo/wine/other", "-", 1, false}));
  std::vector<TMqttMessage> messages;
  CHECK(ServeUntil(subscriber, messages, "btthermo/wine/data/live", "22"));
  CHECK(ServeUntil(subscriber, messages, "btthermo/wine/data/retained", "21.5"));
  CHECK_EQ(messages.size(), 2u);
  CHECK(Find(messages, "btthermo/wine/other") == nullptr);

  // A later subscriber gets the retained one, marked retained.
  TConnection late;
  if (!CHECK(!late.Connect(Options("wine-late")))) return;
  CHECK(!late.Subscribe("btthermo/wine/data/retained"));
  std::vector<TMqttMessage> retained;
  CHECK(ServeUntil(late, retained, "btthermo/wine/data/retained", "21.5"));
  if (CHECK_EQ(retained.size(), 1u)) CHECK(retained[0].Retain);
  // An empty retained message removes it.
  CHECK(!late.Publish({"btthermo/wine/data/retained", "", 1, true}));
  late.Disconnect();
  subscriber.Disconnect();
}

void TheWillComesWhenAConnectionIsDroppedWithoutDisconnect() {
  TConnection watcher;
  if (!CHECK(!watcher.Connect(Options("wine-watcher")))) return;
  CHECK(!watcher.Subscribe("btthermo/wine/status/#"));

  // One leaves with DISCONNECT (no will), one is destroyed (its will).
  for (const char* name : {"leaving", "dropped"}) {
    TConnectOptions options = Options(std::string("wine-") + name);
    options.Will = TMqttMessage{std::string("btthermo/wine/status/") + name, "offline", 1, false};
    auto connection = std::make_unique<TConnection>();
    if (!CHECK(!connection->Connect(options))) return;
    CHECK(!connection->Publish({options.Will->Topic, "online", 1, false}));
    if (std::string(name) == "leaving") connection->Disconnect();
    connection.reset();
  }
  std::vector<TMqttMessage> messages;
  CHECK(ServeUntil(watcher, messages, "btthermo/wine/status/dropped", "offline"));
  CHECK(ServeUntil(watcher, messages, "btthermo/wine/status/leaving", "online"));
  for (const auto& message : messages) {
    CHECK(!(message.Topic == "btthermo/wine/status/leaving" && message.Payload == "offline"));
  }
}

void WakeEndsAServe() {
  TConnection connection;
  if (!CHECK(!connection.Connect(Options("wine-wake")))) return;
  // Only a guard against a Serve that ignores Wake: it would take 10 s.
  const auto serveTakes = [&] {
    const auto start = TClock::now();
    CHECK(!connection.Serve(10s, [](const TMqttMessage&) {}));
    return TClock::now() - start;
  };
  std::thread waker([&] {
    std::this_thread::sleep_for(300ms);
    connection.Wake();
  });
  CHECK(serveTakes() < 8s);
  waker.join();
  connection.Wake();  // before the Serve: it returns at once
  CHECK(serveTakes() < 8s);
  CHECK(connection.Connected());
}

void PingsKeepTheConnectionAndASilentBrokerIsNoticed() {
  // KeepAlive 2 s: the broker drops a client silent for 3 s (Mosquitto
  // looks only every few seconds: 8 s of serving are sure to be seen).
  TConnection connection;
  if (!CHECK(!connection.Connect(Options("wine-keepalive")))) return;
  const auto until = TClock::now() + 8s;
  while (TClock::now() < until) {
    const auto failure = connection.Serve(1000ms, nullptr);
    if (!CHECK(!failure)) {
      std::printf("   %s\n", Describe(failure).c_str());
      break;
    }
  }
  CHECK(connection.Connected());
  CHECK_EQ(Describe(connection.Publish({"btthermo/wine/alive", "1", 1, false})),
           std::string("success"));

  // A broker that answers CONNACK and then nothing, pings included.
  TLocalSocket listener(true);
  std::thread silent([&] {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener.Socket, &readable);
    timeval wait{10, 0};
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return;
    SOCKET client = ::accept(listener.Socket, nullptr, nullptr);
    const DWORD readTimeout = 15000;
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&readTimeout),
                 sizeof readTimeout);
    char buffer[256];
    ::recv(client, buffer, sizeof buffer, 0);  // CONNECT
    const char connack[] = {0x20, 0x02, 0x00, 0x00};
    ::send(client, connack, sizeof connack, 0);
    // Reads the pings until the client goes, and answers none.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::closesocket(client);
  });
  TConnectOptions options = Options("wine-silent");
  options.Port = listener.Port;
  options.KeepAlive = 1s;
  TConnection lonely;
  CHECK_EQ(Describe(lonely.Connect(options)), std::string("success"));
  const auto failure = lonely.Serve(10s, nullptr);
  if (CHECK(failure.has_value())) {
    CHECK(failure->Kind == TFailure::TKind::kNetwork);
    CHECK(failure->Reason == TFailure::TReason::kNoAnswer);
    CHECK_EQ(FailureText(*failure), std::string("MQTT: сервер не отвечает"));
  }
  CHECK(!lonely.Connected());
  silent.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (BrokerPort = std::atoi(argv[1])) <= 0) {
    std::printf("usage: mqtt_connection_test BROKER_PORT\n");
    return 2;
  }
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  check::Run("connects, and is refused with the broker's code",
             ConnectsAndIsRefusedWithTheBrokersCode);
  check::Run("network failures come within the timeout", NetworkFailuresComeWithinTheTimeout);
  check::Run("published messages come back through Serve", PublishedMessagesComeBackThroughServe);
  check::Run("the will comes when a connection is dropped without DISCONNECT",
             TheWillComesWhenAConnectionIsDroppedWithoutDisconnect);
  check::Run("Wake ends a Serve", WakeEndsAServe);
  check::Run("pings keep the connection, a silent broker is noticed",
             PingsKeepTheConnectionAndASilentBrokerIsNoticed);
  return check::Summary();
}
