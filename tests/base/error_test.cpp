// The system's error texts: errno values worded by the C library, trimmed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"

namespace btthermo {
namespace {

// Only the end of a text is trimmed: characters up to 32 and full stops go, in whatever order they
// come, until one that is neither. "Access is denied. . \t\n" loses its line end, tab, blanks and
// both stops, and ends at the d.
TEST(TrimSystemMessage, RemovesTrailingBlanksLineEndsAndFullStops) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"The system cannot find the file specified.\r\n",
       "The system cannot find the file specified"},
      {"Access is denied. . \t\n", "Access is denied"},
      {"v1.2 ok", "v1.2 ok"},  // inner full stops stay
      {"...\r\n ", ""},
      {"", ""},
      {"Отказано в доступе.\r\n", "Отказано в доступе"},  // UTF-8 bytes stay
      {"\x01\x1f"
       "x\x7f",
       "\x01\x1f"
       "x\x7f"},  // DEL (127) is above 32
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSystemMessage(c.in), c.out) << c.in;
}

TEST(SystemErrorText, IsTheCLibrarysMessageTrimmed) {
  EXPECT_EQ(SystemErrorText(ENOENT), TrimSystemMessage(std::strerror(ENOENT)));
  EXPECT_FALSE(SystemErrorText(ENOSPC).empty());
  for (unsigned long code = 1; code < 134; ++code) {
    const std::string text = SystemErrorText(code);
    // A code without a text is passed over, because back() on an empty string is undefined.
    if (text.empty()) continue;
    // The cast matters for localised texts: a UTF-8 byte such as 0xD0 is negative in a signed char
    // and would fail the comparison with 32.
    EXPECT_GT(static_cast<unsigned char>(text.back()), 32u) << code;
    EXPECT_NE(text.back(), '.') << code;
  }
}

TEST(SystemErrorText, IsEmptyForACodeTheSystemHasNoWordsFor) {
  for (const unsigned long code : {4096ul, 99999ul}) EXPECT_EQ(SystemErrorText(code), "") << code;
}

TEST(SystemFailure, IsTheSystemsTextOrTheCodeItself) {
  EXPECT_EQ(SystemFailure(ENOSPC), TError(SystemErrorText(ENOSPC)));
  EXPECT_EQ(SystemFailure(EACCES), TError(SystemErrorText(EACCES)));
  // With no text for 99999, the number itself is worded, so the failure still says something.
  EXPECT_EQ(SystemFailure(99999), TError("error 99999"));
  EXPECT_EQ(SystemFailure(4096), TError("error 4096"));
}

}  // namespace
}  // namespace btthermo
