// The Linux notifier against a real notification service: python-dbusmock's
// notification_daemon on a private session bus, which
// tests/alarms/dbus_notifier_test.sh starts (never the user's bus).  Each
// call is read back from the mock's own record (GetCalls, with the
// arguments' D-Bus types) and from its log file.
//
//   DBUS_SESSION_BUS_ADDRESS  the private bus with the mock
//   BTTHERMO_TEST_EMPTY_BUS   a private bus where nobody owns the name
//   BTTHERMO_TEST_NOTIFY_LOG  the mock's log file
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "alarms/alarm_monitor.h"
#include "main_window/qt/qt_notifier.h"

namespace btthermo::qt {
namespace {

using alarms::TUrgency;

// One Notify call as the service received it.
struct TNotifyCall {
  QString appName;
  uint replacesId = 0;
  QString icon, summary, body;
  int urgencyType = QMetaType::UnknownType;  // the hint's type as received
  int urgency = -1;
  int expireTimeout = 0;
};

// The mock's record of the calls made to it, in order: "Notify" calls with
// their arguments, and the ids passed to CloseNotification.
struct TCalls {
  std::vector<TNotifyCall> notify;
  std::vector<uint> closed;
};

TCalls RecordedCalls() {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                     "/org/freedesktop/Notifications",
                                                     "org.freedesktop.DBus.Mock", "GetCalls");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  TCalls calls;
  if (reply.arguments().isEmpty()) return calls;
  // a(tsav): time, method, arguments
  const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    qulonglong time = 0;
    QString method;
    QList<QVariant> args;
    list.beginStructure();
    list >> time >> method;
    list.beginArray();
    while (!list.atEnd()) {
      QDBusVariant v;
      list >> v;
      args.push_back(v.variant());
    }
    list.endArray();
    list.endStructure();
    if (method == "CloseNotification" && args.size() == 1) {
      calls.closed.push_back(args[0].toUInt());
    } else if (method == "Notify" && args.size() == 8) {
      TNotifyCall n;
      n.appName = args[0].toString();
      EXPECT_EQ(args[1].metaType().id(), QMetaType::UInt);
      n.replacesId = args[1].toUInt();
      n.icon = args[2].toString();
      n.summary = args[3].toString();
      n.body = args[4].toString();
      EXPECT_EQ(args[6].metaType().id(), qMetaTypeId<QDBusArgument>()) << "a{sv}";
      const QDBusArgument hints = args[6].value<QDBusArgument>();
      hints.beginMap();
      while (!hints.atEnd()) {
        QString name;
        QDBusVariant value;
        hints.beginMapEntry();
        hints >> name >> value;
        hints.endMapEntry();
        if (name == "urgency") {
          n.urgencyType = value.variant().metaType().id();
          n.urgency = value.variant().toInt();
        }
      }
      hints.endMap();
      EXPECT_EQ(args[7].metaType().id(), QMetaType::Int);
      n.expireTimeout = args[7].toInt();
      calls.notify.push_back(n);
    }
  }
  list.endArray();
  return calls;
}

// The mock's log: one line per call it answered.
QStringList LogLines() {
  QFile log(QString::fromLocal8Bit(std::getenv("BTTHERMO_TEST_NOTIFY_LOG")));
  if (!log.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Collects Qt's warnings while it lives: a notifier without a service must
// stay quiet.
class TQuiet {
 public:
  TQuiet() {
    previous_ = qInstallMessageHandler(&Handler);
    Messages().clear();
  }
  ~TQuiet() { qInstallMessageHandler(previous_); }
  static QStringList& Messages() {
    static QStringList messages;
    return messages;
  }

 private:
  static void Handler(QtMsgType, const QMessageLogContext&, const QString& text) {
    Messages().push_back(text);
  }
  QtMessageHandler previous_ = nullptr;
};

class DBusNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("BTTHERMO_TEST_NOTIFY_LOG"), nullptr)
        << "run through tests/alarms/dbus_notifier_test.sh";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    // Start from a clean record.
    QDBusMessage clear = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                        "/org/freedesktop/Notifications",
                                                        "org.freedesktop.DBus.Mock", "ClearCalls");
    ASSERT_EQ(QDBusConnection::sessionBus().call(clear).type(), QDBusMessage::ReplyMessage);
  }
};

