#!/usr/bin/env bash
# CPU that publishing over MQTT costs: the program connected to a simulated
# sensor whose value changes every second, once with publishing off and
# once publishing every reading to a private Mosquitto broker
# (tests/mqtt/test_broker.sh), each for SECONDS (default 60) in a private
# Xvfb (bench/cpu_session.sh).  Prints the CPU share of each run (user +
# system time of the process over the wall time), their difference, and
# the readings the broker passed on during the run with publishing on
# (counted by a subscriber); judges nothing.
#
# Usage: bench/mqtt_cpu_bench.sh BUILD_DIR [SECONDS]
set -euo pipefail

[[ $# -ge 1 ]] || { echo "usage: bench/mqtt_cpu_bench.sh BUILD_DIR [SECONDS]" >&2; exit 2; }
seconds=${2:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v mosquitto_sub >/dev/null || { echo "mosquitto-clients is not installed" >&2; exit 1; }
on_cleanup() { bash "$root/tests/mqtt/test_broker.sh" stop "$tmp/broker" >/dev/null 2>&1 || true; }
source "$root/bench/cpu_session.sh" "$1"

port=$(bash "$root/tests/mqtt/test_broker.sh" start "$tmp/broker")
topic=btthermo/btthermo_bench_com3/temperature
# The broker's subscriber counts what the run publishes, for the run's time.
on_measure_start() {
  mosquitto_sub -h 127.0.0.1 -p "$port" -u btthermo -P test-secret -t "$topic" \
    -W "$(($2 + 1))" >"$tmp/received-$mqtt" 2>/dev/null &
  started $!
}

declare -A share
for mqtt in 0 1; do
  measure_cpu "port=COM3\nmqtt_enabled=$mqtt\nmqtt_host=127.0.0.1\nmqtt_port=$port\nmqtt_user=btthermo\nmqtt_password=test-secret\nmqtt_device_id=btthermo_bench_com3\n" "$seconds"
  share[$mqtt]=$cpu_share
  echo "mqtt_enabled=$mqtt: ${share[$mqtt]} % CPU over ${seconds} s," \
    "$(wc -l <"$tmp/received-$mqtt") readings received from the broker" >&2
done
echo "cpu_percent_mqtt_off=${share[0]}"
echo "cpu_percent_mqtt_publishing=${share[1]}"
echo "cpu_percent_mqtt_cost=$(awk -v a="${share[1]}" -v b="${share[0]}" 'BEGIN { printf "%.2f", a - b }')"
echo "mqtt_readings_received_in_${seconds}_s=$(wc -l <"$tmp/received-1")"
