// TConnection on Debian's libmosquitto, driven by hand: the library's socket
// and a wake pipe are polled here, and mosquitto_loop_read / _write / _misc
// do the protocol's work, so every wait has an end this code chooses and
// Wake can cut a Serve short.  Plain connections resolve the host on a
// short-lived thread (getaddrinfo cannot be given a deadline) and try each
// address in turn; TLS connections hand the host name to the library, which
// checks the server's certificate against it.  Why a handshake failed (an
// untrusted certificate, one for another host name, anything else) is read
// from the library's log, the only place it says so.
//
// What a broker can make it hold: messages on topics not subscribed to are
// dropped as they arrive, and at most kMostQueued wait for a Serve.  The
// library itself takes a packet of any announced length (MQTT 3.1.1 gives a
// client no maximum to ask for, and libmosquitto 2.0 none to set): it
// allocates the announced size once the length is read and holds it until
// the packet is whole or the connection ends, by the keep-alive if the
// broker goes quiet.
//
// The library is opened on the first Connect, not linked: it brings OpenSSL,
// about 1.7 MB of resident memory that a program not publishing would carry
// for nothing.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "mqtt/mqtt_connection.h"
#include "mqtt/topics.h"  // TopicMatches

namespace btthermo::mqtt {
namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The system's certificate authorities (Debian's ca-certificates).
constexpr const char* kCaPath = "/etc/ssl/certs";
// libmosquitto takes no keep-alive shorter than this.
constexpr int kShortestKeepAlive = 5;
// How long a polite DISCONNECT may take to leave.
constexpr milliseconds kDisconnectTime{500};
// The messages kept for the next Serve while a Publish or Subscribe waits;
// a broker flooding the subscription loses the oldest.
constexpr std::size_t kMostQueued = 64;

// Debian's libmosquitto1 (its run-time name; the package depends on it).
constexpr const char* kLibraryName = "libmosquitto.so.1";

// The library's functions used here, each under its own name.
// clang-format off
#define BTTHERMO_MOSQUITTO_FUNCTIONS(F)                                                    \
  F(mosquitto_connack_string) F(mosquitto_connect_async) F(mosquitto_connect_callback_set) \
  F(mosquitto_destroy) F(mosquitto_disconnect) F(mosquitto_disconnect_callback_set)       \
  F(mosquitto_int_option) F(mosquitto_lib_init) F(mosquitto_log_callback_set)             \
  F(mosquitto_loop_misc)                                                                    \
  F(mosquitto_loop_read) F(mosquitto_loop_write) F(mosquitto_message_callback_set)        \
  F(mosquitto_new) F(mosquitto_publish) F(mosquitto_publish_callback_set)                 \
  F(mosquitto_socket) F(mosquitto_strerror) F(mosquitto_subscribe)                        \
  F(mosquitto_subscribe_callback_set) F(mosquitto_tls_set) F(mosquitto_username_pw_set)   \
  F(mosquitto_want_write) F(mosquitto_will_set)
// clang-format on

// libmosquitto, opened and initialised once, on first use.  Error is why it
// could not be (the dynamic loader's words); the functions are then null.
struct TLibrary {
#define BTTHERMO_MEMBER(name) decltype(&::name) name = nullptr;
  BTTHERMO_MOSQUITTO_FUNCTIONS(BTTHERMO_MEMBER)
#undef BTTHERMO_MEMBER
  std::string Error;
};

const TLibrary& Lib() {
  static const TLibrary library = [] {
    TLibrary opened;
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      opened.Error = dlerror();
      return opened;
    }
#define BTTHERMO_FIND(name)                                                \
  opened.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (opened.name == nullptr && opened.Error.empty()) opened.Error = dlerror();
    BTTHERMO_MOSQUITTO_FUNCTIONS(BTTHERMO_FIND)
#undef BTTHERMO_FIND
    if (!opened.Error.empty()) {  // none of it, rather than a part
      TLibrary missing;
      missing.Error = opened.Error;
      return missing;
    }
    opened.mosquitto_lib_init();
    return opened;  // the handle stays open for the program's life
  }();
  return library;
}
#undef BTTHERMO_MOSQUITTO_FUNCTIONS

