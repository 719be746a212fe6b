// One running copy of the program per user and display session.  A start
// while a copy runs hands over to it and ends: a start with no argument
// asks the running copy to bring its window to the front (out of the tray
// or the task bar); a start with kMinimizedArgument (what the autostart
// entry gives) leaves it as it is.
//
// Platform twins: single_instance_posix.cpp claims a lock file (flock) in
// a folder private to the user, InstanceFolder(), and listens beside it on
// a local socket, where a connection is the request to show the window;
// the lock goes with the process, however it ends, and a socket a killed
// copy left behind is replaced by the next claim.  single_instance_win.cpp
// claims a named mutex in the session's namespace, InstanceName(), and
// asks through a registered window message, kShowWindowMessage, sent to
// the running copy's window (class kWindowClass), which answers
// kShowWindowAnswer.
#pragma once

#include <optional>
#include <string>

#include "history/file.h"

namespace btthermo::settings {

// What a start does.
enum class TStartAction {
  kRun,          // no other copy: the program runs
  kShowRunning,  // the running copy is asked to show its window; this ends
  kEnd,          // the running copy is left as it is; this ends
};

// The start's action: whether another copy holds the claim, and whether
// the start has kMinimizedArgument.
TStartAction StartAction(bool anotherRuns, bool minimizedArgument);

// Windows: the program window's class (Form1Description's ClassName), the
// registered message that asks it to come to the front, and its answer.
inline constexpr const char* kWindowClass = "TForm1";
inline constexpr const char* kShowWindowMessage = "btthermo-show-window";
inline constexpr long kShowWindowAnswer = 0x62747368;  // "btsh"

// Linux: the folder of the lock and the socket, $XDG_RUNTIME_DIR/btthermo
// when XDG_RUNTIME_DIR is an absolute path, else /tmp/btthermo-<uid>.
// Windows: empty.
std::string InstanceFolder();
// The claim's name.  Linux: "instance" followed by the display session,
// "-" and $DISPLAY without its screen (else $WAYLAND_DISPLAY), in letters,
// digits, '-' and '_' (others as '_'): "instance-_0" for ":0.0".  Windows:
// "Local\btthermo-" followed by the user's SID.
std::string InstanceName();

// This process's claim to be the one copy.  Claiming is done by the
// constructor and held until the destructor.  A claim that cannot be made
// (the private folder not to be had, no lock) counts as no other copy: the
// program then runs as it would alone.
class TInstanceClaim {
 public:
  // Linux: the lock `folder`/`name`.lock and the socket `folder`/`name`
  // (the folder made private, 0700, or refused when it is not the user's);
  // Windows: the mutex `name` (`folder` unused).
  explicit TInstanceClaim(const std::string& folder = InstanceFolder(),
                          const std::string& name = InstanceName());
  ~TInstanceClaim();
  TInstanceClaim(const TInstanceClaim&) = delete;
  TInstanceClaim& operator=(const TInstanceClaim&) = delete;

  // Whether another copy holds the claim.
  bool AnotherRuns() const { return anotherRuns_; }
  // Why the claim could not be made, if it could not.
  const btthermo::TError& Failure() const { return failure_; }

  // For a start that hands over: asks the copy holding the claim to show
  // its window, trying for up to 2 s while that copy is still starting.
  // The system's error text when it could not be reached.
  btthermo::TError AskToShow() const;

  // For the copy holding the claim (Linux): the listening socket, to watch
  // for reading; -1 when there is none (Windows: the window's message
  // comes instead).
  int RequestHandle() const { return listener_; }
  // Takes the requests waiting on RequestHandle without blocking; returns
  // how many asked to show the window.
  int TakeShowRequests();

  // For a start whose running copy did not answer (it may have been ending):
  // makes the claim again, as the constructor does.  AnotherRuns() then says
  // whether a copy still holds it.
  void Retake();

 private:
  void Claim();
  void Release();

  std::string folder_, name_;
  bool anotherRuns_ = false;
  btthermo::TError failure_;
  int listener_ = -1;  // Linux: the listening socket (-1 on Windows)
#ifdef _WIN32
  void* mutex_ = nullptr;  // the mutex's HANDLE
#else
  std::string socketPath_;
  int lock_ = -1;  // the lock file, flock'ed
#endif
};

// A start's hand-over, before it makes anything: nothing when it is to run
// (no other copy, or the copy that did not answer has ended meanwhile and
// this start holds the claim now); else, having asked the running copy to
// show its window where StartAction says so, the exit status: 0, or 1 when
// that copy could not be reached and still holds the claim, with the reason
// in `failure`.
std::optional<int> HandOver(TInstanceClaim& claim, bool minimizedArgument,
                            btthermo::TError& failure);

}  // namespace btthermo::settings
