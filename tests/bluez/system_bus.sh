#!/usr/bin/env bash
# Runs a command with the stand-in bluetoothd (fake_bluez.py) on a private
# system bus: DBUS_SYSTEM_BUS_ADDRESS names that bus for the command, the
# user's own buses are out of reach.  The bus, the stand-in and its sensors
# are stopped when the command ends; its exit status is the script's.
#
#   tests/bluez/system_bus.sh PATH-TO-btthermo-sim COMMAND [ARGS...]
#
# The command drives the stand-in through its control interface
# (org.btthermo.FakeBluez1, see fake_bluez.py), e.g.
#   dbus-send --system --dest=org.bluez --print-reply /org/btthermo/fake \
#     org.btthermo.FakeBluez1.AddDevice string:AA:BB:CC:DD:EE:FF string:Sensor \
#     boolean:true boolean:true
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sim=${1:?usage: system_bus.sh PATH-TO-btthermo-sim COMMAND [ARGS...]}
shift
(($# > 0)) || { echo "usage: system_bus.sh PATH-TO-btthermo-sim COMMAND [ARGS...]" >&2; exit 2; }
unset DBUS_SESSION_BUS_ADDRESS DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

sed "s|@FOLDER@|$work|g" "$here/system_bus.conf.in" >"$work/bus.conf"
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$work/address" </dev/null >/dev/null 2>"$work/bus.err" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/address ]] && break; sleep 0.05; done
[[ -s $work/address ]] || { echo "dbus-daemon did not start:" >&2; cat "$work/bus.err" >&2; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/address")

/usr/bin/python3 "$here/fake_bluez.py" --sim "$sim" >"$work/fake.out" 2>"$work/fake.err" </dev/null &
pids+=($!)
for _ in $(seq 100); do grep -qx ready "$work/fake.out" 2>/dev/null && break; sleep 0.1; done
grep -qx ready "$work/fake.out" || { echo "the stand-in bluetoothd did not start:" >&2; cat "$work/fake.err" >&2; exit 1; }

status=0
"$@" || status=$?
exit "$status"