using TReason = TFailure::TReason;

TFailure Failure(TFailure::TKind kind, long code, std::string text,
                 TReason reason = TReason::kOther) {
  return TFailure{kind, code, std::move(text), reason};
}

// A system error (errno) as a failure, with the reasons the status tells
// apart.
TFailure SystemFailure(int error) {
  TReason reason = TReason::kOther;
  switch (error) {
    case ETIMEDOUT:
      reason = TReason::kNoAnswer;
      break;
    case ECONNREFUSED:
      reason = TReason::kConnectionRefused;
      break;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
      reason = TReason::kConnectionLost;
      break;
    default:
      break;
  }
  return Failure(TFailure::TKind::kNetwork, error, std::strerror(error), reason);
}

// What libmosquitto's log said of a TLS handshake that failed: OpenSSL's
// errors and the library's own check of the host name are written there
// and nowhere else.
struct TTlsLog {
  bool HostNameFailed = false;     // "host name verification failed"
  bool CertificateFailed = false;  // OpenSSL's "certificate verify failed"
  std::string Detail;              // the first OpenSSL error, in its words

  void Note(const char* line) {
    if (line == nullptr) return;
    const std::string_view text(line);
    if (text.find("host name verification failed") != std::string_view::npos) {
      HostNameFailed = true;
    }
    if (text.find("OpenSSL Error") == std::string_view::npos) return;
    if (text.find("certificate verify failed") != std::string_view::npos) CertificateFailed = true;
    if (Detail.empty()) {
      // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify
      // failed": the words after the last colon.
      std::string_view words = text.substr(text.rfind(':') + 1);  // all of it if none
      while (!words.empty() && words.front() == ' ') words.remove_prefix(1);
      Detail = std::string(words.empty() ? text : words);
    }
  }
  void Clear() { *this = TTlsLog{}; }
};

// A failure of the library (rc) as the user reads it; error is errno just
// after the call, tls what the log said of TLS.
TFailure LibraryFailure(int rc, int error, const TTlsLog& tls = {}) {
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      return SystemFailure(error);
    case MOSQ_ERR_EAI:
      return Failure(TFailure::TKind::kNetwork, error, gai_strerror(error));
    case MOSQ_ERR_KEEPALIVE:
      return Failure(TFailure::TKind::kNetwork, ETIMEDOUT, Lib().mosquitto_strerror(rc),
                     TReason::kNoAnswer);
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
      return Failure(TFailure::TKind::kNetwork, ECONNRESET, Lib().mosquitto_strerror(rc),
                     TReason::kConnectionLost);
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      if (tls.HostNameFailed) {
        return Failure(TFailure::TKind::kNetwork, rc, {}, TReason::kHostNameMismatch);
      }
      if (tls.CertificateFailed) {
        return Failure(TFailure::TKind::kNetwork, rc, {}, TReason::kUntrustedCertificate);
      }
      return Failure(TFailure::TKind::kNetwork, rc,
                     tls.Detail.empty() ? Lib().mosquitto_strerror(rc) : tls.Detail, TReason::kTls);
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
      return Failure(TFailure::TKind::kProtocol, 0, Lib().mosquitto_strerror(rc),
                     TReason::kMalformed);
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_PAYLOAD_SIZE:
      return Failure(TFailure::TKind::kProtocol, 0, Lib().mosquitto_strerror(rc),
                     TReason::kUnsendable);
    case MOSQ_ERR_NOT_SUPPORTED:
      return Failure(TFailure::TKind::kProtocol, 0, Lib().mosquitto_strerror(rc));
    default:
      return Failure(TFailure::TKind::kNetwork, 0, Lib().mosquitto_strerror(rc));
  }
}

