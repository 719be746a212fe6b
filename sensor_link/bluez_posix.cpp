// BlueZ on the system bus through sd-bus (libsystemd): the client on its
// own thread, the Bluetooth transport and the device watch over it.
//
// sd-bus rather than GDBus: libdbus, which the window's Qt D-Bus module
// loads, already depends on libsystemd on Debian, so the window loads
// nothing new, and a headless program needs libsystemd anyway; a
// connection used from one thread of ours needs no GLib main loop either.
//
// Threads: every sd-bus call is made on the client's thread.  Other threads
// hand it work (Post) and read what it keeps under mutex_; an open waits
// on its own thread for its connection (TPending).
#include "bluez_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "serial_port_posix.h"
#include "texts.h"

namespace btthermo::bluetooth {

namespace {

constexpr const char* kService = "org.bluez";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
// How long a ConnectProfile call may take before sd-bus gives up on it.
constexpr std::uint64_t kConnectCallUsec = 40'000'000;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A D-Bus error as the transport's code and, for one of no code of its
// own, its message.
struct TFailure {
  DWORD code = 0;
  std::string message;
};

TFailure FailureOf(const sd_bus_error* error) {
  const std::string name = error != nullptr && error->name != nullptr ? error->name : "";
  const std::string message =
      error != nullptr && error->message != nullptr && error->message[0] != '\0' ? error->message
                                                                                 : name;
  struct TKnown {
    const char* name;
    DWORD code;
  };
  static constexpr TKnown kKnown[] = {
      {"org.bluez.Error.Failed", kCodeNoAnswer},
      {"org.bluez.Error.NotAvailable", kCodeNoSerialPort},
      {"org.bluez.Error.BREDR.ProfileUnavailable", kCodeNoSerialPort},
      {"org.bluez.Error.NotPermitted", kCodeProfileTaken},
      {"org.bluez.Error.DoesNotExist", kCodeNotPaired},
      {"org.freedesktop.DBus.Error.UnknownObject", kCodeNotPaired},
      {"org.freedesktop.DBus.Error.ServiceUnknown", kCodeServiceGone},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", kCodeServiceGone},
      {"org.freedesktop.DBus.Error.NoReply", kCodeServiceGone},
      {"org.freedesktop.DBus.Error.Timeout", kCodeServiceGone},
      {"org.freedesktop.DBus.Error.Disconnected", kCodeServiceGone},
  };
  for (const TKnown& known : kKnown) {
    if (name == known.name) return {known.code, {}};
  }
  return {kCodeBusError, message};
}

// One Device1 object as bluetoothd tells it.
struct TDeviceState {
  std::string address;
  std::string alias;
  bool paired = false;
  bool serial = false;  // UUIDs hold the serial port service
  bool connected = false;
};

// Reads an a{sv} of Device1's properties into `device`; those it does not
// name stay as they are.
int ReadDeviceProperties(sd_bus_message* m, TDeviceState& device) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    const std::string name = key;
    char type = 0;
    const char* contents = nullptr;
    if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
    const std::string inner = contents != nullptr ? contents : "";
    if ((name == "Address" || name == "Alias") && inner == "s") {
      const char* text = nullptr;
      if ((r = sd_bus_message_read(m, "v", "s", &text)) < 0) return r;
      if (name == "Address") {
        device.address = Upper(text);
      } else {
        device.alias = text;
      }
    } else if ((name == "Paired" || name == "Connected") && inner == "b") {
      int value = 0;
      if ((r = sd_bus_message_read(m, "v", "b", &value)) < 0) return r;
      (name == "Paired" ? device.paired : device.connected) = value != 0;
    } else if (name == "UUIDs" && inner == "as") {
      if ((r = sd_bus_message_enter_container(m, 'v', "as")) < 0) return r;
      char** uuids = nullptr;
      if ((r = sd_bus_message_read_strv(m, &uuids)) < 0) return r;
      device.serial = false;
      for (char** u = uuids; u != nullptr && *u != nullptr; ++u) {
        if (Upper(*u) == Upper(kSerialPortUuid)) device.serial = true;
        std::free(*u);
      }
      std::free(static_cast<void*>(uuids));
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

// A connection handed over: true once it has dropped (Connected went
// false, bluetoothd asked for it back, the device or the service went).
struct TLinkDown {
  std::atomic<bool> down{false};
  // The unique name of the bluetoothd that handed it over: only that one
  // is told when it ends, never one that has taken org.bluez since.
  std::string service;
};

// An open waiting for its connection.
struct TPending {
  std::string address;
  std::string path;  // the device's object, once found
  bool registerTried = false;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool abandoned = false;  // the open stopped waiting
  int fd = -1;
  std::shared_ptr<TLinkDown> link;
  TFailure failure;
};

class TBluezClient {
 public:
  TBluezClient() {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }

  ~TBluezClient() {
    {
      std::lock_guard lock(queueMutex_);
      stop_ = true;
    }
    Wake();
    thread_.join();
    if (wake_ >= 0) close(wake_);
  }

  TBluezClient(const TBluezClient&) = delete;
  TBluezClient& operator=(const TBluezClient&) = delete;

  // On the opening thread: the connected socket to the sensor, or why not.
  std::shared_ptr<TPending> Connect(const std::string& address) {
    auto pending = std::make_shared<TPending>();
    pending->address = Upper(address);
    if (!Post([this, pending] { StartConnect(pending); })) {
      pending->failure = {kCodeServiceGone, {}};
      return pending;
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->changed.wait_for(lock, std::chrono::seconds(kConnectWaitSeconds),
                                   [&] { return pending->done; })) {
      pending->abandoned = true;  // a connection still coming is closed then
      pending->failure = {kCodeNoAnswer, {}};
    }
    return pending;
  }

  // Any thread: lets `service`, the bluetoothd that connected `path`, know
  // the connection is over.  Once it has gone, nobody is told: a bluetoothd
  // come back since has a connection of its own to that device, maybe the
  // next open's.
  void Disconnect(const std::string& path, const std::string& service) {
    Post([this, path, service] {
      if (bus_ == nullptr || service.empty()) return;
      CallOn(
          service.c_str(), path.c_str(), kDeviceInterface, "DisconnectProfile",
          [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kSerialPortUuid); },
          nullptr);
    });
  }

  bool Available() const {
    std::lock_guard lock(mutex_);
    return !owner_.empty();
  }

  std::vector<TDevice> Devices() const {
    std::vector<TDevice> devices;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [path, d] : devices_) {
        if (d.paired && d.serial && !d.address.empty()) {
          devices.push_back({d.address, d.alias, d.connected});
        }
      }
    }
    std::sort(devices.begin(), devices.end(), [](const TDevice& a, const TDevice& b) {
      return std::tie(a.alias, a.address) < std::tie(b.alias, b.address);
    });
    return devices;
  }

