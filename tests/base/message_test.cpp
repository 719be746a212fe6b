// The error box of an exception that escaped an event handler.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "base/message.h"

namespace btthermo {
namespace {

TEST(RunHandlerTest, TurnsAnEscapingExceptionIntoTheErrorBox) {
  EXPECT_EQ(RunHandler([] {}), std::nullopt);
  EXPECT_EQ(RunHandler([] { throw std::runtime_error("порт упал"); }),
            (TMessage{"Ошибка", "порт упал"}));
  EXPECT_EQ(RunHandler([] { throw 42; }), (TMessage{"Ошибка", "Неизвестная ошибка"}));
}

}  // namespace
}  // namespace btthermo
