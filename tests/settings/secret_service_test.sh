#!/usr/bin/env bash
# Runs the Secret Service tests of the settings against a real Secret
# Service: gnome-keyring-daemon on a private session bus, its login
# keyring made and unlocked with a throwaway password, its files in a
# private folder; and the fallback tests on a second private bus where no
# one provides the service.  Never the user's bus or keyring: the session
# bus variables and the keyring's folders are replaced, and the buses are
# configured to start no services of their own.  Everything started here
# is stopped by its pid when the test ends, pass or fail.
#
#   tests/settings/secret_service_test.sh TEST_PROGRAM
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 TEST_PROGRAM" >&2
  exit 2
fi
PROGRAM=$1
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

# The keyring's home: its files, its control socket.
export HOME=$WORK/home XDG_DATA_HOME=$WORK/home/data XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# --unlock reads the login keyring's password from stdin and makes that
# keyring when there is none (an empty password makes none).
printf 'btthermo-test' | DBUS_SESSION_BUS_ADDRESS=$BUS \
  gnome-keyring-daemon --components=secrets --unlock --foreground \
  >"$WORK/keyring.out" 2>&1 &
PIDS+=($!)
owned=0
for _ in $(seq 100); do
  if dbus-send --bus="$BUS" --print-reply --dest=org.freedesktop.DBus \
       /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
       string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    owned=1
    break
  fi
  sleep 0.1
done
if ((!owned)); then
  echo "gnome-keyring-daemon did not start:" >&2
  cat "$WORK/keyring.out" >&2
  exit 1
fi

# Each bus in a process of its own: GLib keeps the first session bus it
# connects to for the life of the process.
DBUS_SESSION_BUS_ADDRESS=$BUS BTTHERMO_TEST_PRIVATE_BUS=$BUS \
  "$PROGRAM" --gtest_filter='SecretService.*'
DBUS_SESSION_BUS_ADDRESS=$EMPTY_BUS BTTHERMO_TEST_PRIVATE_BUS=$EMPTY_BUS \
  "$PROGRAM" --gtest_filter='NoSecretService.*'
