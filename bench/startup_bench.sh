#!/usr/bin/env bash
# Start-up cost of the window: time from process start to the window being
# mapped, and resident memory 5 s later, each the median of 5 runs in a
# private Xvfb (no window manager), watched with xev.  Prints figures;
# judges nothing.
#
# Usage: bench/startup_bench.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: bench/startup_bench.sh BUILD_DIR}
program=$(cd "$build" && pwd)/main_window/qt/btthermo
runs=5
[[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }

tmp=$(mktemp -d)
xvfb=
app=
cleanup() {
  [[ -n $app ]] && kill "$app" 2>/dev/null || true
  [[ -n ${XEV_PID:-} ]] && kill "$XEV_PID" 2>/dev/null || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp \
  3>"$tmp/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.1; done
[[ -s $tmp/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$tmp/display")
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp
export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
# No session bus: nothing to connect to, and none started behind our back.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus

# Map notifications of top-level windows, one line each, as they happen.
coproc XEV { exec stdbuf -oL xev -root -event substructure; }
sleep 0.5  # let the watcher select its events first
# Reads the watcher until a window is mapped; fails after 10 s.
await_map() {
  local line
  while IFS= read -r -t 10 line <&"${XEV[0]}"; do
    [[ $line == MapNotify* ]] && return 0
  done
  return 1
}
usec() { echo "${EPOCHREALTIME/./}"; }  # bash's clock: no process started
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

startup=()
rss=()
for run in $(seq "$runs"); do
  start=$(usec)
  "$program" &
  app=$!
  await_map || { echo "run $run: no window within 10 s" >&2; exit 1; }
  mapped=$(usec)
  startup+=($(( (mapped - start) / 1000 )))
  sleep 5
  rss+=($(ps -o rss= -p "$app"))
  kill "$app"
  wait "$app" 2>/dev/null || true
  app=
  echo "run $run: mapped after ${startup[-1]} ms, RSS $(( rss[-1] / 1024 )) MB" >&2
done

startup_ms=$(printf '%s\n' "${startup[@]}" | median)
rss_kb=$(printf '%s\n' "${rss[@]}" | median)
echo "startup_to_mapped_ms_median=$startup_ms"
echo "rss_after_5s_mb_median=$(awk -v kb="$rss_kb" 'BEGIN { printf "%.1f", kb / 1024 }')"
