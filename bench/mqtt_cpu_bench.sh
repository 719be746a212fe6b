#!/usr/bin/env bash
# CPU that publishing over MQTT costs: the program connected to a simulated
# sensor whose value changes every second, once with publishing off and
# once publishing every reading to a private Mosquitto broker
# (tests/mqtt/test_broker.sh), each for SECONDS (default 60) in a private
# Xvfb.  Prints the CPU share of each run (user + system time of the
# process over the wall time), their difference, and the readings the
# broker passed on during the run with publishing on (counted by a
# subscriber); judges nothing.
#
# Usage: bench/mqtt_cpu_bench.sh BUILD_DIR [SECONDS]
set -euo pipefail

build=${1:?usage: bench/mqtt_cpu_bench.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
build=$(cd "$build" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$build/main_window/qt/btthermo
sim=$build/simulator/btthermo-sim
for f in "$program" "$sim"; do [[ -x $f ]] || { echo "not built: $f" >&2; exit 1; }; done
command -v mosquitto_sub >/dev/null || { echo "mosquitto-clients is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  bash "$root/tests/mqtt/test_broker.sh" stop "$tmp/broker" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port=$(bash "$root/tests/mqtt/test_broker.sh" start "$tmp/broker")
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.1; done
[[ -s $tmp/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$tmp/display")
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp XDG_CONFIG_HOME=$tmp/config
export XDG_DATA_HOME=$tmp/data  # the readings kept, as the settings, private
# No session bus: no Secret Service, the password stays in the 0600 file.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus

mkdir -p "$tmp/config/btthermo/ports"
"$sim" --link "$tmp/config/btthermo/ports/COM3" --values 21,22,23,24 --hold 1 --loop \
  >"$tmp/sim.out" &
pids+=($!)
for _ in $(seq 50); do grep -q '^ready' "$tmp/sim.out" && break; sleep 0.1; done
grep -q '^ready' "$tmp/sim.out" || { echo "the simulator did not start" >&2; exit 1; }

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # utime + stime
hz=$(getconf CLK_TCK)
topic=btthermo/btthermo_bench_com3/temperature

declare -A share
for mqtt in 0 1; do
  settings=$tmp/config/btthermo/settings.ini
  printf 'port=COM3\nmqtt_enabled=%s\nmqtt_host=127.0.0.1\nmqtt_port=%s\nmqtt_user=btthermo\nmqtt_password=test-secret\nmqtt_device_id=btthermo_bench_com3\n' \
    "$mqtt" "$port" >"$settings"
  chmod 600 "$settings"
  "$program" &
  app=$!
  pids+=("$app")
  sleep 5  # connected to the sensor and the broker, the first values shown
  mosquitto_sub -h 127.0.0.1 -p "$port" -u btthermo -P test-secret -t "$topic" \
    -W "$((seconds + 1))" >"$tmp/received-$mqtt" 2>/dev/null &
  sub=$!
  pids+=("$sub")
  before=$(ticks "$app")
  start=${EPOCHREALTIME/./}
  sleep "$seconds"
  after=$(ticks "$app")
  end=${EPOCHREALTIME/./}
  kill "$app" "$sub" 2>/dev/null || true
  wait "$app" "$sub" 2>/dev/null || true
  share[$mqtt]=$(awk -v t=$((after - before)) -v hz="$hz" -v us=$((end - start)) \
    'BEGIN { printf "%.2f", 100 * t / hz / (us / 1e6) }')
  echo "mqtt_enabled=$mqtt: ${share[$mqtt]} % CPU over ${seconds} s," \
    "$(wc -l <"$tmp/received-$mqtt") readings received from the broker" >&2
done
echo "cpu_percent_mqtt_off=${share[0]}"
echo "cpu_percent_mqtt_publishing=${share[1]}"
echo "cpu_percent_mqtt_cost=$(awk -v a="${share[1]}" -v b="${share[0]}" 'BEGIN { printf "%.2f", a - b }')"
echo "mqtt_readings_received_in_${seconds}_s=$(wc -l <"$tmp/received-1")"