// A resolver's failure for host.
TFailure ResolverFailure(const std::string& host, int code, int systemError) {
  switch (code) {
    case EAI_SYSTEM:
      return SystemFailure(systemError);
    case EAI_NONAME:
    case EAI_AGAIN:
    case EAI_FAIL:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return Failure(TFailure::TKind::kNetwork, code, host, TReason::kHostNotFound);
    default:
      return Failure(TFailure::TKind::kNetwork, code, gai_strerror(code));
  }
}

// The numeric addresses of host, in getaddrinfo's order, resolved on a
// thread of their own so that a resolver that does not answer holds the
// caller no longer than until deadline (the thread then finishes alone).
struct TResolution {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  int Error = 0;        // getaddrinfo's code
  int SystemError = 0;  // errno, for EAI_SYSTEM
  std::vector<std::string> Addresses;
};

std::variant<std::vector<std::string>, TFailure> Resolve(const std::string& host,
                                                         TClock::time_point deadline) {
  auto resolution = std::make_shared<TResolution>();
  std::thread([resolution, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    const int systemError = errno;
    std::vector<std::string> addresses;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* where =
          a->ai_family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
      if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
          inet_ntop(a->ai_family, where, text, sizeof text) != nullptr &&
          std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
        addresses.emplace_back(text);
      }
    }
    if (found != nullptr) freeaddrinfo(found);
    const std::lock_guard lock(resolution->Lock);
    resolution->Finished = true;
    resolution->Error = error;
    resolution->SystemError = systemError;
    resolution->Addresses = std::move(addresses);
    resolution->Done.notify_all();
  }).detach();

  std::unique_lock lock(resolution->Lock);
  if (!resolution->Done.wait_until(lock, deadline, [&] { return resolution->Finished; })) {
    return SystemFailure(ETIMEDOUT);
  }
  if (resolution->Error != 0) {
    return ResolverFailure(host, resolution->Error, resolution->SystemError);
  }
  if (resolution->Addresses.empty()) return ResolverFailure(host, EAI_NONAME, 0);
  return std::move(resolution->Addresses);
}

}  // namespace

struct TConnection::TImpl {
  mosquitto* Client = nullptr;
  int WakeRead = -1;
  int WakeWrite = -1;
  // What the library's callbacks report, read by the calls below.
  bool IsConnected = false;
  int ConnackCode = -1;  // -1 until the CONNACK
  int LostCode = MOSQ_ERR_SUCCESS;
  std::set<int> Acknowledged;        // message ids of PUBACKs and SUBACKs
  std::deque<TMqttMessage> Arrived;  // messages not yet handed to a Serve
  // The filters subscribed to on this connection: a message on any other
  // topic is dropped as it arrives.
  std::vector<std::string> Subscriptions;
  TTlsLog Tls;  // what the library logged of TLS on this attempt