TEST_F(DBusNotifierTest, EachKindUpdatesItsOwnNotification) {
  const int logBefore = LogLines().size();
  TAlarmNotifier notifier;  // the session bus: the private one
  ASSERT_TRUE(notifier.Show("temperature", "Температура выше нормы: 31 °C", "Верхняя граница 30 °C",
                            TUrgency::kCritical));
  ASSERT_TRUE(notifier.Show("silence", "Нет данных от датчика", "Последнее показание в 14:03:27",
                            TUrgency::kCritical));
  ASSERT_TRUE(notifier.Show("temperature", "Температура в норме: 27 °C", "Верхняя граница 30 °C",
                            TUrgency::kNormal));
  ASSERT_TRUE(
      notifier.Show("silence", "Данные снова поступают", "Температура 27 °C", TUrgency::kNormal));

  const TCalls calls = RecordedCalls();
  ASSERT_EQ(calls.notify.size(), 4u);
  const TNotifyCall& high = calls.notify[0];
  EXPECT_EQ(high.appName, "btthermo");
  EXPECT_EQ(high.replacesId, 0u);
  EXPECT_EQ(high.icon, "io.github.btthermo");
  EXPECT_EQ(high.summary, "Температура выше нормы: 31 °C");
  EXPECT_EQ(high.body, "Верхняя граница 30 °C");
  EXPECT_EQ(high.urgencyType, QMetaType::UChar) << "the urgency is a byte";
  EXPECT_EQ(high.urgency, 2);
  EXPECT_EQ(high.expireTimeout, -1);

  EXPECT_EQ(calls.notify[1].replacesId, 0u) << "another kind: a notification of its own";
  EXPECT_EQ(calls.notify[1].summary, "Нет данных от датчика");
  EXPECT_EQ(calls.notify[1].body, "Последнее показание в 14:03:27");
  EXPECT_EQ(calls.notify[1].urgency, 2);

  // The mock numbers its notifications 1, 2, …: the repeats name theirs.
  const TNotifyCall& normal = calls.notify[2];
  EXPECT_EQ(normal.summary, "Температура в норме: 27 °C");
  EXPECT_EQ(normal.urgency, 1);
  EXPECT_EQ(normal.urgencyType, QMetaType::UChar);
  EXPECT_NE(normal.replacesId, 0u);
  EXPECT_NE(calls.notify[3].replacesId, 0u);
  EXPECT_NE(normal.replacesId, calls.notify[3].replacesId);
  EXPECT_EQ(calls.notify[3].summary, "Данные снова поступают");
  EXPECT_EQ(calls.notify[3].urgency, 1);

  // The service logged them too, texts intact.
  const QStringList log = LogLines().mid(logBefore);
  ASSERT_EQ(log.size(), 4);
  EXPECT_TRUE(
      log[0].contains(" Notify \"btthermo\" 0 \"io.github.btthermo\" "
                      "\"Температура выше нормы: 31 °C\" "
                      "\"Верхняя граница 30 °C\" [] {\"urgency\": 2} -1"))
      << log[0].toStdString();
  EXPECT_TRUE(log[2].contains(QString(" Notify \"btthermo\" %1 ").arg(normal.replacesId)))
      << log[2].toStdString();
}

TEST_F(DBusNotifierTest, AWithdrawnNotificationIsClosedAndTheNextOneIsNew) {
  TAlarmNotifier notifier;
  EXPECT_FALSE(notifier.Withdraw("temperature")) << "nothing shown yet";
  ASSERT_TRUE(notifier.Show("temperature", "Температура ниже нормы: 12 °C", "Нижняя граница 15 °C",
                            TUrgency::kCritical));
  EXPECT_TRUE(notifier.Withdraw("temperature"));
  ASSERT_TRUE(notifier.Show("temperature", "Температура ниже нормы: 11 °C", "Нижняя граница 15 °C",
                            TUrgency::kCritical));
  const TCalls calls = RecordedCalls();
  ASSERT_EQ(calls.notify.size(), 2u);
  ASSERT_EQ(calls.closed.size(), 1u);
  EXPECT_NE(calls.closed[0], 0u);
  EXPECT_EQ(calls.notify[1].replacesId, 0u);
}

// The monitor's events, through Notify, reach the service as they should.
TEST_F(DBusNotifierTest, TheMonitorsEventsReachTheService) {
  auto steady = std::chrono::steady_clock::now();
  alarms::TAlarmMonitor monitor({[&] { return steady; }, {}});
  TAlarmNotifier notifier;
  monitor.OnEvent = [&](const alarms::TAlarmEvent& e) { EXPECT_TRUE(alarms::Notify(notifier, e)); };
  ASSERT_TRUE(monitor.SetLimits({30, std::nullopt, std::nullopt}));
  for (int i = 0; i <= 10; ++i, steady += std::chrono::seconds(1)) {
    monitor.OnReading({std::chrono::system_clock::now(), 31});
  }
  monitor.OnReading({std::chrono::system_clock::now(), 28});
  const TCalls calls = RecordedCalls();
  ASSERT_EQ(calls.notify.size(), 2u);
  EXPECT_EQ(calls.notify[0].summary, "Температура выше нормы: 31 °C");
  EXPECT_EQ(calls.notify[1].summary, "Температура в норме: 28 °C");
  EXPECT_EQ(calls.notify[1].body, "Верхняя граница 30 °C");
  EXPECT_NE(calls.notify[1].replacesId, 0u);
}

