#include "qt_notifier.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "alarms/texts.h"

namespace btthermo::qt {

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
// The icon the package installs under the application's id.
const char* const kIcon = "io.github.btthermo";

}  // namespace

TAlarmNotifier::TAlarmNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

QDBusConnection& TAlarmNotifier::Bus() {
  if (!bus_) bus_ = QDBusConnection::sessionBus();
  return *bus_;
}

bool TAlarmNotifier::Show(const std::string& key, const std::string& summary,
                          const std::string& body, alarms::TUrgency urgency) {
  if (!Bus().isConnected()) return false;
  const auto known = ids_.find(key);
  const unsigned replaces = known != ids_.end() ? known->second : 0u;

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QVariantMap hints;
  // The urgency hint is a byte ("y"); uchar is what Qt sends as one.
  hints.insert("urgency", QVariant::fromValue(static_cast<uchar>(urgency)));
  call << QString(alarms::kAppName) << replaces << QString(kIcon) << QString::fromStdString(summary)
       << QString::fromStdString(body) << QStringList() << hints << -1;
  const QDBusMessage reply = Bus().call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return false;
  }
  ids_[key] = reply.arguments().first().toUInt();
  return true;
}

bool TAlarmNotifier::Withdraw(const std::string& key) {
  const auto known = ids_.find(key);
  if (known == ids_.end()) return false;
  const unsigned id = known->second;
  ids_.erase(known);
  if (!Bus().isConnected()) return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
  call << id;
  const QDBusMessage reply = Bus().call(call, QDBus::Block, kCallTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace btthermo::qt