  int AddListener(std::function<void()> listener) {
    std::lock_guard lock(listenersMutex_);
    listeners_[++lastListener_] = std::move(listener);
    return lastListener_;
  }

  // Waits for a call of the listener under way, if any.
  void RemoveListener(int id) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(id);
  }

 private:
  using TAppend = std::function<int(sd_bus_message*)>;
  using TReply = std::function<void(sd_bus_message* reply, const sd_bus_error* error)>;

  struct TCall {
    TBluezClient* client;
    TReply done;
  };

  bool Post(std::function<void()> work) {
    {
      std::lock_guard lock(queueMutex_);
      if (stop_) return false;
      queue_.push_back(std::move(work));
    }
    Wake();
    return true;
  }

  void Wake() {
    const std::uint64_t one = 1;
    if (wake_ >= 0 && write(wake_, &one, sizeof one) < 0) {
      // The counter is full: the thread is due to wake anyway.
    }
  }

  // ---- The thread ----

  void Run() {
    auto nextTry = std::chrono::steady_clock::now();
    for (;;) {
      std::deque<std::function<void()>> work;
      bool stop = false;
      {
        std::lock_guard lock(queueMutex_);
        work.swap(queue_);
        stop = stop_;
      }
      if (stop) {
        // What was asked before the end is still done (a connection let go
        // as the last holder closes it): the bus is flushed as it closes.
        for (auto& item : work) item();
        break;
      }
      if (bus_ == nullptr && std::chrono::steady_clock::now() >= nextTry) {
        OpenBus();
        nextTry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      }
      for (auto& item : work) item();
      int r = 0;
      while (bus_ != nullptr && (r = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (bus_ != nullptr && r < 0) LoseBus();  // the bus itself went away

      pollfd fds[2] = {{wake_, POLLIN, 0}, {-1, 0, 0}};
      int timeout = 1000;
      if (bus_ != nullptr) {
        fds[1].fd = sd_bus_get_fd(bus_);
        fds[1].events = static_cast<short>(sd_bus_get_events(bus_));
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
          timespec now{};
          clock_gettime(CLOCK_MONOTONIC, &now);
          const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                        static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
          const std::uint64_t left = until > nowUsec ? (until - nowUsec + 999) / 1000 : 0;
          timeout = static_cast<int>(std::min<std::uint64_t>(left, 1000));
        }
      }
      if (poll(fds, bus_ != nullptr ? 2 : 1, timeout) > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        if (read(wake_, &count, sizeof count) < 0) {
          // Nothing counted: nothing to clear.
        }
      }
    }
    if (bus_ != nullptr) LoseBus();
    FailDeferred({kCodeServiceGone, {}});
  }

  void OpenBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return;
    bus_ = bus;
    generation_++;
    sd_bus_add_object(bus_, nullptr, kProfilePath, &TBluezClient::OnProfileCall, this);
    const std::string owner = std::string("type='signal',sender='org.freedesktop.DBus',") +
                              "interface='org.freedesktop.DBus',member='NameOwnerChanged'," +
                              "arg0='" + kService + "'";
    sd_bus_add_match(bus_, nullptr, owner.c_str(), &TBluezClient::OnOwnerChanged, this);
    sd_bus_add_match(bus_, nullptr,
                     "type='signal',sender='org.bluez',"
                     "interface='org.freedesktop.DBus.ObjectManager'",
                     &TBluezClient::OnObjects, this);
    sd_bus_add_match(bus_, nullptr,
                     "type='signal',sender='org.bluez',"
                     "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
                     &TBluezClient::OnProperties, this);
    const std::uint64_t generation = generation_;
    CallOn(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kService); },
        [this, generation](sd_bus_message* reply, const sd_bus_error* error) {
          // NameOwnerChanged may have told it first.
          if (generation != generation_ || known_) return;
          const char* name = nullptr;
          if (error == nullptr && sd_bus_message_read(reply, "s", &name) >= 0 && name != nullptr) {
            ServiceUp(name);
          } else {
            ServiceDown();
          }
        });
  }

  // The connection to the bus is lost: as if bluetoothd went, and a new
  // connection is tried after a while.
  void LoseBus() {
    ServiceDown();
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    generation_++;
  }

  // ---- The service's comings and goings ----

  void ServiceUp(const std::string& owner) {
    {
      std::lock_guard lock(mutex_);
      if (owner_ == owner) return;  // known already
      owner_ = owner;
      devices_.clear();
    }
    known_ = true;
    ready_ = false;
    registered_ = false;
    const std::uint64_t generation = ++serviceGeneration_;
    auto left = std::make_shared<int>(2);
    auto settled = [this, generation, left] {
      if (generation != serviceGeneration_ || --*left > 0) return;
      ready_ = true;
      RunDeferred();
    };
    Register([settled](const TFailure&) { settled(); });
    Call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
         [this, generation, settled](sd_bus_message* reply, const sd_bus_error* error) {
           if (generation != serviceGeneration_) return;
           if (error == nullptr) ReadObjects(reply);
           settled();
           Changed();
         });
    Changed();
  }

  void ServiceDown() {
    {
      std::lock_guard lock(mutex_);
      owner_.clear();
      devices_.clear();
    }
    known_ = true;
    ready_ = true;  // opens fail at once until it comes back
    registered_ = false;
    serviceGeneration_++;
    for (auto& [path, links] : links_) {
      for (auto& weak : links) {
        if (auto link = weak.lock()) link->down = true;
      }
    }
    links_.clear();
    for (auto& pending : connecting_) Finish(pending, {kCodeServiceGone, {}});
    connecting_.clear();
    FailDeferred({kCodeServiceGone, {}});
    Changed();
  }

  void Register(std::function<void(const TFailure&)> done) {
    const std::uint64_t generation = serviceGeneration_;
    Call(
        "/org/bluez", "org.bluez.ProfileManager1", "RegisterProfile",
        [](sd_bus_message* m) {
          return sd_bus_message_append(m, "osa{sv}", kProfilePath, kSerialPortUuid, 3, "Role", "s",
                                       "client", "Name", "s", "btthermo", "AutoConnect", "b", 0);
        },
        [this, generation, done](sd_bus_message*, const sd_bus_error* error) {
          if (generation != serviceGeneration_) return;
          TFailure failure;
          if (error != nullptr) failure = FailureOf(error);
          registered_ = error == nullptr;
          registerFailure_ = failure;
          done(failure);
        });
  }

  // ---- Connecting ----

  void StartConnect(const std::shared_ptr<TPending>& pending) {
    if (bus_ == nullptr) return Finish(pending, {kCodeServiceGone, {}});
    if (!known_ || !ready_) {
      deferred_.push_back(pending);
      return;
    }
    std::string path;
    {
      std::lock_guard lock(mutex_);
      if (owner_.empty()) return Finish(pending, {kCodeServiceGone, {}});
      for (const auto& [devicePath, device] : devices_) {
        if (device.address == pending->address && device.paired) path = devicePath;
      }
    }
    if (path.empty()) return Finish(pending, {kCodeNotPaired, {}});
    if (!registered_) {
      // Held by another program when last asked: it may have let go since.
      if (pending->registerTried) return Finish(pending, registerFailure_);
      pending->registerTried = true;
      return Register([this, pending](const TFailure&) { StartConnect(pending); });
    }
    pending->path = path;
    connecting_.push_back(pending);
    const std::uint64_t generation = serviceGeneration_;
    Call(
        path.c_str(), kDeviceInterface, "ConnectProfile",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kSerialPortUuid); },
        [this, pending, generation](sd_bus_message*, const sd_bus_error* error) {
          if (generation != serviceGeneration_) return;
          Forget(pending);
          // A reply with no connection before it: bluetoothd gave up.
          Finish(pending, error != nullptr ? FailureOf(error) : TFailure{kCodeNoAnswer, {}});
        },
        kConnectCallUsec);
  }

  void Forget(const std::shared_ptr<TPending>& pending) {
    connecting_.erase(std::remove(connecting_.begin(), connecting_.end(), pending),
                      connecting_.end());
  }

  // The open's result; the first one counts.  A connection nobody waits
  // for any more is ended.
  void Finish(const std::shared_ptr<TPending>& pending, const TFailure& failure, int fd = -1) {
    std::string service;  // a connection comes from the service known now
    if (fd >= 0) {
      std::lock_guard lock(mutex_);
      service = owner_;
    }
    bool unwanted = false;
    {
      std::lock_guard lock(pending->mutex);
      if (pending->done) {
        unwanted = fd >= 0;
      } else if (pending->abandoned) {
        pending->done = true;
        unwanted = fd >= 0;
      } else {
        pending->done = true;
        pending->fd = fd;
        pending->failure = failure;
        if (fd >= 0) {
          pending->link = std::make_shared<TLinkDown>();
          pending->link->service = service;
          links_[pending->path].push_back(pending->link);
        }
      }
    }
    pending->changed.notify_all();
    if (unwanted) {
      shutdown(fd, SHUT_RDWR);
      close(fd);
      Call(
          pending->path.c_str(), kDeviceInterface, "DisconnectProfile",
          [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kSerialPortUuid); },
          nullptr);
    }
  }

  void RunDeferred() {
    std::vector<std::shared_ptr<TPending>> waiting;
    waiting.swap(deferred_);
    for (auto& pending : waiting) StartConnect(pending);
  }

  void FailDeferred(const TFailure& failure) {
    std::vector<std::shared_ptr<TPending>> waiting;
    waiting.swap(deferred_);
    for (auto& pending : waiting) Finish(pending, failure);
  }

  void LinksDown(const std::string& path) {
    const auto it = links_.find(path);
    if (it == links_.end()) return;
    for (auto& weak : it->second) {
      if (auto link = weak.lock()) link->down = true;
    }
    links_.erase(it);
  }

  // ---- What bluetoothd calls and tells ----

  static int OnProfileCall(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<TBluezClient*>(userdata);
    std::uint8_t type = 0;
    if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
    const char* sender = sd_bus_message_get_sender(m);
    {
      std::lock_guard lock(self->mutex_);
      if (sender == nullptr || self->owner_ != sender) {
        return sd_bus_error_set(error, "org.bluez.Error.Rejected", "Not the Bluetooth service");
      }
    }
    if (sd_bus_message_is_method_call(m, "org.bluez.Profile1", "NewConnection")) {
      const char* path = nullptr;
      int fd = -1;
      if (sd_bus_message_read(m, "oh", &path, &fd) < 0) {
        return sd_bus_error_set(error, "org.bluez.Error.InvalidArguments", "Invalid arguments");
      }
      std::shared_ptr<TPending> pending;
      for (auto& p : self->connecting_) {
        if (p->path == path) {
          pending = p;
          break;
        }
      }
      if (pending == nullptr) {
        return sd_bus_error_set(error, "org.bluez.Error.Rejected", "No connection asked for");
      }
      // The message owns its descriptor: keep a copy of our own.
      const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (own < 0) return sd_bus_error_set_errno(error, errno);
      self->Forget(pending);
      self->Finish(pending, {}, own);
      return sd_bus_reply_method_return(m, "");
    }
    if (sd_bus_message_is_method_call(m, "org.bluez.Profile1", "RequestDisconnection")) {
      const char* path = nullptr;
      if (sd_bus_message_read(m, "o", &path) >= 0 && path != nullptr) self->LinksDown(path);
      return sd_bus_reply_method_return(m, "");
    }
    if (sd_bus_message_is_method_call(m, "org.bluez.Profile1", "Release")) {
      self->registered_ = false;
      return sd_bus_reply_method_return(m, "");
    }
    return 0;
  }

  static int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TBluezClient*>(userdata);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
    if (name == nullptr || std::strcmp(name, kService) != 0) return 0;
    if (before != nullptr && before[0] != '\0') self->ServiceDown();
    if (after != nullptr && after[0] != '\0') self->ServiceUp(after);
    return 0;
  }

  static int OnObjects(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TBluezClient*>(userdata);
    if (!self->IsFromService(m)) return 0;
    if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded")) {
      const char* path = nullptr;
      if (sd_bus_message_read(m, "o", &path) < 0) return 0;
      self->ReadInterfaces(m, path);
    } else if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.ObjectManager",
                                        "InterfacesRemoved")) {
      const char* path = nullptr;
      char** interfaces = nullptr;
      if (sd_bus_message_read(m, "o", &path) < 0 || sd_bus_message_read_strv(m, &interfaces) < 0) {
        return 0;
      }
      bool device = false;
      for (char** i = interfaces; i != nullptr && *i != nullptr; ++i) {
        if (std::strcmp(*i, kDeviceInterface) == 0) device = true;
        std::free(*i);
      }
      std::free(static_cast<void*>(interfaces));
      if (device) {
        {
          std::lock_guard lock(self->mutex_);
          self->devices_.erase(path);
        }
        self->LinksDown(path);
      }
    } else {
      return 0;
    }
    self->Changed();
    return 0;
  }

  static int OnProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TBluezClient*>(userdata);
    if (!self->IsFromService(m)) return 0;
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || interface == nullptr ||
        std::strcmp(interface, kDeviceInterface) != 0) {
      return 0;
    }
    const std::string path = sd_bus_message_get_path(m);
    bool wentDown = false;
    {
      std::lock_guard lock(self->mutex_);
      const auto it = self->devices_.find(path);
      if (it == self->devices_.end()) return 0;
      TDeviceState device = it->second;
      if (ReadDeviceProperties(m, device) < 0) return 0;
      wentDown = it->second.connected && !device.connected;
      it->second = device;
    }
    if (wentDown) self->LinksDown(path);
    self->Changed();
    return 0;
  }

  bool IsFromService(sd_bus_message* m) {
    const char* sender = sd_bus_message_get_sender(m);
    std::lock_guard lock(mutex_);
    return sender != nullptr && owner_ == sender;
  }

  // GetManagedObjects' a{oa{sa{sv}}}.
  void ReadObjects(sd_bus_message* reply) {
    if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") < 0) return;
    while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
      const char* path = nullptr;
      if (sd_bus_message_read(reply, "o", &path) < 0) return;
      if (!ReadInterfaces(reply, path)) return;
      if (sd_bus_message_exit_container(reply) < 0) return;
    }
  }

  // An object's a{sa{sv}}: its Device1 kept, the rest passed over.
  bool ReadInterfaces(sd_bus_message* m, const char* path) {
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return false;
    int r = 0;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
      const char* interface = nullptr;
      if (sd_bus_message_read(m, "s", &interface) < 0) return false;
      if (interface != nullptr && std::strcmp(interface, kDeviceInterface) == 0) {
        TDeviceState device;
        if (ReadDeviceProperties(m, device) < 0) return false;
        std::lock_guard lock(mutex_);
        devices_[path] = device;
      } else if (sd_bus_message_skip(m, "a{sv}") < 0) {
        return false;
      }
      if (sd_bus_message_exit_container(m) < 0) return false;
    }
    return r >= 0 && sd_bus_message_exit_container(m) >= 0;
  }

  // Tells the watches, on this thread.
  void Changed() {
    std::lock_guard lock(listenersMutex_);
    for (auto& [id, listener] : listeners_) {
      if (listener) listener();
    }
  }

  // ---- Calls ----

  void Call(const char* path, const char* interface, const char* member, TAppend append,
            TReply done, std::uint64_t usec = 0) {
    CallOn(kService, path, interface, member, std::move(append), std::move(done), usec);
  }

  // An asynchronous call; `done` gets its reply (or its error) on this thread.
  void CallOn(const char* destination, const char* path, const char* interface, const char* member,
              TAppend append, TReply done, std::uint64_t usec = 0) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, destination, path, interface, member);
    if (r >= 0 && append) r = append(m);
    sd_bus_slot* slot = nullptr;
    auto* call = new TCall{this, std::move(done)};
    if (r >= 0) r = sd_bus_call_async(bus_, &slot, m, &TBluezClient::OnReply, call, usec);
    sd_bus_message_unref(m);
    if (r < 0) {
      sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
      sd_bus_error_set_errno(&error, r);
      if (call->done) call->done(nullptr, &error);
      sd_bus_error_free(&error);
      delete call;
      return;
    }
    // The bus owns the call from now on, and frees it with its slot.
    sd_bus_slot_set_destroy_callback(slot,
                                     [](void* userdata) { delete static_cast<TCall*>(userdata); });
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
  }

  static int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* call = static_cast<TCall*>(userdata);
    if (!call->done) return 0;
    if (sd_bus_message_is_method_error(m, nullptr)) {
      call->done(m, sd_bus_message_get_error(m));
    } else {
      call->done(m, nullptr);
    }
    return 0;
  }

  // Only on the thread.
  sd_bus* bus_ = nullptr;
  std::uint64_t generation_ = 0;         // of the bus connection
  std::uint64_t serviceGeneration_ = 0;  // of bluetoothd's comings and goings
  bool known_ = false;                   // whether org.bluez has an owner is known
  bool ready_ = false;                   // registered (or refused) and the devices read
  bool registered_ = false;
  TFailure registerFailure_;
  std::vector<std::shared_ptr<TPending>> deferred_;    // until ready_
  std::vector<std::shared_ptr<TPending>> connecting_;  // ConnectProfile sent
  std::map<std::string, std::vector<std::weak_ptr<TLinkDown>>> links_;

  // Read by other threads.
  mutable std::mutex mutex_;
  std::string owner_;  // org.bluez's unique name; empty: the service is gone
  std::map<std::string, TDeviceState> devices_;  // by object path

  std::mutex listenersMutex_;
  std::map<int, std::function<void()>> listeners_;
  int lastListener_ = 0;

  std::mutex queueMutex_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  int wake_ = -1;
  std::thread thread_;
};

