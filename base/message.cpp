/*
 * Turns an exception escaping a handler into a returned message: what() for a std::exception,
 * kUnknownError for anything else thrown.
 */
#include "message.h"

#include <exception>

#include "texts.h"

namespace btthermo {

TMessage ExceptionMessage(const std::string& what) { return {kErrorTitle, what}; }

std::optional<TMessage> RunHandler(const std::function<void()>& handler) {
  try {
    handler();
    return std::nullopt;
  } catch (const std::exception& e) {
    return ExceptionMessage(e.what());
  } catch (...) {
    return ExceptionMessage(kUnknownError);
  }
}

}  // namespace btthermo
