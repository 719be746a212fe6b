// The Winsock MQTT connection against a broker that misbehaves on purpose
// (tests/mqtt/hostile_broker.py, started by scripts/test_windows.sh; its
// port is the first argument, its log the second): a PUBLISH announcing
// 268,435,455 bytes is refused as soon as its length is read, with the
// memory never taken; a message on a topic not subscribed to is dropped; a
// length that never ends is noticed by the keep-alive.  After each, the
// next connection works.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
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
using TReason = TFailure::TReason;

namespace {

int BrokerPort = 0;
std::string BrokerLog;

TConnectOptions Options(const std::string& clientId) {
  TConnectOptions options;
  options.Host = "127.0.0.1";
  options.Port = BrokerPort;
  options.ClientId = clientId;
  options.KeepAlive = 1s;
  options.Timeout = 3000ms;
  return options;
}

std::string Describe(const TResult& result) {
  if (!result) return "success";
  return std::to_string(static_cast<int>(result->Reason)) + ": " + result->Text;
}

// The process's private memory now and at its peak, in bytes.
struct TMemory {
  std::size_t Now = 0;
  std::size_t Peak = 0;
};
TMemory Memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  return {counters.PagefileUsage, counters.PeakPagefileUsage};
}

std::string Log() {
  std::ifstream log(BrokerLog);
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

// Serves until the connection fails (its failure), at most 20 s.
TResult ServeUntilFailure(TConnection& connection, std::vector<TMqttMessage>& messages) {
  const auto until = TClock::now() + 20s;
  while (TClock::now() < until) {
    if (TResult failure = connection.Serve(
            200ms, [&](const TMqttMessage& message) { messages.push_back(message); })) {
      return failure;
    }
  }
  return std::nullopt;
}

void WorksAgain() {
  TConnection connection;
  CHECK_EQ(Describe(connection.Connect(Options("behaves"))), std::string("success"));
  CHECK_EQ(Describe(connection.Subscribe("btthermo/hostile/in")), std::string("success"));
  CHECK_EQ(Describe(connection.Publish({"btthermo/hostile/out", "1", 1, false})),
           std::string("success"));
  connection.Disconnect();
}

void AMessageOnATopicNotSubscribedToIsDropped() {
  TConnection connection;
  if (!CHECK_EQ(Describe(connection.Connect(Options("unsubscribed"))), std::string("success"))) {
    return;
  }
  CHECK(!connection.Subscribe("btthermo/hostile/in"));
  std::vector<TMqttMessage> messages;
  const auto until = TClock::now() + 10s;
  while (messages.empty() && TClock::now() < until) {
    if (!CHECK(!connection.Serve(200ms, [&](const TMqttMessage& m) { messages.push_back(m); }))) {
      break;
    }
  }
  // Sent in this order: the one not subscribed to is gone, the other came.
  if (CHECK_EQ(messages.size(), 1u)) {
    CHECK_EQ(messages[0].Topic, std::string("btthermo/hostile/in"));
    CHECK_EQ(messages[0].Payload, std::string("for-you"));
  }
  CHECK(connection.Connected());
  connection.Disconnect();
}

void AnOversizePacketIsRefusedAtItsLength() {
  const TMemory before = Memory();
  {
    TConnection connection;
    if (!CHECK_EQ(Describe(connection.Connect(Options("oversize"))), std::string("success"))) {
      return;
    }
    CHECK(!connection.Subscribe("btthermo/hostile/in"));
    std::vector<TMqttMessage> messages;
    const TResult failure = ServeUntilFailure(connection, messages);
    if (CHECK(failure.has_value())) {
      std::printf("   -> %s\n", Describe(failure).c_str());
      CHECK(failure->Reason == TReason::kPacketTooLarge);
      CHECK_EQ(FailureText(*failure), std::string("MQTT: слишком большой пакет от сервера"));
    }
    CHECK(messages.empty());
    CHECK(!connection.Connected());
  }
  // The broker found the connection closed long before its 16 MiB were
  // sent ("oversize closed after N", N the body's bytes).
  std::string log;
  std::size_t at = std::string::npos;
  const auto until = TClock::now() + 10s;
  while ((at = (log = Log()).find("oversize closed after ")) == std::string::npos &&
         TClock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  if (CHECK(at != std::string::npos)) {
    const long sent = std::atol(log.c_str() + at + std::string("oversize closed after ").size());
    std::printf("   the broker sent %ld bytes of the body before the close\n", sent);
    CHECK(sent < (4L << 20));
  } else {
    std::printf("%s\n", log.c_str());
  }
  // Neither held nor ever taken: a few pieces of 64 KiB at most.
  const TMemory after = Memory();
  std::printf("   private bytes %zu -> %zu, peak %zu -> %zu\n", before.Now, after.Now, before.Peak,
              after.Peak);
  CHECK(after.Peak < before.Peak + (4u << 20));
  CHECK(after.Now < before.Now + (1u << 20));
  WorksAgain();
}

void ALengthThatNeverEndsIsNoticedByTheKeepAlive() {
  TConnection connection;
  if (!CHECK_EQ(Describe(connection.Connect(Options("endless-length"))), std::string("success"))) {
    return;
  }
  CHECK(!connection.Subscribe("btthermo/hostile/in"));
  std::vector<TMqttMessage> messages;
  const TResult failure = ServeUntilFailure(connection, messages);
  if (CHECK(failure.has_value())) {
    CHECK(failure->Reason == TReason::kNoAnswer);
    CHECK_EQ(FailureText(*failure), std::string("MQTT: сервер не отвечает"));
  }
  CHECK(messages.empty());
  CHECK(!connection.Connected());
  WorksAgain();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (BrokerPort = std::atoi(argv[1])) <= 0) {
    std::printf("usage: mqtt_hostile_broker_test BROKER_PORT BROKER_LOG\n");
    return 2;
  }
  BrokerLog = argv[2];
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  check::Run("a message on a topic not subscribed to is dropped",
             AMessageOnATopicNotSubscribedToIsDropped);
  check::Run("an oversize packet is refused at its length, its memory never taken",
             AnOversizePacketIsRefusedAtItsLength);
  check::Run("a length that never ends is noticed by the keep-alive",
             ALengthThatNeverEndsIsNoticedByTheKeepAlive);
  return check::Summary();
}
