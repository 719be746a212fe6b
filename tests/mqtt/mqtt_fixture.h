// What the MQTT tests share: a private Mosquitto broker (test_broker.sh) in
// a temporary folder, an observer that watches it through libmosquitto's own
// client, and the discovery document's check by Python's JSON parser.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace btthermo::mqtt::test {

inline constexpr const char* kUser = "btthermo";
inline constexpr const char* kPassword = "test-secret";

// A Mosquitto broker on 127.0.0.1, with the user kUser / kPassword.
class TBroker {
 public:
  TBroker();  // starts it; a failure to start fails the test
  // One that speaks TLS only, with this certificate and its key (PEM).
  TBroker(const std::string& certFile, const std::string& keyFile);
  ~TBroker();  // stops it and removes its folder
  TBroker(const TBroker&) = delete;
  TBroker& operator=(const TBroker&) = delete;

  int Port() const { return port_; }
  void Stop();
  void Restart();  // on the same port
  // How many connections the broker has been offered ("New connection")
  // since it last started, leaving out the script's own check that it
  // listens.
  int ConnectionsSeen() const;
  // Its log: every connection, message and disconnection.
  std::string Log() const;

 private:
  int LoggedConnections() const;
  std::string dir_;
  int port_ = 0;
  int probes_ = 0;
};

struct TSeen {
  std::string Topic;
  std::string Payload;
  bool Retain = false;
  int Qos = 0;  // as delivered: at most the subscription's
};

// A client of the broker, subscribed to everything ("#") at qos; it records
// each message it receives, in order.
class TObserver {
 public:
  explicit TObserver(int port, int qos = 0);
  ~TObserver();
  TObserver(const TObserver&) = delete;
  TObserver& operator=(const TObserver&) = delete;

  // Waits until what was seen satisfies done, at most timeout.
  bool WaitFor(const std::function<bool(const std::vector<TSeen>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until a message on topic with payload has been seen.
  bool WaitForMessage(const std::string& topic, const std::string& payload,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything seen up to now.
  std::vector<TSeen> Seen();
  // Everything on topic up to now.
  std::vector<TSeen> SeenOn(const std::string& topic);
  bool Publish(const std::string& topic, const std::string& payload, bool retain = false);
  // Sends a message of its own and waits until it comes back: whatever the
  // broker had to send before (the retained messages of the subscription)
  // has then been seen.
  bool Sync();

 private:
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  mosquitto* client_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<TSeen> seen_;
  int syncs_ = 0;
};

// What is wrong with the discovery document (empty: nothing), by
// check_discovery.py.
std::string DiscoveryProblems(const std::string& document, const std::string& sensorName,
                              const std::string& deviceId);
// The same for a bridge's documents: the availability needs the bridge and
// the sensor; `entity` "temperature" or "problem".
std::string BridgeDiscoveryProblems(const std::string& document, const std::string& sensorName,
                                    const std::string& deviceId, const std::string& bridgeId,
                                    const std::string& entity);

// Waits until check() holds, at most timeout.
bool Eventually(const std::function<bool()>& check,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace btthermo::mqtt::test
