#!/usr/bin/env bash
# Prints the benchmark figures of a build (default: build).  The store's
# figures (store_bench): its disk use a day and a year, its load, and the
# append of one reading until flushed.  MQTT (mqtt_bench,
# mqtt_cpu_bench.sh): a reading's way to a subscriber, the window thread's
# hold with the broker unreachable, the CPU of publishing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
"$build"/bench/tick_bench
# 60 s with the device away, then its return (Qt, offscreen).
QT_QPA_PLATFORM=offscreen "$build"/bench/window_bench 60 2>/dev/null
"$build"/bench/history_bench "$build"
"$build"/bench/store_bench "$build"
# "Сохранить CSV…" with "Всё время" from a year's store: the window's
# thread's longest hold with the export on it and with the export job.
"$build"/bench/export_bench "$build"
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
# MQTT, in process against a private broker: a reading's way from
# TMqttPublisher::Reading to a subscriber (300 readings), and the window
# thread's longest hold while the broker cannot be reached.
broker_dir=$(mktemp -d)
trap 'bash tests/mqtt/test_broker.sh stop "$broker_dir" >/dev/null 2>&1 || true; rm -rf "$broker_dir"' EXIT
broker_port=$(bash tests/mqtt/test_broker.sh start "$broker_dir")
"$build"/bench/mqtt_bench "$broker_port"
bash tests/mqtt/test_broker.sh stop "$broker_dir"
# CPU over 60 s of the real program with publishing off and on.
bash bench/mqtt_cpu_bench.sh "$build"
# btthermo-bridge: its memory with 1 and 8 sensors (a year's store each) and
# its CPU with 8, then 50 bridges of 8 simulated sensors against one broker:
# the broker's CPU, the readings lost, and the bridges' return after a
# broker restart with and without the random part of the pauses.
/usr/bin/python3 bench/bridge_bench.py "$build"
