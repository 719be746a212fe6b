// TConnection against a broker that misbehaves on purpose
// (hostile_broker.py): a packet announced at 268,435,455 bytes, a message on
// a topic never subscribed to, a length that never ends.  The connection
// hands on only what it subscribed to, gives the memory back when the
// connection ends, says why in the status's words, and connects again; the
// publisher over it shows the status and is back by itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mqtt/mqtt_connection.h"
#include "mqtt/mqtt_publisher.h"  // FailureText
#include "mqtt/texts.h"
#include "mqtt_fixture.h"

namespace btthermo::mqtt {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using TReason = TFailure::TReason;

// hostile_broker.py in a folder of its own, ended at the test's end.
class THostileBroker {
 public:
  THostileBroker() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "btthermo-hostile-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no temporary folder";
      return;
    }
    dir_ = pattern;
    const std::string portFile = dir_ + "/port";
    const std::string logFile = dir_ + "/log";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("python3", "python3", BTTHERMO_HOSTILE_BROKER, portFile.c_str(), logFile.c_str(),
             "120", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!test::Eventually([&] { return std::filesystem::exists(portFile); })) {
      ADD_FAILURE() << "hostile_broker.py did not start";
      return;
    }
    std::ifstream(portFile) >> port_;
  }
  ~THostileBroker() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (::testing::Test::HasFailure()) std::cerr << "The fake broker's log:\n" << Log();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  THostileBroker(const THostileBroker&) = delete;
  THostileBroker& operator=(const THostileBroker&) = delete;

  int Port() const { return port_; }
  std::string Log() const {
    std::ifstream log(dir_ + "/log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TConnectOptions Options(int port, const std::string& clientId) {
  TConnectOptions options;
  options.Host = "127.0.0.1";
  options.Port = port;
  options.ClientId = clientId;
  options.KeepAlive = 5s;  // libmosquitto's shortest
  options.Timeout = 3s;
  return options;
}

// The process's resident memory (VmRSS), in bytes.
long ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string word; status >> word;) {
    if (word == "VmRSS:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return -1;
}

// Serves until the connection fails (its failure) or until 40 s have gone
// by (nothing), gathering the messages handed on.
TResult ServeUntilFailure(TConnection& connection, std::vector<TMqttMessage>& messages) {
  const auto until = TClock::now() + 40s;
  while (TClock::now() < until) {
    if (TResult failure = connection.Serve(
            500ms, [&](const TMqttMessage& message) { messages.push_back(message); })) {
      return failure;
    }
  }
  return std::nullopt;
}

// After each misbehaviour, a connection to the same broker works.
void WorksAgain(int port) {
  TConnection connection;
  ASSERT_EQ(connection.Connect(Options(port, "behaves")), std::nullopt);
  EXPECT_EQ(connection.Subscribe("btthermo/hostile/in"), std::nullopt);
  EXPECT_EQ(connection.Publish(TMqttMessage{"btthermo/hostile/out", "1", 1, false}), std::nullopt);
  EXPECT_TRUE(connection.Connected());
}

TEST(MqttHostileBroker, AMessageOnATopicNotSubscribedToIsDropped) {
  THostileBroker broker;
  TConnection connection;
  ASSERT_EQ(connection.Connect(Options(broker.Port(), "unsubscribed")), std::nullopt);
  ASSERT_EQ(connection.Subscribe("btthermo/hostile/in"), std::nullopt);
  std::vector<TMqttMessage> messages;
  const auto until = TClock::now() + 10s;
  while (messages.empty() && TClock::now() < until) {
    ASSERT_EQ(connection.Serve(200ms, [&](const TMqttMessage& m) { messages.push_back(m); }),
              std::nullopt);
  }
  // Sent in this order: the one not subscribed to is gone, the other came.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Topic, "btthermo/hostile/in");
  EXPECT_EQ(messages[0].Payload, "for-you");
  EXPECT_TRUE(connection.Connected());
}

TEST(MqttHostileBroker, AnOversizePacketIsNotKeptOnceTheConnectionEnds) {
  THostileBroker broker;
  const long before = ResidentBytes();
  ASSERT_GT(before, 0);
  {
    TConnection connection;
    ASSERT_EQ(connection.Connect(Options(broker.Port(), "oversize")), std::nullopt);
    ASSERT_EQ(connection.Subscribe("btthermo/hostile/in"), std::nullopt);
    std::vector<TMqttMessage> messages;
    // libmosquitto takes the body as it comes (it has no limit to set);
    // the broker then goes quiet, and the keep-alive ends the connection.
    const TResult failure = ServeUntilFailure(connection, messages);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Reason, TReason::kNoAnswer) << failure->Text;
    EXPECT_EQ(FailureText(*failure), kStatusNoAnswer);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(connection.Connected());
    EXPECT_NE(broker.Log().find("oversize sent 16777216"), std::string::npos) << broker.Log();
    // The 16 MiB body read is given back with the connection.
    EXPECT_LT(ResidentBytes() - before, 8L << 20) << before << " then " << ResidentBytes();
  }
  WorksAgain(broker.Port());
}

TEST(MqttHostileBroker, ALengthThatNeverEndsEndsByTheKeepAlive) {
  THostileBroker broker;
  TConnection connection;
  ASSERT_EQ(connection.Connect(Options(broker.Port(), "endless-length")), std::nullopt);
  ASSERT_EQ(connection.Subscribe("btthermo/hostile/in"), std::nullopt);
  std::vector<TMqttMessage> messages;
  const TResult failure = ServeUntilFailure(connection, messages);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->Reason, TReason::kNoAnswer) << failure->Text;
  EXPECT_EQ(FailureText(*failure), "MQTT: сервер не отвечает");
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(connection.Connected());
  WorksAgain(broker.Port());
}

TEST(MqttHostileBroker, ThePublisherSaysTheBrokerDoesNotAnswerAndTriesAgain) {
  THostileBroker broker;
  TMqttPublisher::TTiming timing;
  timing.KeepAlive = 5s;
  timing.ConnectTimeout = 2s;
  TMqttPublisher publisher(timing);
  TPublishSettings settings;
  settings.Enabled = true;
  settings.Host = "127.0.0.1";
  settings.Port = broker.Port();
  settings.DeviceId = "endless_length";  // the client id the broker goes by
  publisher.Configure(settings);
  // The broker's endless length swallows what follows it, the discovery's
  // PUBACK included: the publisher gives the connection up, says why, and
  // is back by itself.
  ASSERT_TRUE(test::Eventually(
      [&] { return publisher.Status().State == TPublisherStatus::TState::kRetrying; }, 30s))
      << publisher.Status().Text;
  EXPECT_EQ(publisher.Status().Text, "MQTT: сервер не отвечает");
  EXPECT_TRUE(test::Eventually(
      [&] {
        const std::string log = broker.Log();
        return log.find("connected endless_length") != log.rfind("connected endless_length");
      },
      15s))
      << broker.Log();
}

}  // namespace
}  // namespace btthermo::mqtt
