// The texts of what every module shares, in one place.  UTF-8.
#pragma once

namespace btthermo {

// The error box of an exception that escaped an event handler: its text is
// the exception's message, or kUnknownError.
inline constexpr const char* kErrorTitle = "Ошибка";
inline constexpr const char* kUnknownError = "Неизвестная ошибка";

}  // namespace btthermo
