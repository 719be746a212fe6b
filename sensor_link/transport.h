// What carries a port's bytes: a serial line through termios or Win32, or
// another kind of link beside them.  The serial service (TSerialService,
// the Windows-named calls the link makes) routes each open port to one
// transport, chosen by the port's name when it is opened.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "serial_port.h"

namespace btthermo {

// CreateFileA's arguments, as the link gives them.
struct TOpenRequest {
  std::string name;  // the port's name: "COM3"
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD shareMode = 0;  // 0: nobody else may hold the port
  LPVOID security = nullptr;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  HANDLE templateFile = nullptr;
};

// One port's transport.  Each call that fails returns false and leaves its
// reason in LastError(), a code of this transport's kind that ErrorText()
// puts into words.  Calls come from one thread at a time.
class TTransport {
 public:
  virtual ~TTransport() = default;

  virtual bool Open(const TOpenRequest& request) = 0;
  // Reads what is there, up to `size` bytes, waiting at most kReadBoundMs.
  virtual bool Read(void* buffer, DWORD size, DWORD* received) = 0;
  // Drops what is pending: PURGE_* flags as PurgeComm takes them.
  virtual bool Drop(DWORD what) = 0;
  virtual bool Close() = 0;
  virtual DWORD LastError() const = 0;
  // The system's message for a code, trimmed (TrimSystemMessage,
  // base/error.h); empty when there is none.
  virtual std::string ErrorText(DWORD code) const = 0;

  // The handle the service gives out for this open port: the system's own
  // where the transport has one; nullptr: the service makes one up.
  virtual HANDLE NativeHandle() const { return nullptr; }

  // A serial line's settings and driver queues.  A link without a line
  // (a socket) takes any settings as they are.
  virtual bool GetLine(DCB* /*dcb*/) { return true; }
  virtual bool SetLine(DCB* /*dcb*/) { return true; }
  virtual bool SetQueues(DWORD /*in*/, DWORD /*out*/) { return true; }
};

// The transport for a port named `name`; nullptr: the system's serial line.
using TTransportChooser = std::function<std::unique_ptr<TTransport>(const std::string& name)>;

// This system's serial line (termios or Win32).  `adopted`: a handle the
// service does not know, which the calls are made on as they stand (Win32);
// on POSIX such a handle names no port.
std::unique_ptr<TTransport> SystemTransport(HANDLE adopted = nullptr);

// The serial service over transports: each port opened goes to the
// transport `choose` gives for its name, or to the system's serial line.
std::unique_ptr<TSerialService> TransportSerialService(TTransportChooser choose);

}  // namespace btthermo
