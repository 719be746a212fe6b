// The modal error box both front ends show, and the run of an event handler
// whose escaping exception becomes one.  Free of any GUI toolkit.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace btthermo {

// One modal error box: its title and its text.
struct TMessage {
  std::string Title, Text;
  friend bool operator==(const TMessage&, const TMessage&) = default;
};

// An exception escaped an event handler: titled kErrorTitle (texts.h).
TMessage ExceptionMessage(const std::string& what);

// Runs an event handler; an exception escaping it becomes the message to
// show (nothing when the handler completed).
std::optional<TMessage> RunHandler(const std::function<void()>& handler);

}  // namespace btthermo
