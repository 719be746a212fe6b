#!/usr/bin/env bash
# Prints the benchmark figures of a build (default: build).  The store's
# figures (store_bench): its disk use a day and a year, its load, and the
# append of one reading until flushed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
"$build"/bench/tick_bench
# 60 s with the device away, then its return (Qt, offscreen).
QT_QPA_PLATFORM=offscreen "$build"/bench/window_bench 60 2>/dev/null
"$build"/bench/history_bench "$build"
"$build"/bench/store_bench "$build"
# The history chart laid out and drawn by the Qt window (offscreen).
QT_QPA_PLATFORM=offscreen "$build"/bench/history_chart_bench 2>/dev/null
# The tray icon drawn for a new value (offscreen).
QT_QPA_PLATFORM=offscreen "$build"/bench/tray_bench 2>/dev/null
if [[ -f bench/startup_bench.sh ]]; then bash bench/startup_bench.sh "$build"; fi
# Start-up with the port remembered in settings.ini, with an empty store and
# with a year's: to the window mapped, the first value shown and the last
# hour in the history window, and the resident memory once settled.
/usr/bin/python3 bench/remembered_port_bench.py "$build"
# CPU over 60 s with and without the tray icon (Xvfb, trayer).
bash bench/tray_cpu_bench.sh "$build"
