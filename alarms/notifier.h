// Desktop notifications as the alarms see them: one small interface, one
// implementation per platform (on Linux the freedesktop notification
// service over D-Bus: main_window/qt/qt_notifier.*).
#pragma once

#include <string>

namespace btthermo::alarms {

struct TAlarmEvent;

// How pressing a notification is; the values are the freedesktop
// "urgency" hint's.
enum class TUrgency : unsigned char { kLow = 0, kNormal = 1, kCritical = 2 };

class TNotifier {
 public:
  virtual ~TNotifier() = default;
  // Shows a notification.  A later one with the same key replaces the
  // earlier one instead of stacking beside it.  False when no notification
  // service took it (none running, no session bus); that is no error.
  virtual bool Show(const std::string& key, const std::string& summary, const std::string& body,
                    TUrgency urgency) = 0;
  // Takes the notification shown under `key` away, if there is one.
  // False when there was none or no service took the request.
  virtual bool Withdraw(const std::string& key) = 0;
};

// Passes one alarm event on: shows it under its kind's key, or withdraws
// that kind's notification for an alarm that ended without an event
// (kWithdrawn).  Returns what the notifier returned.
bool Notify(TNotifier& notifier, const TAlarmEvent& event);

}  // namespace btthermo::alarms
