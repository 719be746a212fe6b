// Failures as the system words them: the error type every module returns,
// and the system's message for an error code (errno on POSIX, a Win32,
// Winsock or registry error code on Windows).
#pragma once

#include <optional>
#include <string>

namespace btthermo {

// A failure, worded by the system (e.g. "No space left on device"); an
// empty optional means success.
using TError = std::optional<std::string>;

// The failure behind a system error code, in the system's words; "error N"
// when the system has none.
TError SystemFailure(unsigned long code);

// The system's message for an error code, as UTF-8, trimmed with
// TrimSystemMessage(); empty when the system has no text for the code
// (platform twins: error_posix.cpp, error_win.cpp).
std::string SystemErrorText(unsigned long code);

// Removes from the end of a system message every character whose code is 32
// or below and every '.', until another character is met.  Bytes of
// multi-byte UTF-8 characters are above 127 and are never removed.
std::string TrimSystemMessage(std::string text);

}  // namespace btthermo
