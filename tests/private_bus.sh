# Private D-Bus session buses for the tests that need a real service on
# one, sourced by their scripts (bash, set -euo pipefail).  Never the
# user's bus: the session bus variables are unset, and the buses listen in
# a private folder, let everyone talk to everyone and activate no service
# of their own.  Everything started through start_bus or started_by_us is
# stopped by its pid when the script ends, pass or fail; the folder goes.
#
#   source tests/private_bus.sh
#   start_bus FILE              a bus; its address in FILE, also echoed by bus_address FILE
#   started_by_us PID           stop PID at the end as well
#   wait_for_name BUS NAME LOG  until NAME has an owner on BUS (LOG shown if never)
#
# WORK is the private folder.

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

# No services of its own: an empty services folder.
mkdir "$WORK/services"
sed "s|@FOLDER@|$WORK|g" "$(dirname "${BASH_SOURCE[0]}")/private_bus.conf.in" >"$WORK/bus.conf"

started_by_us() { PIDS+=("$1"); }

start_bus() {
  dbus-daemon --config-file="$WORK/bus.conf" --nofork --nopidfile \
    --print-address=3 3>"$1" </dev/null >/dev/null 2>"$1.err" &
  started_by_us $!
  for _ in $(seq 100); do [[ -s $1 ]] && return 0; sleep 0.05; done
  echo "dbus-daemon did not start:" >&2
  cat "$1.err" >&2
  exit 1
}

bus_address() { head -n1 "$1"; }

wait_for_name() {
  local bus=$1 name=$2 log=$3
  for _ in $(seq 100); do
    if dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.DBus \
         /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
         string:"$name" 2>/dev/null | grep -q 'boolean true'; then
      return 0
    fi
    sleep 0.1
  done
  echo "nobody took $name on the private bus:" >&2
  cat "$log" >&2
  exit 1
}