  TImpl() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      WakeRead = fds[0];
      WakeWrite = fds[1];
    }
  }
  ~TImpl() {
    Drop();
    if (WakeRead >= 0) close(WakeRead);
    if (WakeWrite >= 0) close(WakeWrite);
  }

  // Closes the socket without a word to the broker.
  void Drop() {
    if (Client != nullptr) Lib().mosquitto_destroy(Client);
    Client = nullptr;
    IsConnected = false;
  }

  // Why the library's socket is closed.
  TFailure Lost() const {
    if (LostCode == MOSQ_ERR_SUCCESS || LostCode == MOSQ_ERR_NO_CONN) {
      return LibraryFailure(MOSQ_ERR_CONN_LOST, 0);
    }
    return LibraryFailure(LostCode, errno, Tls);
  }

  // Empties the wake pipe; true if anything was in it.
  bool TakeWake() {
    bool woken = false;
    char buffer[64];
    while (WakeRead >= 0 && read(WakeRead, buffer, sizeof buffer) > 0) woken = true;
    return woken;
  }

  // Waits for the socket (or, with woken, the wake pipe) at most until
  // deadline, but no more than a second so the keep-alive is kept, then lets
  // the library read, write and keep time.  A failure closes the client.
  TResult Pump(TClock::time_point deadline, bool* woken) {
    const int socket = Client != nullptr ? Lib().mosquitto_socket(Client) : -1;
    if (socket < 0) return Lost();
    pollfd fds[2] = {
        {socket, static_cast<short>(POLLIN | (Lib().mosquitto_want_write(Client) ? POLLOUT : 0)),
         0},
        {WakeRead, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - TClock::now());
    const int wait = static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, 1000));
    const nfds_t count = woken != nullptr && WakeRead >= 0 ? 2 : 1;
    if (poll(fds, count, wait) < 0 && errno != EINTR) {
      const int error = errno;
      Drop();
      return Failure(TFailure::TKind::kNetwork, error, std::strerror(error));
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0 && TakeWake()) *woken = true;
    int rc = MOSQ_ERR_SUCCESS;
    int error = 0;
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      rc = Lib().mosquitto_loop_read(Client, 16);
      error = errno;
    }
    if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT) != 0) {
      rc = Lib().mosquitto_loop_write(Client, 16);
      error = errno;
    }
    if (rc == MOSQ_ERR_SUCCESS) {
      rc = Lib().mosquitto_loop_misc(Client);
      error = errno;
    }
    if (rc == MOSQ_ERR_CONN_REFUSED && ConnackCode > 0) {
      const long code = ConnackCode;
      Drop();
      return Failure(TFailure::TKind::kRefused, code, Lib().mosquitto_connack_string(code));
    }
    if (rc != MOSQ_ERR_SUCCESS || Lib().mosquitto_socket(Client) < 0) {
      TFailure failure = rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN
                             ? LibraryFailure(rc, error, Tls)
                             : Lost();
      Drop();
      return failure;
    }
    return std::nullopt;
  }

  // Pumps until done() or deadline; a timeout is a Network failure.
  template <typename TDone>
  TResult PumpUntil(TClock::time_point deadline, TDone done) {
    while (!done()) {
      if (TClock::now() >= deadline) return SystemFailure(ETIMEDOUT);
      if (TResult failure = Pump(deadline, nullptr)) return failure;
    }
    return std::nullopt;
  }

  TResult TryConnect(const TConnectOptions& options, const std::string& address,
                     TClock::time_point deadline) {
    Drop();
    ConnackCode = -1;
    LostCode = MOSQ_ERR_SUCCESS;
    Acknowledged.clear();
    std::deque<TMqttMessage>().swap(Arrived);
    Subscriptions.clear();
    Tls.Clear();
    Client = Lib().mosquitto_new(options.ClientId.c_str(), true, this);
    if (Client == nullptr) {
      const int error = errno;
      return Failure(TFailure::TKind::kProtocol, error, std::strerror(error));
    }
    Lib().mosquitto_int_option(Client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    Lib().mosquitto_connect_callback_set(Client, [](mosquitto*, void* self, int code) {
      auto* impl = static_cast<TImpl*>(self);
      impl->ConnackCode = code;
      impl->IsConnected = code == 0;
    });
    Lib().mosquitto_disconnect_callback_set(Client, [](mosquitto*, void* self, int rc) {
      auto* impl = static_cast<TImpl*>(self);
      impl->IsConnected = false;
      impl->LostCode = rc;
    });
    Lib().mosquitto_publish_callback_set(Client, [](mosquitto*, void* self, int id) {
      static_cast<TImpl*>(self)->Acknowledged.insert(id);
    });
    Lib().mosquitto_subscribe_callback_set(Client,
                                           [](mosquitto*, void* self, int id, int, const int*) {
                                             static_cast<TImpl*>(self)->Acknowledged.insert(id);
                                           });
    Lib().mosquitto_log_callback_set(Client, [](mosquitto*, void* self, int, const char* line) {
      static_cast<TImpl*>(self)->Tls.Note(line);
    });
    // libmosquitto has read the whole message by now; what is kept of it is
    // bounded here: only the subscriptions' topics, at most kMostQueued.
    Lib().mosquitto_message_callback_set(Client, [](mosquitto*, void* self,
                                                    const mosquitto_message* m) {
      auto* impl = static_cast<TImpl*>(self);
      const std::string_view topic = m->topic != nullptr ? m->topic : "";
      if (std::none_of(impl->Subscriptions.begin(), impl->Subscriptions.end(),
                       [&](const std::string& filter) { return TopicMatches(filter, topic); })) {
        return;
      }
      if (impl->Arrived.size() >= kMostQueued) impl->Arrived.pop_front();
      TMqttMessage message;
      message.Topic = m->topic != nullptr ? m->topic : "";
      if (m->payload != nullptr && m->payloadlen > 0) {
        message.Payload.assign(static_cast<const char*>(m->payload),
                               static_cast<std::size_t>(m->payloadlen));
      }
      message.Qos = m->qos;
      message.Retain = m->retain;
      impl->Arrived.push_back(std::move(message));
    });
    int rc = MOSQ_ERR_SUCCESS;
    if (!options.UserName.empty()) {
      rc = Lib().mosquitto_username_pw_set(
          Client, options.UserName.c_str(),
          options.Password.empty() ? nullptr : options.Password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && options.Will) {
      const TMqttMessage& will = *options.Will;
      rc = Lib().mosquitto_will_set(Client, will.Topic.c_str(),
                                    static_cast<int>(will.Payload.size()), will.Payload.data(),
                                    will.Qos, will.Retain);
    }
    if (rc == MOSQ_ERR_SUCCESS && options.UseTls) {
      rc = options.CaFile.empty()
               ? Lib().mosquitto_tls_set(Client, nullptr, kCaPath, nullptr, nullptr, nullptr)
               : Lib().mosquitto_tls_set(Client, options.CaFile.c_str(), nullptr, nullptr, nullptr,
                                         nullptr);
    }
    const int keepAlive = std::max(kShortestKeepAlive, static_cast<int>(options.KeepAlive.count()));
    if (rc == MOSQ_ERR_SUCCESS) {
      rc = Lib().mosquitto_connect_async(Client, address.c_str(), options.Port, keepAlive);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      // The resolver's code, for MOSQ_ERR_EAI.  The TLS handshake may have
      // been made (and failed) within the call.
      const int error = errno;
      const TFailure failure = rc == MOSQ_ERR_EAI ? ResolverFailure(options.Host, error, error)
                                                  : LibraryFailure(rc, error, Tls);
      Drop();
      return failure;
    }
    if (TResult failure = PumpUntil(deadline, [this] { return ConnackCode >= 0; })) {
      Drop();
      return failure;
    }
    if (ConnackCode != 0) {  // the library reports a refusal this way too
      const long code = ConnackCode;
      Drop();
      return Failure(TFailure::TKind::kRefused, code, Lib().mosquitto_connack_string(code));
    }
    return std::nullopt;
  }
};

TConnection::TConnection() : impl_(std::make_unique<TImpl>()) {}
TConnection::~TConnection() = default;

TResult TConnection::Connect(const TConnectOptions& options) {
  impl_->Drop();
  if (!Lib().Error.empty()) return Failure(TFailure::TKind::kProtocol, 0, Lib().Error);
  if (options.Port < 1 || options.Port > 65535 || options.Host.empty()) {
    return Failure(TFailure::TKind::kProtocol, 0, Lib().mosquitto_strerror(MOSQ_ERR_INVAL));
  }
  const auto deadline = TClock::now() + options.Timeout;
  std::vector<std::string> addresses{options.Host};
  if (!options.UseTls) {
    auto resolved = Resolve(options.Host, deadline);
    if (auto* failure = std::get_if<TFailure>(&resolved)) return *failure;
    addresses = std::get<std::vector<std::string>>(std::move(resolved));
  }
  TFailure last;
  for (const std::string& address : addresses) {
    TResult result = impl_->TryConnect(options, address, deadline);
    if (!result) return std::nullopt;
    if (result->Kind != TFailure::TKind::kNetwork) return result;
    last = *result;
    if (TClock::now() >= deadline) break;
  }
  return last;
}

bool TConnection::Connected() const { return impl_->Client != nullptr && impl_->IsConnected; }

TResult TConnection::Publish(const TMqttMessage& message, milliseconds timeout) {
  if (!Connected()) return impl_->Lost();
  const auto deadline = TClock::now() + timeout;
  int id = 0;
  const int rc = Lib().mosquitto_publish(impl_->Client, &id, message.Topic.c_str(),
                                         static_cast<int>(message.Payload.size()),
                                         message.Payload.data(), message.Qos, message.Retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    const int error = errno;
    TFailure failure = LibraryFailure(rc, error, impl_->Tls);
    // A message the library turns down leaves the connection as it was.
    if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8 ||
        rc == MOSQ_ERR_QOS_NOT_SUPPORTED) {
      return failure;
    }
    impl_->Drop();
    return failure;
  }
  if (message.Qos > 0) {
    return impl_->PumpUntil(deadline, [&] { return impl_->Acknowledged.erase(id) > 0; });
  }
  return impl_->PumpUntil(deadline, [&] { return !Lib().mosquitto_want_write(impl_->Client); });
}

