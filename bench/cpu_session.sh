# The session the CPU benchmarks run the program in, sourced by them (bash,
# set -euo pipefail): a private Xvfb, private configuration and data
# folders, no session bus, and a simulated sensor linked as COM3 whose
# value changes every second.  Everything started is stopped by its pid
# when the script ends.
#
#   source bench/cpu_session.sh BUILD_DIR   sets program, sim, tmp, pids
#   started PID                             stop PID at the end as well
#   measure_cpu SETTINGS SECONDS            runs the program with this
#       settings.ini for SECONDS after 5 s of start-up; sets cpu_share (%
#       of one core: user + system time over wall time).  Before the
#       measured time it calls on_measure_start APP SECONDS if defined.

build=$(cd "$1" && pwd)
program=$build/main_window/qt/btthermo
sim=$build/simulator/btthermo-sim
for f in "$program" "$sim"; do [[ -x $f ]] || { echo "not built: $f" >&2; exit 1; }; done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if declare -F on_cleanup >/dev/null; then on_cleanup; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
started() { pids+=("$1"); }

Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
started $!
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.1; done
[[ -s $tmp/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$tmp/display")
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp XDG_CONFIG_HOME=$tmp/config
export XDG_DATA_HOME=$tmp/data  # the readings kept, as the settings, private
# No session bus: no notification service, no Secret Service, and the
# XEmbed tray the only tray.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus

mkdir -p "$tmp/config/btthermo/ports"
"$sim" --link "$tmp/config/btthermo/ports/COM3" --values 21,22,23,24 --hold 1 --loop \
  >"$tmp/sim.out" &
started $!
for _ in $(seq 50); do grep -q '^ready' "$tmp/sim.out" && break; sleep 0.1; done
grep -q '^ready' "$tmp/sim.out" || { echo "the simulator did not start" >&2; exit 1; }

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # utime + stime

measure_cpu() {
  local settings=$tmp/config/btthermo/settings.ini seconds=$2
  printf '%b' "$1" >"$settings"
  chmod 600 "$settings"
  "$program" &
  local app=$!
  started "$app"
  sleep 5  # connected, the first values shown
  if declare -F on_measure_start >/dev/null; then on_measure_start "$app" "$seconds"; fi
  local before start after end
  before=$(ticks "$app")
  start=${EPOCHREALTIME/./}
  sleep "$seconds"
  after=$(ticks "$app")
  end=${EPOCHREALTIME/./}
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  cpu_share=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v us=$((end - start)) \
    'BEGIN { printf "%.2f", 100 * t / hz / (us / 1e6) }')
}
