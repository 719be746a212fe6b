#!/usr/bin/env bash
# CPU the tray icon costs: the program connected to a simulated sensor
# whose value changes every second, once without and once with its tray
# icon (in trayer, an XEmbed tray), each for SECONDS (default 60) in a
# private Xvfb.  Prints the CPU share of each run (user + system time of
# the process over the wall time) and their difference; judges nothing.
#
# Usage: bench/tray_cpu_bench.sh BUILD_DIR [SECONDS]
set -euo pipefail

build=${1:?usage: bench/tray_cpu_bench.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
build=$(cd "$build" && pwd)
program=$build/main_window/qt/btthermo
sim=$build/simulator/btthermo-sim
for f in "$program" "$sim"; do [[ -x $f ]] || { echo "not built: $f" >&2; exit 1; }; done
command -v trayer >/dev/null || { echo "trayer is not installed (scripts/setup.sh test)" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.1; done
[[ -s $tmp/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$tmp/display")
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp XDG_CONFIG_HOME=$tmp/config
export XDG_DATA_HOME=$tmp/data  # the readings kept, as the settings, private
# No session bus: the XEmbed tray is the one there is.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus
trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)

mkdir -p "$tmp/config/btthermo/ports"
"$sim" --link "$tmp/config/btthermo/ports/COM3" --values 21,22,23,24 --hold 1 --loop \
  >"$tmp/sim.out" &
pids+=($!)
for _ in $(seq 50); do grep -q '^ready' "$tmp/sim.out" && break; sleep 0.1; done
grep -q '^ready' "$tmp/sim.out" || { echo "the simulator did not start" >&2; exit 1; }

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # utime + stime
hz=$(getconf CLK_TCK)

declare -A share
for tray in 0 1; do
  printf 'port=COM3\ntray_icon=%s\n' "$tray" >"$tmp/config/btthermo/settings.ini"
  "$program" &
  app=$!
  pids+=("$app")
  sleep 5  # connected, the first values shown
  before=$(ticks "$app")
  start=${EPOCHREALTIME/./}
  sleep "$seconds"
  after=$(ticks "$app")
  end=${EPOCHREALTIME/./}
  kill "$app"
  wait "$app" 2>/dev/null || true
  share[$tray]=$(awk -v t=$((after - before)) -v hz="$hz" -v us=$((end - start)) \
    'BEGIN { printf "%.2f", 100 * t / hz / (us / 1e6) }')
  echo "tray_icon=$tray: ${share[$tray]} % CPU over ${seconds} s" >&2
done
echo "cpu_percent_without_tray=${share[0]}"
echo "cpu_percent_with_tray=${share[1]}"
echo "cpu_percent_tray_cost=$(awk -v a="${share[1]}" -v b="${share[0]}" 'BEGIN { printf "%.2f", a - b }')"
