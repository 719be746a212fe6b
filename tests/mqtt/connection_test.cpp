// TConnection on a real Mosquitto broker: the will when the connection dies
// without a DISCONNECT, failures that end in time and say why (TLS ones on
// a TLS listener with certificates made here), Wake, a round trip.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "mqtt/mqtt_connection.h"
#include "mqtt/mqtt_publisher.h"  // FailureText
#include "mqtt/texts.h"
#include "mqtt_fixture.h"

namespace btthermo::mqtt {
namespace {

using namespace std::chrono_literals;
using test::kPassword;
using test::kUser;
using TClock = std::chrono::steady_clock;

// Settings that connect to the test's broker; each test then changes only what it is about, such
// as the host, the password or the will. The client id is passed in because the broker's log names
// clients by it.
TConnectOptions Options(int port, const std::string& clientId) {
  TConnectOptions options;
  options.Host = "127.0.0.1";
  options.Port = port;
  options.ClientId = clientId;
  options.UserName = kUser;
  options.Password = kPassword;
  options.KeepAlive = 5s;  // libmosquitto's shortest
  options.Timeout = 3s;
  return options;
}

// How the client holding the will goes away without a DISCONNECT.
enum class TDeath { kDestroyed, kKilled, kFrozen };

// Three ways to go silent. A destroyed connection and a killed process both close the socket,
// which the broker sees at once. A frozen process keeps its socket open, so only the missing
// keep-alive gives it away.
TEST(MqttConnection, TheWillIsSentWhenTheConnectionDiesWithoutDisconnect) {
  for (const TDeath death : {TDeath::kDestroyed, TDeath::kKilled, TDeath::kFrozen}) {
    SCOPED_TRACE(static_cast<int>(death));
    test::TBroker broker;
    const std::string topic = "will/" + std::to_string(static_cast<int>(death));
    TConnectOptions options = Options(broker.Port(), "will-test");
    // The will has the same topic as the "online" message and is retained like it, so "offline"
    // takes its place at the broker.
    options.Will = TMqttMessage{topic, "offline", 0, true};
    const TMqttMessage online{topic, "online", 0, true};

    // Used only in the kDestroyed round; in the other two the child makes a connection of its own.
    auto local = std::make_unique<TConnection>();
    pid_t child = -1;
    if (death == TDeath::kDestroyed) {
      ASSERT_EQ(local->Connect(options), std::nullopt);
      ASSERT_EQ(local->Publish(online), std::nullopt);
    } else {
      // A process of its own, forked before the observer's thread exists.
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        TConnection connection;
        const bool ok = !connection.Connect(options) && !connection.Publish(online);
        // One byte tells the parent how it went: 'y' once "online" is published, 'n' if connecting
        // or publishing failed.
        const char byte = ok ? 'y' : 'n';
        [[maybe_unused]] const auto written = write(ready[1], &byte, 1);
        // Serving keeps the connection alive until the signal comes, and the endless loop keeps
        // the child from running on into the parent's part of the test.
        for (;;) connection.Serve(1s, {});
      }
      // The parent gives up its copy of the writing end. If the child dies before it writes, read
      // then returns 0 and the assertion fails; with this end open it would wait for ever.
      close(ready[1]);
      char byte = 0;
      ASSERT_EQ(read(ready[0], &byte, 1), 1);
      close(ready[0]);
      ASSERT_EQ(byte, 'y');
    }
    test::TObserver observer(broker.Port());
    // "online" was published before this observer existed and reaches it only because it is
    // retained.
    ASSERT_TRUE(observer.WaitForMessage(topic, "online"));

    switch (death) {
      case TDeath::kDestroyed:
        // Destroyed without a call to Disconnect, which is what makes the will due.
        local.reset();
        break;
      case TDeath::kKilled:
        kill(child, SIGKILL);
        break;
      case TDeath::kFrozen:
        kill(child, SIGSTOP);
        break;
    }
    // The broker gives a silent client one and a half keep-alives (7.5 s);
    // the rest is room for a busy machine.
    EXPECT_TRUE(observer.WaitForMessage(topic, "offline", 20s));
    // SIGKILL also ends a stopped process. In the kKilled round the child is already dead but not
    // yet reaped, so its id is still its own and the second signal does nothing.
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
}

// A TCP listener on 127.0.0.1 that the kernel accepts connections for and
// that never reads or answers.
struct TSilentListener {
  // The address is left with port 0, so bind picks a free one and getsockname tells which. accept
  // is never called: the kernel completes connections for the backlog by itself, so a client gets
  // a TCP connection and then silence. On failure Port stays 0 and the test is marked as failed.
  TSilentListener() {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(Fd, 16) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "the silent listener: " << std::strerror(errno);
      return;
    }
    Port = ntohs(address.sin_port);
  }
  ~TSilentListener() {
    if (Fd >= 0) ::close(Fd);
  }
  // A copy would close the same descriptor a second time.
  TSilentListener(const TSilentListener&) = delete;
  TSilentListener& operator=(const TSilentListener&) = delete;
  int Fd = -1;
  int Port = 0;
};

// Every case must fail within the time limit, with its kind, its reason and the text that the user
// is shown.
TEST(MqttConnection, FailuresComeInTimeAndSayWhy) {
  test::TBroker broker;
  // A port nothing listens on: the broker's own, once it is stopped.
  test::TBroker stopped;
  stopped.Stop();
  const TSilentListener silent;
  struct TCase {
    std::string Name;
    std::string Host;
    int Port;
    std::string Password;
    TFailure::TKind Kind;
    // Compared only when it is 0 or more; -1 leaves it unchecked.
    long Code;
    std::optional<TFailure::TReason> Reason;  // empty: any
    std::string Status;                       // the status text shown for it; empty: any
    bool UseTls = false;
  };
  using TReason = TFailure::TReason;
  // Both odd ports lie outside 1 to 65535 and are expected as kProtocol, where a server that
  // cannot be reached is kNetwork. The unknown host is tried with and without TLS, because it must
  // be told as a host not found and not as a TLS error.
  const TCase cases[] = {
      {"wrong password", "127.0.0.1", broker.Port(), "wrong-secret", TFailure::TKind::kRefused, 5,
       TReason::kOther, "MQTT: сервер отказал: неверное имя пользователя или пароль"},
      {"nothing listens", "127.0.0.1", stopped.Port(), kPassword, TFailure::TKind::kNetwork, -1,
       TReason::kConnectionRefused, "MQTT: сервер отклонил подключение"},
      {"no such host", "nonexistent.invalid", broker.Port(), kPassword, TFailure::TKind::kNetwork,
       -1, TReason::kHostNotFound, "MQTT: сервер не найден: nonexistent.invalid"},
      {"no such host, with TLS", "nonexistent.invalid", broker.Port(), kPassword,
       TFailure::TKind::kNetwork, -1, TReason::kHostNotFound,
       "MQTT: сервер не найден: nonexistent.invalid", true},
      // A listener that takes the connection and never says a word: the
      // CONNACK does not come in time.
      {"silent listener", "127.0.0.1", silent.Port, kPassword, TFailure::TKind::kNetwork, -1,
       TReason::kNoAnswer, "MQTT: сервер не отвечает"},
      {"port 0", "127.0.0.1", 0, kPassword, TFailure::TKind::kProtocol, -1, TReason::kOther, ""},
      {"port 70000", "127.0.0.1", 70000, kPassword, TFailure::TKind::kProtocol, -1, TReason::kOther,
       ""},
      // TLS with a broker that speaks plain MQTT.
      {"TLS", "127.0.0.1", broker.Port(), kPassword, TFailure::TKind::kNetwork, -1, TReason::kTls,
       "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConnection connection;
    TConnectOptions options = Options(c.Port, "failure-test");
    options.Host = c.Host;
    options.Password = c.Password;
    options.UseTls = c.UseTls;
    // Shorter than the usual 3 s, so that the silent listener's case ends well inside the limit
    // checked below.
    options.Timeout = 1s;
    const auto start = TClock::now();
    const TResult result = connection.Connect(options);
    EXPECT_LT(TClock::now() - start, 3s);  // the timeout holds (a freeze guard)
    // Fatal, since everything after it reads the failure through result.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Kind, c.Kind);
    if (c.Code >= 0) {
      EXPECT_EQ(result->Code, c.Code);
    }
    if (c.Reason) {
      EXPECT_EQ(result->Reason, *c.Reason) << result->Text;
    }
    if (!c.Status.empty()) {
      EXPECT_EQ(FailureText(*result), c.Status);
    }
    if (result->Reason == TReason::kTls) {  // OpenSSL's words follow ("wrong version number")
      const std::string text = FailureText(*result);
      // rfind with position 0 tests whether the text starts with the prefix. The next two checks
      // ask for something after it, and for that not to be libmosquitto's general phrase, which
      // gives no cause.
      EXPECT_EQ(text.rfind(kStatusTlsError, 0), 0u) << text;
      EXPECT_GT(text.size(), std::string(kStatusTlsError).size()) << text;
      EXPECT_EQ(text.find("A TLS error occurred"), std::string::npos) << text;
    }
    EXPECT_FALSE(result->Text.empty());
    // The text may be shown or logged, so the password must not be in it.
    EXPECT_EQ(result->Text.find(c.Password), std::string::npos);
    EXPECT_FALSE(connection.Connected());
  }
}

// Runs a shell command; whether it succeeded.
bool Succeeds(const std::string& command) { return std::system(command.c_str()) == 0; }

// The same broker and certificate are used in all three cases; only the host name and the
// authority file given to the client differ.
TEST(MqttConnection, TlsFailuresSayWhetherTheCertificateIsUntrustedOrForAnotherName) {
  // An authority of the test's own and a broker certificate it signed for
  // "localhost" alone.
  std::string dir = (std::filesystem::temp_directory_path() / "btthermo-tls-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so it needs the writable buffer, and the paths
  // below can be put together only after it has run.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string ca = dir + "/ca.crt";
  const std::string cert = dir + "/server.crt";
  const std::string key = dir + "/server.key";
  // Each step runs only if the one before succeeded, and the output goes to openssl.log in the
  // folder. The name is put in subjectAltName, where host name checks look for it. chmod 644 lets
  // a broker that runs as another user read the key.
  ASSERT_TRUE(
      Succeeds("cd '" + dir +
               "' && exec >openssl.log 2>&1 && "
               "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
               "-subj /CN=btthermo-test-authority && "
               "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
               "-subj /CN=localhost && "
               "printf 'subjectAltName=DNS:localhost\\n' >server.ext && "
               "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
               "-out server.crt -days 2 -extfile server.ext && chmod 644 server.key"));
  {
    // The broker lives in this inner block, so it is gone before the folder with its certificate
    // and key is removed.
    test::TBroker broker(cert, key);
    using TReason = TFailure::TReason;
    const struct {
      const char* Name;
      const char* Host;
      std::string CaFile;
      std::optional<TReason> Reason;  // empty: connects
      const char* Status;
    } cases[] = {
        {"an authority the system does not know", "localhost", "", TReason::kUntrustedCertificate,
         "MQTT: сертификат сервера не заслуживает доверия"},
        {"a certificate for another name", "127.0.0.1", ca, TReason::kHostNameMismatch,
         "MQTT: сертификат выдан для другого имени сервера"},
        {"the authority known, the name right", "localhost", ca, std::nullopt, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      TConnection connection;
      TConnectOptions options = Options(broker.Port(), "tls-test");
      options.Host = c.Host;
      options.UseTls = true;
      options.CaFile = c.CaFile;
      const TResult result = connection.Connect(options);
      if (!c.Reason) {
        // The text is read only if the check fails, and then result does hold a failure.
        EXPECT_EQ(result, std::nullopt) << result->Text;
        // A publish at QoS 1 is acknowledged by the broker, so this shows that messages pass in
        // both directions over TLS.
        EXPECT_EQ(connection.Publish(TMqttMessage{"tls/ok", "1", 1, false}), std::nullopt);
        continue;
      }
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->Kind, TFailure::TKind::kNetwork);
      EXPECT_EQ(result->Reason, *c.Reason) << result->Text;
      EXPECT_EQ(FailureText(*result), c.Status);
      EXPECT_FALSE(connection.Connected());
    }
  }
  // With an error code given, remove_all reports a failure there and does not throw, so a leftover
  // folder cannot fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

TEST(MqttConnection, WakeEndsAServeAtOnce) {
  test::TBroker broker;
  TConnection connection;
  ASSERT_EQ(connection.Connect(Options(broker.Port(), "wake-test")), std::nullopt);

  // Woken before: the next Serve returns at once.
  connection.Wake();
  // The wake came while nobody was serving, so it must be remembered; if it were lost, this Serve
  // would last its full 30 s.
  auto start = TClock::now();
  EXPECT_EQ(connection.Serve(30s, {}), std::nullopt);
  EXPECT_LT(TClock::now() - start, 5s);

  // Woken from another thread while serving.
  std::thread waker([&] {
    // Gives the main thread time to enter Serve, so that the wake meets it waiting.
    std::this_thread::sleep_for(200ms);
    connection.Wake();
  });
  start = TClock::now();
  // Being woken is not a failure: the result is empty, and the connection is still up afterwards.
  EXPECT_EQ(connection.Serve(30s, {}), std::nullopt);
  EXPECT_LT(TClock::now() - start, 5s);
  // Needed before the end of the test: destroying a thread that has not been joined ends the whole
  // program.
  waker.join();
  EXPECT_TRUE(connection.Connected());
}

TEST(MqttConnection, PublishesAndReceivesThroughTheBroker) {
  test::TBroker broker;
  test::TObserver observer(broker.Port());
  TConnection connection;
  ASSERT_EQ(connection.Connect(Options(broker.Port(), "round-trip")), std::nullopt);
  // The "#" matches every topic under "in/", so the observer's "in/x" arrives here while the two
  // "out/" messages do not.
  ASSERT_EQ(connection.Subscribe("in/#"), std::nullopt);
  EXPECT_EQ(connection.Publish(TMqttMessage{"out/qos1", "one", 1, false}), std::nullopt);
  EXPECT_EQ(connection.Publish(TMqttMessage{"out/qos0", "zero", 0, true}), std::nullopt);
  EXPECT_TRUE(observer.WaitForMessage("out/qos1", "one"));
  EXPECT_TRUE(observer.WaitForMessage("out/qos0", "zero"));

  ASSERT_TRUE(observer.Publish("in/x", "hello"));
  std::vector<TMqttMessage> received;
  const auto deadline = TClock::now() + 10s;
  // One Serve may end without a message, so it is called again in slices of 500 ms until something
  // has come or 10 s have passed. A failure of the connection ends the test at once.
  while (received.empty() && TClock::now() < deadline) {
    ASSERT_EQ(connection.Serve(500ms, [&](const TMqttMessage& m) { received.push_back(m); }),
              std::nullopt);
  }
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Topic, "in/x");
  EXPECT_EQ(received[0].Payload, "hello");

  // A clean end: the broker logs a DISCONNECT, not a lost socket.
  connection.Disconnect();
  EXPECT_FALSE(connection.Connected());
  EXPECT_TRUE(test::Eventually(
      [&] { return broker.Log().find("Client round-trip disconnected.") != std::string::npos; }));
}

}  // namespace
}  // namespace btthermo::mqtt
