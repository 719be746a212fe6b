#!/usr/bin/env bash
# End-to-end tests of the window: the built program under a private Xvfb
# with openbox, the simulated sensor as COM3, driven with xdotool and read
# through the accessibility tree.  Seven runs: the window picked, read,
# dropped and reconnected (tests/e2e/window_e2e.py); the remembered port
# and the temperature alarm with its notifications on a private session
# bus (tests/e2e/alarm_e2e.py); the readings kept on disk across a kill -9
# and a restart (tests/e2e/store_e2e.py); later starts handing over to the
# running copy, also after a kill -9 (tests/e2e/instance_e2e.py); the
# readings published over MQTT
# to a private Mosquitto broker, with Home Assistant's discovery, the will,
# the sensor's and the broker's absences, publishing turned off in the
# dialog and a wrong password (tests/e2e/mqtt_e2e.py); the Bluetooth
# sensor's dialog assigning a COM name to the stand-in bluetoothd's paired
# sensor, read, removed and paired again (tests/e2e/bluetooth_e2e.py, on a
# private system bus: tests/bluez/system_bus.sh); its tray icon, in a real XEmbed tray
# (trayer) on a private D-Bus session, and a later start bringing the window
# out of it (tests/e2e/tray_e2e.py), skipped with
# a message where trayer is not installed.  Needs no display, terminal or desktop
# session of its own; everything it starts it also ends.
#
# Usage: scripts/test_gui.sh BUILD_DIR [SCREENSHOT.png [HISTORY.png
#                            [SETTINGS.png [ALARM.png]]]]
#   SCREENSHOT.png  also save the window, showing a reading, there
#                   (docs/screenshot.png for the README)
#   HISTORY.png     and the history window with fifty minutes of readings
#                   (docs/history.png)
#   SETTINGS.png    and the settings dialog with an upper limit set
#                   (docs/settings.png)
#   ALARM.png       and the window during an alarm, its value in red
#                   (docs/alarm.png)
# An empty argument skips that picture.
set -euo pipefail

usage="usage: scripts/test_gui.sh BUILD_DIR [SCREENSHOT.png [HISTORY.png [SETTINGS.png [ALARM.png]]]]"
build=${1:?$usage}
screenshot=${2:-}
history_screenshot=${3:-}
settings_screenshot=${4:-}
alarm_screenshot=${5:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian interpreter: python3-pyatspi is installed for it.
python=/usr/bin/python3
missing=()
for tool in Xvfb openbox xdotool xwininfo xprop dbus-daemon dbus-send \
            dbus-monitor import /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
"$python" -c 'import pyatspi' 2>/dev/null || missing+=("python3-pyatspi")
"$python" -c 'import dbusmock' 2>/dev/null || missing+=("python3-dbusmock")
"$python" -c 'import dbus, gi' 2>/dev/null || missing+=("python3-dbus python3-gi")
if ((${#missing[@]})); then
  echo "test_gui.sh: missing ${missing[*]}" >&2
  echo "  apt-get install xvfb openbox xdotool x11-utils dbus-daemon imagemagick" \
       "at-spi2-core python3-pyatspi python3-dbusmock python3-dbus python3-gi" \
       "fonts-liberation" >&2
  exit 1
fi

absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
build_dir=$(cd "$build" && pwd)
args=(--build-dir "$build_dir")
[[ -z $screenshot ]] || args+=(--screenshot "$(absolute "$screenshot")")
[[ -z $history_screenshot ]] ||
  args+=(--history-screenshot "$(absolute "$history_screenshot")")
alarm_args=(--build-dir "$build_dir")
[[ -z $settings_screenshot ]] ||
  alarm_args+=(--settings-screenshot "$(absolute "$settings_screenshot")")
[[ -z $alarm_screenshot ]] ||
  alarm_args+=(--alarm-screenshot "$(absolute "$alarm_screenshot")")
# The tests bound each of their waits; this bounds each whole run as well.
timeout --kill-after=10 240 "$python" "$root/tests/e2e/window_e2e.py" "${args[@]}" </dev/null
echo "--- the remembered port and the temperature alarm"
timeout --kill-after=10 150 "$python" "$root/tests/e2e/alarm_e2e.py" "${alarm_args[@]}" </dev/null
echo "--- the readings kept on disk, across a kill -9"
timeout --kill-after=10 120 "$python" "$root/tests/e2e/store_e2e.py" --build-dir "$build_dir" </dev/null
echo "--- one running copy: later starts hand over to it"
timeout --kill-after=10 120 "$python" "$root/tests/e2e/instance_e2e.py" --build-dir "$build_dir" </dev/null
echo "--- the readings published over MQTT, to a private Mosquitto broker"
timeout --kill-after=10 300 "$python" "$root/tests/e2e/mqtt_e2e.py" --build-dir "$build_dir" </dev/null
echo "--- the Bluetooth sensor's dialog, over the stand-in bluetoothd on a private system bus"
timeout --kill-after=10 180 bash "$root/tests/bluez/system_bus.sh" "$build_dir/simulator/btthermo-sim" \
  "$python" "$root/tests/e2e/bluetooth_e2e.py" --build-dir "$build_dir" </dev/null

# The tray icon, in trayer, on a private session bus (dbus-run-session).
if ! command -v trayer >/dev/null || ! command -v dbus-run-session >/dev/null; then
  echo "test_gui.sh: SKIP the tray icon's test: trayer or dbus-run-session is missing" \
       "(apt-get install trayer dbus-bin)" >&2
  exit 0
fi
status=0
timeout --kill-after=10 120 dbus-run-session -- \
  "$python" "$root/tests/e2e/tray_e2e.py" --build-dir "$(cd "$build" && pwd)" \
  </dev/null || status=$?
if ((status == 77)); then
  echo "test_gui.sh: the tray icon's test was skipped" >&2
  exit 0
fi
exit "$status"