// A reminder replaces the alarm's notification instead of stacking a
// second one beside it.
TEST_F(DBusNotifierTest, AReminderReplacesTheAlarmsNotification) {
  auto steady = std::chrono::steady_clock::now();
  alarms::TAlarmMonitor monitor({[&] { return steady; }, {}});
  TAlarmNotifier notifier;
  monitor.OnEvent = [&](const alarms::TAlarmEvent& e) { EXPECT_TRUE(alarms::Notify(notifier, e)); };
  ASSERT_TRUE(monitor.SetLimits({30, std::nullopt, std::nullopt, 1}));
  for (int i = 0; i <= 10; ++i, steady += std::chrono::seconds(1)) {
    monitor.OnReading({std::chrono::system_clock::now(), 31});
  }
  monitor.OnReading({std::chrono::system_clock::now(), 32});
  steady += std::chrono::minutes(1);
  monitor.Tick();
  const TCalls calls = RecordedCalls();
  ASSERT_EQ(calls.notify.size(), 2u);
  EXPECT_EQ(calls.notify[0].replacesId, 0u);
  EXPECT_EQ(calls.notify[1].summary, "Температура выше нормы: 32 °C");
  EXPECT_EQ(calls.notify[1].body, "Верхняя граница 30 °C");
  EXPECT_NE(calls.notify[1].replacesId, 0u);
  EXPECT_TRUE(calls.closed.empty());
}

// The unique names on the private bus, asked over a connection of its own.
int UniqueNamesOnTheBus() {
  QDBusConnection watcher = QDBusConnection::connectToBus(
      QString::fromLocal8Bit(std::getenv("DBUS_SESSION_BUS_ADDRESS")), "watcher");
  const QDBusMessage reply = watcher.call(QDBusMessage::createMethodCall(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames"));
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  if (reply.arguments().isEmpty()) return -1;
  const QStringList names = reply.arguments().first().toStringList();
  return static_cast<int>(std::count_if(names.begin(), names.end(),
                                        [](const QString& n) { return n.startsWith(':'); }));
}

// Run by dbus_notifier_test.sh in a process of its own, before anything
// there has used the session bus: the program's notifier, made at start,
// connects to the bus only when the first alarm is shown.
TEST(DBusNotifierStart, ConnectsToTheSessionBusWhenItFirstShows) {
  ASSERT_NE(std::getenv("BTTHERMO_TEST_NOTIFY_LOG"), nullptr)
      << "run through tests/alarms/dbus_notifier_test.sh";
  const int before = UniqueNamesOnTheBus();
  ASSERT_GT(before, 0) << "the mock service, and the watcher itself";
  TAlarmNotifier notifier;
  QCoreApplication::processEvents();
  EXPECT_EQ(UniqueNamesOnTheBus(), before) << "no connection of its own yet";
  ASSERT_TRUE(notifier.Show("temperature", "Температура выше нормы: 31 °C", "Верхняя граница 30 °C",
                            TUrgency::kCritical));
  EXPECT_EQ(UniqueNamesOnTheBus(), before + 1) << "the session bus, connected to show it";
  EXPECT_TRUE(notifier.Withdraw("temperature"));
}

TEST(DBusNotifierWithoutService, ReturnsFalseQuietly) {
  TQuiet quiet;
  // A bus where nobody owns the name, and no bus at all.
  const char* empty = std::getenv("BTTHERMO_TEST_EMPTY_BUS");
  ASSERT_NE(empty, nullptr);
  TAlarmNotifier unowned(QDBusConnection::connectToBus(QString(empty), "empty"));
  EXPECT_FALSE(unowned.Show("temperature", "Температура выше нормы: 31 °C", "Верхняя граница 30 °C",
                            TUrgency::kCritical));
  EXPECT_FALSE(unowned.Withdraw("temperature"));
  TAlarmNotifier nowhere(
      QDBusConnection::connectToBus(QString("unix:path=/nonexistent/btthermo-no-bus"), "nowhere"));
  EXPECT_FALSE(nowhere.Show("silence", "Нет данных от датчика", "", TUrgency::kCritical));
  EXPECT_TRUE(TQuiet::Messages().isEmpty()) << TQuiet::Messages().join("; ").toStdString();
}

}  // namespace
}  // namespace btthermo::qt

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
