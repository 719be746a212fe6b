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
source "$(dirname "${BASH_SOURCE[0]}")/../private_bus.sh"
start_bus "$WORK/bus"
start_bus "$WORK/empty-bus"
BUS=$(bus_address "$WORK/bus")
EMPTY_BUS=$(bus_address "$WORK/empty-bus")

# The keyring's home: its files, its control socket.
export HOME=$WORK/home XDG_DATA_HOME=$WORK/home/data XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# --unlock reads the login keyring's password from stdin and makes that
# keyring when there is none (an empty password makes none).
printf 'btthermo-test' | DBUS_SESSION_BUS_ADDRESS=$BUS \
  gnome-keyring-daemon --components=secrets --unlock --foreground \
  >"$WORK/keyring.out" 2>&1 &
started_by_us $!
wait_for_name "$BUS" org.freedesktop.secrets "$WORK/keyring.out"

# Each bus in a process of its own: GLib keeps the first session bus it
# connects to for the life of the process.
DBUS_SESSION_BUS_ADDRESS=$BUS BTTHERMO_TEST_PRIVATE_BUS=$BUS \
  "$PROGRAM" --gtest_filter='SecretService.*'
DBUS_SESSION_BUS_ADDRESS=$EMPTY_BUS BTTHERMO_TEST_PRIVATE_BUS=$EMPTY_BUS \
  "$PROGRAM" --gtest_filter='NoSecretService.*'
