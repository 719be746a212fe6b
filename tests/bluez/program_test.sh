#!/usr/bin/env bash
# Run by system_bus.sh: the real program (Qt's offscreen platform), its
# settings assigning COM3 to the stand-in's paired sensor, registers the
# serial port profile, connects the sensor and keeps its readings in the
# data folder, with no rfcomm device and no ports-folder entry.
#   system_bus.sh SIM bash program_test.sh PATH-TO-btthermo
set -euo pipefail
program=${1:?usage: program_test.sh PATH-TO-btthermo}
sensor=98:D3:31:F5:12:34
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

control() {
  dbus-send --system --dest=org.bluez --print-reply /org/btthermo/fake \
    "org.btthermo.FakeBluez1.$1" "${@:2}"
}
control SetSimArgs string:$sensor array:string:--values,41 >/dev/null

mkdir -p "$work/config/btthermo" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
printf 'port=COM3\nbluetooth_ports=COM3=%s\n' "$sensor" >"$work/config/btthermo/settings.ini"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
  "$program" >"$work/program.log" 2>&1 </dev/null &
pid=$!

# Until the sensor's value is kept (bounded).
day=
for _ in $(seq 300); do
  day=$(find "$work/data/btthermo/COM3" -name '*.csv' 2>/dev/null | head -n1 || true)
  [[ -n $day ]] && grep -q ',41$' "$day" && break
  sleep 0.1
done
if [[ -z $day ]] || ! grep -q ',41$' "$day"; then
  echo "no reading of the Bluetooth sensor kept; the program said:" >&2
  cat "$work/program.log" >&2
  exit 1
fi
calls=$(control Calls)
grep -q "RegisterProfile .* /org/btthermo/serial_port 00001101-0000-1000-8000-00805f9b34fb" \
  <<<"$calls" || { echo "the profile was not registered: $calls" >&2; exit 1; }
grep -q "ConnectProfile $sensor" <<<"$calls" || { echo "no ConnectProfile: $calls" >&2; exit 1; }
echo "the program read the Bluetooth sensor: $(tail -n1 "$day")"
