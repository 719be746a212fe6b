// The little the sensor link needs from whoever drives it: a way to be
// called back on the driver's thread (the window's event loop, whatever
// toolkit runs it).
#pragma once

namespace btthermo {

// The window's event loop as the link sees it.  The link opens ports on
// threads of their own and waits for retries; it asks the window to call
// it back (TForm1::LinkNotify) on the window's thread.
class TLinkScheduler {
 public:
  virtual ~TLinkScheduler() = default;
  // Any thread: call back as soon as the window's thread is free.
  virtual void WakeSoon() = 0;
  // The window's thread only: call back once after `ms` milliseconds.  A
  // later request replaces an earlier one that has not run yet.
  virtual void WakeAfter(int ms) = 0;
};

}  // namespace btthermo
