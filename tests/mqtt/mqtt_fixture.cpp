#include "mqtt_fixture.h"

#include <gtest/gtest.h>
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace btthermo::mqtt::test {
namespace {

// Runs a shell command; its standard output.
std::string Run(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int result = pclose(pipe);
  if (status != nullptr) *status = result;
  return output;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string CheckedDiscovery(const std::string& document, const std::string& arguments);

}  // namespace

TBroker::TBroker() : TBroker(std::string(), std::string()) {}

TBroker::TBroker(const std::string& certFile, const std::string& keyFile) {
  std::string pattern = (std::filesystem::temp_directory_path() / "btthermo-mqtt-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "no temporary folder";
    return;
  }
  dir_ = pattern;
  int status = 0;
  const std::string port =
      Run("bash " + Quoted(BTTHERMO_TEST_BROKER) + " start " + Quoted(dir_) +
              (certFile.empty() ? std::string()
                                : std::string(" ") + kUser + " " + kPassword + " '' " +
                                      Quoted(certFile) + " " + Quoted(keyFile)),
          &status);
  port_ = std::atoi(port.c_str());
  if (status != 0 || port_ <= 0) ADD_FAILURE() << "the broker did not start: " << port;
  probes_ = LoggedConnections();
}

TBroker::~TBroker() {
  if (dir_.empty()) return;
  Stop();
  if (::testing::Test::HasFailure()) std::cerr << "The broker's log:\n" << Log();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void TBroker::Stop() { Run("bash " + Quoted(BTTHERMO_TEST_BROKER) + " stop " + Quoted(dir_)); }

void TBroker::Restart() {
  int status = 0;
  const std::string port = Run("bash " + Quoted(BTTHERMO_TEST_BROKER) + " start " + Quoted(dir_) +
                                   " " + kUser + " " + kPassword + " " + std::to_string(port_),
                               &status);
  if (status != 0 || std::atoi(port.c_str()) != port_) {
    ADD_FAILURE() << "the broker did not start again: " << port;
  }
  probes_ = LoggedConnections();
}

int TBroker::ConnectionsSeen() const { return LoggedConnections() - probes_; }

int TBroker::LoggedConnections() const {
  std::ifstream log(dir_ + "/broker.log");
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("New connection from") != std::string::npos) ++count;
  }
  return count;
}

std::string TBroker::Log() const {
  std::ifstream log(dir_ + "/broker.log");
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

TObserver::TObserver(int port, int qos) {
  static const int initialised = mosquitto_lib_init();
  (void)initialised;
  client_ = mosquitto_new(nullptr, true, this);
  mosquitto_username_pw_set(client_, kUser, kPassword);
  mosquitto_message_callback_set(client_, &TObserver::OnMessage);
  mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
    auto* observer = static_cast<TObserver*>(self);
    const std::lock_guard lock(observer->lock_);
    observer->seen_.push_back(TSeen{"(subscribed)", "", false});
    observer->changed_.notify_all();
  });
  if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_subscribe(client_, nullptr, "#", qos) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
    ADD_FAILURE() << "the observer cannot connect to port " << port;
    return;
  }
  const auto subscribed = [](const TSeen& s) { return s.Topic == "(subscribed)"; };
  if (!WaitFor([&](const std::vector<TSeen>& seen) {
        return std::any_of(seen.begin(), seen.end(), subscribed);
      })) {
    ADD_FAILURE() << "the observer's subscription was not acknowledged";
  }
  const std::lock_guard lock(lock_);
  std::erase_if(seen_, subscribed);
}

TObserver::~TObserver() {
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
}

void TObserver::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* observer = static_cast<TObserver*>(self);
  TSeen seen{message->topic,
             std::string(static_cast<const char*>(message->payload),
                         static_cast<std::size_t>(message->payloadlen)),
             message->retain, message->qos};
  const std::lock_guard lock(observer->lock_);
  observer->seen_.push_back(std::move(seen));
  observer->changed_.notify_all();
}

bool TObserver::WaitFor(const std::function<bool(const std::vector<TSeen>&)>& done,
                        std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, timeout, [&] { return done(seen_); });
}

bool TObserver::WaitForMessage(const std::string& topic, const std::string& payload,
                               std::chrono::milliseconds timeout) {
  return WaitFor(
      [&](const std::vector<TSeen>& seen) {
        for (const TSeen& s : seen) {
          if (s.Topic == topic && s.Payload == payload) return true;
        }
        return false;
      },
      timeout);
}

std::vector<TSeen> TObserver::Seen() {
  const std::lock_guard lock(lock_);
  return seen_;
}

std::vector<TSeen> TObserver::SeenOn(const std::string& topic) {
  std::vector<TSeen> on;
  for (TSeen& s : Seen()) {
    if (s.Topic == topic) on.push_back(std::move(s));
  }
  return on;
}

bool TObserver::Publish(const std::string& topic, const std::string& payload, bool retain) {
  return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), 0, retain) == MOSQ_ERR_SUCCESS;
}

bool TObserver::Sync() {
  const std::string marker = "sync-" + std::to_string(++syncs_);
  const std::string topic = "observer/" + std::to_string(getpid()) + "/sync";
  return Publish(topic, marker) && WaitForMessage(topic, marker);
}

std::string DiscoveryProblems(const std::string& document, const std::string& sensorName,
                              const std::string& deviceId) {
  return CheckedDiscovery(
      document, Quoted(Hex(sensorName)) + " " + Quoted(deviceId) + " " + Quoted(BTTHERMO_VERSION));
}

std::string BridgeDiscoveryProblems(const std::string& document, const std::string& sensorName,
                                    const std::string& deviceId, const std::string& bridgeId,
                                    const std::string& entity) {
  return CheckedDiscovery(document, Quoted(Hex(sensorName)) + " " + Quoted(deviceId) + " " +
                                        Quoted(BTTHERMO_VERSION) + " " + Quoted(bridgeId) + " " +
                                        Quoted(entity));
}

namespace {

// check_discovery.py with these arguments on the document.
std::string CheckedDiscovery(const std::string& document, const std::string& arguments) {
  char path[] = "/tmp/btthermo-discovery-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no temporary file";
  const bool written =
      write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
  close(fd);
  int status = 0;
  std::string output =
      Run("python3 " + Quoted(BTTHERMO_CHECK_DISCOVERY) + " " + arguments + " <" + path + " 2>&1",
          &status);
  unlink(path);
  if (!written) return "the document was not written";
  if (status != 0 && output.empty()) output = "check_discovery.py failed";
  return status == 0 ? std::string() : output;
}

}  // namespace

bool Eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace btthermo::mqtt::test
