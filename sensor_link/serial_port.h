// The serial-port service the sensor link talks to.
//
// The operations keep the names and calling conventions of the Windows serial
// API (CreateFileA, GetCommState, ...): on Windows they are the real kernel
// calls, elsewhere a termios backend gives them the same meaning.  Callers
// go through TSerialService so that tests can put a fake in its place; the
// system backend is SystemSerialService().  Underneath, each open port has
// a transport of its own, chosen by the port's name (transport.h).
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
#include "base/win.h"
#else

// ---- The Windows types and constants the program uses, for POSIX systems ----
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;
using HANDLE = void*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPDWORD = DWORD*;

// All bits set, as on Windows.  Never a valid handle, like 0.
inline const HANDLE INVALID_HANDLE_VALUE =
    reinterpret_cast<HANDLE>(~static_cast<std::uintptr_t>(0));

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;

inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

// The line-settings record.  Only the fields a termios port can express are
// here; they keep the Windows names and meanings.
struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;     // bits per second
  DWORD fBinary : 1;  // always 1: no end-of-file character
  DWORD fParity : 1;  // parity checking on input
  DWORD fDummy : 30;
  BYTE ByteSize;  // 5 to 8 data bits
  BYTE Parity;    // NOPARITY ... SPACEPARITY
  BYTE StopBits;  // ONESTOPBIT, ONE5STOPBITS or TWOSTOPBITS
};

#endif  // _WIN32

namespace btthermo {

// How long one ReadFile may wait for the bytes it asked for, in milliseconds.
// The tick reads on the window's thread, so a silent or half-sending sensor
// must never hold it for long; at 9600 baud the second byte of a pair
// follows the first within a few milliseconds.  The POSIX backend waits
// with poll(), the Win32 backend sets it as the port's total read time-out
// right after the open.
inline constexpr DWORD kReadBoundMs = 10;

// All four purge flags together (15): end pending transfers, empty both queues.
inline constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// The operating system's serial-port service, under the Windows names.
// Results follow the Windows conventions: a zero BOOL or INVALID_HANDLE_VALUE
// is a failure whose code GetLastError() returns.
class TSerialService {
 public:
  virtual ~TSerialService() = default;

  virtual HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                             LPVOID lpSecurityAttributes, DWORD dwCreationDisposition,
                             DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) = 0;
  virtual BOOL GetCommState(HANDLE hFile, DCB* lpDCB) = 0;
  virtual BOOL SetCommState(HANDLE hFile, DCB* lpDCB) = 0;
  virtual BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) = 0;
  virtual BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                        LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped) = 0;
  virtual BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) = 0;
  virtual BOOL CloseHandle(HANDLE hObject) = 0;
  virtual DWORD GetLastError() = 0;

  // The system's message for an error code, as UTF-8, trimmed
  // (TrimSystemMessage, base/error.h); empty when the system has no text
  // for the code.
  virtual std::string SystemErrorText(DWORD code) = 0;
};

// The backend of this operating system (termios or Win32).
TSerialService& SystemSerialService();

// "COM" followed by the port number in decimal, e.g. "COM3", "COM10".
std::string PortName(int number);

}  // namespace btthermo
