// Desktop notifications on Linux: the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus, through Qt D-Bus.
#pragma once

#include <QDBusConnection>
#include <map>
#include <optional>
#include <string>

#include "alarms/notifier.h"

namespace btthermo::qt {

class TAlarmNotifier final : public alarms::TNotifier {
 public:
  // How long a call waits for the service's answer.  A running service
  // answers at once, and the bus itself answers for a name nobody owns.
  static constexpr int kCallTimeoutMs = 2000;

  // The session bus, connected to when the first notification is shown,
  // not at the program's start; or the bus given.
  TAlarmNotifier() = default;
  explicit TAlarmNotifier(QDBusConnection bus);

  // Notify(app_name "btthermo", replaces_id, app_icon, summary, body, no
  // actions, hints {urgency: byte}, expire_timeout -1: the service's
  // default).  The id the service returns is kept per key and passed as
  // replaces_id next time, so each key has one notification on screen.
  // False, quietly, without a bus or a service.
  bool Show(const std::string& key, const std::string& summary, const std::string& body,
            alarms::TUrgency urgency) override;
  // CloseNotification(id) for the key's notification, which is forgotten.
  bool Withdraw(const std::string& key) override;

 private:
  QDBusConnection& Bus();

  std::optional<QDBusConnection> bus_;   // none until the session bus is needed
  std::map<std::string, unsigned> ids_;  // key -> the service's id
};

}  // namespace btthermo::qt
