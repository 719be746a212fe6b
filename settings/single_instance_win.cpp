#include "base/win.h"
#include "base/wide_text.h"
#include "single_instance.h"

#include <sddl.h>

#include <chrono>
#include <thread>

namespace btthermo::settings {

namespace {

// How long a start that hands over looks for the running copy's window
// (which the copy creates a moment after taking its mutex).
constexpr auto kAskFor = std::chrono::seconds(2);
constexpr auto kAskPause = std::chrono::milliseconds(50);
constexpr UINT kAnswerWaitMs = 2000;

// The user's SID in its text form ("S-1-5-21-…"); empty when unknown.
std::string UserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  std::string sid;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      sid = Narrow(text);
      ::LocalFree(text);
    }
  }
  ::CloseHandle(token);
  return sid;
}

// What EnumWindows looks for: a window of the program's class that
// answers the request to show itself.
struct TSearch {
  UINT message = 0;
  bool answered = false;
};

BOOL CALLBACK AskWindow(HWND window, LPARAM parameter) {
  auto& search = *reinterpret_cast<TSearch*>(parameter);
  wchar_t name[64] = {};
  if (::GetClassNameW(window, name, 64) == 0 || Widen(kWindowClass) != name) return TRUE;
  // The running copy may bring its window to the front: this start is
  // what the user has just done.
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  ::AllowSetForegroundWindow(process);
  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutW(window, search.message, 0, 0, SMTO_ABORTIFHUNG, kAnswerWaitMs,
                            &answer) != 0 &&
      answer == static_cast<DWORD_PTR>(kShowWindowAnswer)) {
    search.answered = true;
    return FALSE;
  }
  return TRUE;  // another program's window of that class name
}

}  // namespace

std::string InstanceFolder() { return ""; }

std::string InstanceName() {
  // Local\: the session's own namespace; the SID: the user's, so that a
  // program run as another user in the same session is a copy of its own.
  const std::string sid = UserSid();
  return sid.empty() ? "Local\\btthermo" : "Local\\btthermo-" + sid;
}

void TInstanceClaim::Claim() {
  mutex_ = ::CreateMutexW(nullptr, FALSE, Widen(name_).c_str());
  if (mutex_ == nullptr) {
    // Another user's object of that name, for one: not ours to wait for.
    failure_ = SystemFailure(::GetLastError());
    return;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    anotherRuns_ = true;
    ::CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

void TInstanceClaim::Release() {
  if (mutex_ != nullptr) ::CloseHandle(mutex_);
  mutex_ = nullptr;
}

btthermo::TError TInstanceClaim::AskToShow() const {
  TSearch search;
  search.message = ::RegisterWindowMessageW(Widen(kShowWindowMessage).c_str());
  if (search.message == 0) return SystemFailure(::GetLastError());
  const auto deadline = std::chrono::steady_clock::now() + kAskFor;
  while (true) {
    ::EnumWindows(&AskWindow, reinterpret_cast<LPARAM>(&search));
    if (search.answered) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return SystemFailure(ERROR_NOT_FOUND);
    std::this_thread::sleep_for(kAskPause);
  }
}

int TInstanceClaim::TakeShowRequests() { return 0; }

}  // namespace btthermo::settings
