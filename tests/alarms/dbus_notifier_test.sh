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
unset DBUS_SESSION_BUS_ADDRESS DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A session bus that listens in the work folder, lets everyone talk to
# everyone, and activates nothing.
cat >"$WORK/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$WORK</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# Starts a bus; its address goes to the file $1.
start_bus() {
  dbus-daemon --config-file="$WORK/bus.conf" --nofork --nopidfile \
    --print-address=3 3>"$1" </dev/null >/dev/null 2>"$1.err" &
  PIDS+=($!)
  for _ in $(seq 100); do [[ -s $1 ]] && return 0; sleep 0.05; done
  echo "dbus-daemon did not start:" >&2
  cat "$1.err" >&2
  exit 1
}
start_bus "$WORK/bus"
start_bus "$WORK/empty-bus"
BUS=$(head -n1 "$WORK/bus")
EMPTY_BUS=$(head -n1 "$WORK/empty-bus")

LOG=$WORK/notify.log
DBUS_SESSION_BUS_ADDRESS=$BUS /usr/bin/python3 -m dbusmock \
  --template notification_daemon -l "$LOG" </dev/null >"$WORK/mock.out" 2>&1 &
PIDS+=($!)
owned=0
for _ in $(seq 100); do
  if dbus-send --bus="$BUS" --print-reply --dest=org.freedesktop.DBus \
       /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
       string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true'; then
    owned=1
    break
  fi
  sleep 0.1
done
if ((!owned)); then
  echo "the mock notification service did not start:" >&2
  cat "$WORK/mock.out" >&2
  exit 1
fi

DBUS_SESSION_BUS_ADDRESS=$BUS BTTHERMO_TEST_EMPTY_BUS=$EMPTY_BUS \
  BTTHERMO_TEST_NOTIFY_LOG=$LOG "$PROGRAM" "$@"
