// A minimal check harness for the test programs that run under Wine, where
// GoogleTest is not available: CHECK records a result and prints failures,
// and Summary() prints "N passed, N failed" and gives the exit code.
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

namespace check {

inline int& Passed() {
  static int count = 0;
  return count;
}
inline int& Failed() {
  static int count = 0;
  return count;
}

inline bool Record(bool ok, const char* expression, const char* file, int line,
                   const std::string& detail = {}) {
  if (ok) {
    ++Passed();
  } else {
    ++Failed();
    std::printf("FAILED %s:%d: %s%s%s\n", file, line, expression, detail.empty() ? "" : "  -- ",
                detail.c_str());
    std::fflush(stdout);
  }
  return ok;
}

template <typename A, typename B>
std::string Describe(const A& actual, const B& expected) {
  if constexpr (requires {
                  std::to_string(actual);
                  std::to_string(expected);
                }) {
    return "got " + std::to_string(actual) + ", expected " + std::to_string(expected);
  } else {
    return "got \"" + std::string(actual) + "\", expected \"" + std::string(expected) + "\"";
  }
}

template <typename A, typename B>
bool Equal(const A& actual, const B& expected) {
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    return std::cmp_equal(actual, expected);
  } else {
    return actual == expected;
  }
}

template <typename A, typename B>
bool CheckEqual(const A& actual, const B& expected, const char* expression, const char* file,
                int line) {
  const bool ok = Equal(actual, expected);
  return Record(ok, expression, file, line, ok ? std::string() : Describe(actual, expected));
}

// Runs one named test case.
template <typename Test>
void Run(const char* name, Test test) {
  std::printf("-- %s\n", name);
  std::fflush(stdout);
  test();
}

inline int Summary() {
  std::printf("%d passed, %d failed\n", Passed(), Failed());
  std::fflush(stdout);
  return Failed() == 0 && Passed() > 0 ? 0 : 1;
}

}  // namespace check

#define CHECK(condition) \
  ::check::Record(static_cast<bool>(condition), #condition, __FILE__, __LINE__)

#define CHECK_EQ(actual, expected) \
  ::check::CheckEqual((actual), (expected), #actual " == " #expected, __FILE__, __LINE__)
