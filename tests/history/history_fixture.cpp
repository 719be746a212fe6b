/*
 * Gives a test its own time zone and temporary folder, undone by destructors, and handles whole
 * files byte for byte.
 */
#include "history_fixture.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace btthermo::history::testing {

TZone::TZone(const char* tz) {
  // Copied before setenv can invalidate the pointer; had_ tells an unset TZ from an empty one.
  if (const char* old = std::getenv("TZ")) {
    old_ = old;
    had_ = true;
  }
  setenv("TZ", tz, 1);
  tzset();
}

TZone::~TZone() {
  if (had_) {
    setenv("TZ", old_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TTempDir::TTempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "btthermo-history-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTempDir::~TTempDir() {
  // With an error code, a failed removal doesn't throw from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream closes, and so flushes, before the function returns.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace btthermo::history::testing