TResult TConnection::Subscribe(const std::string& topicFilter, milliseconds timeout) {
  if (!Connected()) return impl_->Lost();
  const auto deadline = TClock::now() + timeout;
  int id = 0;
  // Counted from now: the retained messages may come with the SUBACK.
  impl_->Subscriptions.push_back(topicFilter);
  const int rc = Lib().mosquitto_subscribe(impl_->Client, &id, topicFilter.c_str(), 0);
  if (rc != MOSQ_ERR_SUCCESS) {
    impl_->Subscriptions.pop_back();
    TFailure failure = LibraryFailure(rc, errno, impl_->Tls);
    if (rc != MOSQ_ERR_INVAL && rc != MOSQ_ERR_MALFORMED_UTF8) impl_->Drop();
    return failure;
  }
  return impl_->PumpUntil(deadline, [&] { return impl_->Acknowledged.erase(id) > 0; });
}

TResult TConnection::Serve(milliseconds timeout,
                           const std::function<void(const TMqttMessage&)>& onMessage) {
  const auto deadline = TClock::now() + timeout;
  const auto deliver = [&] {
    while (!impl_->Arrived.empty()) {
      const TMqttMessage message = std::move(impl_->Arrived.front());
      impl_->Arrived.pop_front();
      if (onMessage) onMessage(message);
    }
  };
  deliver();
  if (!Connected()) {
    impl_->TakeWake();
    return impl_->Lost();
  }
  if (impl_->TakeWake()) return std::nullopt;
  do {
    bool woken = false;
    TResult failure = impl_->Pump(deadline, &woken);
    deliver();
    if (failure) return failure;
    if (woken) break;
  } while (TClock::now() < deadline);
  return std::nullopt;
}

void TConnection::Wake() {
  if (impl_->WakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(impl_->WakeWrite, &byte, 1);
  }
}

void TConnection::Disconnect() {
  if (Connected()) {
    // The DISCONNECT goes out on the spot; what remains is a short wait for
    // a socket too full to take it.
    if (Lib().mosquitto_disconnect(impl_->Client) == MOSQ_ERR_SUCCESS) {
      impl_->PumpUntil(TClock::now() + kDisconnectTime, [&] {
        return Lib().mosquitto_socket(impl_->Client) < 0 ||
               !Lib().mosquitto_want_write(impl_->Client);
      });
    }
  }
  impl_->Drop();
}

}  // namespace btthermo::mqtt