namespace {

class TBluezTransport final : public TTransport {
 public:
  TBluezTransport(std::shared_ptr<TBluezClient> client, std::string address)
      : client_(std::move(client)), address_(std::move(address)) {}

  ~TBluezTransport() override {
    if (fd_ >= 0) Close();
  }

  bool Open(const TOpenRequest&) override {
    if (fd_ >= 0) return Fail(EBUSY);
    const auto pending = client_->Connect(address_);
    std::lock_guard lock(pending->mutex);
    if (pending->fd < 0) {
      message_ = pending->failure.message;
      return Fail(pending->failure.code != 0 ? pending->failure.code : kCodeNoAnswer);
    }
    fd_ = pending->fd;
    path_ = pending->path;
    link_ = pending->link;
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    return true;
  }

  bool Read(void* buffer, DWORD size, DWORD* received) override {
    if (received != nullptr) *received = 0;
    if (fd_ < 0) return Fail(EBADF);
    if (buffer == nullptr && size > 0) return Fail(EFAULT);
    DWORD got = 0;
    int error = ReadWithinBound(fd_, static_cast<unsigned char*>(buffer), size, &got,
                                [this] { return link_ != nullptr && link_->down; });
    // Whatever ended the socket, the sensor or bluetoothd ended the link:
    // a drop, told as a serial line's is.
    if (error != 0) error = EIO;
    if (received != nullptr) *received = got;
    return error != 0 ? Fail(error) : true;
  }

