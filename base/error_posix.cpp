// The system's error texts on POSIX systems: errno values, worded by the C
// library in the user's language.
#include <clocale>
#include <cstring>
#include <locale.h>

#include "error.h"

namespace btthermo {

namespace {

bool IsUtf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    int extra = 0;
    if (*p < 0x80)
      extra = 0;
    else if ((*p & 0xE0) == 0xC0 && *p >= 0xC2)
      extra = 1;
    else if ((*p & 0xF0) == 0xE0)
      extra = 2;
    else if ((*p & 0xF8) == 0xF0 && *p <= 0xF4)
      extra = 3;
    else
      return false;
    ++p;
    for (int i = 0; i < extra; ++i, ++p)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

// The user's locale for messages, made once from the environment.
locale_t UserLocale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr))
      l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

}  // namespace

std::string SystemErrorText(unsigned long code) {
  const int error = static_cast<int>(code);
  if (code > 4095 || strerrorname_np(error) == nullptr) return {};
  const char* text = strerror_l(error, UserLocale());
  // A locale whose character set is not UTF-8 gives bytes the window
  // cannot show; fall back to the untranslated text then.
  if (text == nullptr || !IsUtf8(text)) text = std::strerror(error);
  return TrimSystemMessage(text);
}

}  // namespace btthermo
