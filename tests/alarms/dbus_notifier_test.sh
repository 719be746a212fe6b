#!/usr/bin/env bash
# Runs the D-Bus notifier's tests against a real notification service:
# python-dbusmock's notification_daemon template on a private session bus,
# beside a second private bus where nobody owns the name.  Never the user's
# bus: the session bus variables are replaced, and the buses are configured
# to start no services of their own.  Everything started here is stopped by
# its pid when the test ends, pass or fail.
#
#   tests/alarms/dbus_notifier_test.sh TEST_PROGRAM [gtest options]
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 TEST_PROGRAM [gtest options]" >&2
  exit 2
fi
PROGRAM=$1
shift
source "$(dirname "${BASH_SOURCE[0]}")/../private_bus.sh"
start_bus "$WORK/bus"
start_bus "$WORK/empty-bus"
BUS=$(bus_address "$WORK/bus")
EMPTY_BUS=$(bus_address "$WORK/empty-bus")

LOG=$WORK/notify.log
DBUS_SESSION_BUS_ADDRESS=$BUS /usr/bin/python3 -m dbusmock \
  --template notification_daemon -l "$LOG" </dev/null >"$WORK/mock.out" 2>&1 &
started_by_us $!
wait_for_name "$BUS" org.freedesktop.Notifications "$WORK/mock.out"

# The notifier's start first, in a process of its own: nothing there may
# have used the session bus before it.
DBUS_SESSION_BUS_ADDRESS=$BUS BTTHERMO_TEST_EMPTY_BUS=$EMPTY_BUS \
  BTTHERMO_TEST_NOTIFY_LOG=$LOG "$PROGRAM" --gtest_filter='DBusNotifierStart.*'
DBUS_SESSION_BUS_ADDRESS=$BUS BTTHERMO_TEST_EMPTY_BUS=$EMPTY_BUS \
  BTTHERMO_TEST_NOTIFY_LOG=$LOG "$PROGRAM" --gtest_filter='-DBusNotifierStart.*' "$@"