  bool Drop(DWORD what) override {
    if (fd_ < 0) return Fail(EBADF);
    if (what & ~kPurgeAll) return Fail(EINVAL);
    if (!(what & PURGE_RXCLEAR)) return true;
    // What has come is read and thrown away; an end met here is the next
    // read's to tell.
    unsigned char scrap[256];
    while (recv(fd_, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
    return true;
  }

  bool Close() override {
    if (fd_ < 0) return Fail(EBADF);
    const int fd = std::exchange(fd_, -1);
    // bluetoothd keeps a copy of the socket: the link ends only when it is
    // told, or when the socket is shut down.
    client_->Disconnect(path_, link_ != nullptr ? link_->service : std::string());
    shutdown(fd, SHUT_RDWR);
    link_.reset();
    if (close(fd) != 0 && errno != EINTR) return Fail(errno);
    return true;
  }

  DWORD LastError() const override { return error_; }

  std::string ErrorText(DWORD code) const override {
    switch (code) {
      case kCodeNoAnswer:
        return kBluetoothNoAnswer;
      case kCodeNoSerialPort:
        return kBluetoothNoSerialPort;
      case kCodeProfileTaken:
        return kBluetoothProfileTaken;
      case kCodeNotPaired:
        return kBluetoothNotPaired;
      case kCodeServiceGone:
        return kBluetoothServiceGone;
      case kCodeBusError:
        return message_;
      default:
        return SystemTransport()->ErrorText(code);
    }
  }

 private:
  bool Fail(DWORD code) {
    error_ = code;
    return false;
  }
  bool Fail(int error) { return Fail(static_cast<DWORD>(error)); }

  std::shared_ptr<TBluezClient> client_;
  std::string address_;
  int fd_ = -1;
  std::string path_;
  std::shared_ptr<TLinkDown> link_;
  DWORD error_ = 0;
  std::string message_;  // kCodeBusError's text
};

class TBluezWatch final : public TDeviceWatch {
 public:
  explicit TBluezWatch(std::shared_ptr<TBluezClient> client) : client_(std::move(client)) {
    listener_ = client_->AddListener([this] {
      std::function<void()> onChanged;
      {
        std::lock_guard lock(mutex_);
        onChanged = onChanged_;
      }
      if (onChanged) onChanged();
    });
  }
  ~TBluezWatch() override { client_->RemoveListener(listener_); }

  bool ServiceAvailable() const override { return client_->Available(); }
  std::vector<TDevice> Devices() const override { return client_->Devices(); }
  void SetOnChanged(std::function<void()> onChanged) override {
    std::lock_guard lock(mutex_);
    onChanged_ = std::move(onChanged);
  }

 private:
  std::shared_ptr<TBluezClient> client_;
  int listener_ = 0;
  std::mutex mutex_;
  std::function<void()> onChanged_;
};

}  // namespace

std::shared_ptr<TBluezClient> StartBluezClient() { return std::make_shared<TBluezClient>(); }

std::shared_ptr<TBluezClient> SystemBluezClient() {
  // Never stopped: an open may still wait on its own thread while the
  // program ends.
  static auto* client = new std::shared_ptr<TBluezClient>(StartBluezClient());
  return *client;
}

std::unique_ptr<TTransport> BluezTransport(std::shared_ptr<TBluezClient> client,
                                           std::string address) {
  return std::make_unique<TBluezTransport>(std::move(client), std::move(address));
}

std::optional<std::string> AssignedSensor(const std::string& name,
                                          const std::function<TAssignments()>& assignments) {
  if (!assignments) return {};
  const TAssignments assigned = assignments();
  const auto it = assigned.find(name);
  if (it == assigned.end()) return {};
  // A set-up made by hand in the ports folder keeps its meaning.
  const std::string configHome = UserConfigHome();
  if (!configHome.empty()) {
    std::error_code error;
    const auto entry =
        std::filesystem::symlink_status(configHome + "/btthermo/ports/" + name, error);
    if (!error && entry.type() != std::filesystem::file_type::not_found) return {};
  }
  return it->second;
}

TTransportChooser BluezPortChooser(std::shared_ptr<TBluezClient> client,
                                   std::function<TAssignments()> assignments) {
  return [client = std::move(client), assignments = std::move(assignments)](
             const std::string& name) -> std::unique_ptr<TTransport> {
    const auto address = AssignedSensor(name, assignments);
    if (!address) return nullptr;
    return BluezTransport(client, *address);
  };
}

std::unique_ptr<TDeviceWatch> BluezDeviceWatch(std::shared_ptr<TBluezClient> client) {
  return std::make_unique<TBluezWatch>(std::move(client));
}

}  // namespace btthermo::bluetooth
