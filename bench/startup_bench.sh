#!/usr/bin/env bash
# Start-up cost of the window: time from process start to the window being
# mapped (median of 25 runs) and resident memory 5 s later (median of the
# first 5), in a private Xvfb (no window manager), watched with xev.  The
# same for a bare Qt window with the same widgets (bench/bare_window.cpp),
# started in turn with the program, and the program's figures as ratios of
# the bare window's.  Prints figures; judges nothing.
#
# Usage: bench/startup_bench.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: bench/startup_bench.sh BUILD_DIR}
program=$(cd "$build" && pwd)/main_window/qt/btthermo
bare=$(cd "$build" && pwd)/bench/bare_window
runs=25
settled_runs=5  # the runs that also wait for the memory
for exe in "$program" "$bare"; do
  [[ -x $exe ]] || { echo "not built: $exe" >&2; exit 1; }
done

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

# One start of $1: appends its time to mapped (µs) to the array named $2,
# and when $4 is "settle" its RSS (kB) 5 s later to the one named $3.
measure() {
  local exe=$1
  local -n times=$2 sizes=$3
  local settle=${4:-}
  local start mapped
  start=$(usec)
  "$exe" &
  app=$!
  await_map || { echo "$(basename "$exe"): no window within 10 s" >&2; exit 1; }
  mapped=$(usec)
  times+=($(( mapped - start )))
  if [[ $settle == settle ]]; then
    sleep 5
    sizes+=($(ps -o rss= -p "$app"))
  fi
  kill "$app"
  wait "$app" 2>/dev/null || true
  app=
}

startup=() rss=() bare_startup=() bare_rss=()
for run in $(seq "$runs"); do
  if (( run <= settled_runs )); then
    measure "$program" startup rss settle
    measure "$bare" bare_startup bare_rss settle
    echo "run $run: mapped after $(( startup[-1] / 1000 )) ms, RSS $(( rss[-1] / 1024 )) MB;" \
         "bare window $(( bare_startup[-1] / 1000 )) ms, $(( bare_rss[-1] / 1024 )) MB" >&2
  else
    measure "$program" startup rss
    measure "$bare" bare_startup bare_rss
    echo "run $run: mapped after $(( startup[-1] / 1000 )) ms;" \
         "bare window $(( bare_startup[-1] / 1000 )) ms" >&2
  fi
done

startup_us=$(printf '%s\n' "${startup[@]}" | median)
rss_kb=$(printf '%s\n' "${rss[@]}" | median)
bare_us=$(printf '%s\n' "${bare_startup[@]}" | median)
bare_kb=$(printf '%s\n' "${bare_rss[@]}" | median)
echo "startup_to_mapped_ms_median=$(( startup_us / 1000 ))"
echo "rss_after_5s_mb_median=$(awk -v kb="$rss_kb" 'BEGIN { printf "%.1f", kb / 1024 }')"
echo "bare_window_startup_to_mapped_ms_median=$(( bare_us / 1000 ))"
echo "bare_window_rss_after_5s_mb_median=$(awk -v kb="$bare_kb" 'BEGIN { printf "%.1f", kb / 1024 }')"
awk -v a="$startup_us" -v b="$bare_us" 'BEGIN { printf "figure: start-up ratio %.2f ×\n", a / b }'
awk -v a="$rss_kb" -v b="$bare_kb" 'BEGIN { printf "figure: memory ratio %.2f ×\n", a / b }'
