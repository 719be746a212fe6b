#!/usr/bin/env bash
# End-to-end test of the window: the built program under a private Xvfb
# with openbox, the simulated sensor as COM3, driven with xdotool and read
# through the accessibility tree.  Then its tray icon, in a real XEmbed tray
# (trayer) on a private D-Bus session (tests/e2e/tray_e2e.py), skipped with
# a message where trayer is not installed.  Needs no display, terminal or desktop
# session of its own; everything it starts it also ends.
#
# Usage: scripts/test_gui.sh BUILD_DIR [SCREENSHOT.png [HISTORY.png]]
#   SCREENSHOT.png  also save the window, showing a reading, there
#                   (docs/screenshot.png for the README)
#   HISTORY.png     and the history window with fifty minutes of readings
#                   (docs/history.png)
set -euo pipefail

usage="usage: scripts/test_gui.sh BUILD_DIR [SCREENSHOT.png [HISTORY.png]]"
build=${1:?$usage}
screenshot=${2:-}
history_screenshot=${3:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian interpreter: python3-pyatspi is installed for it.
python=/usr/bin/python3
missing=()
for tool in Xvfb openbox xdotool xwininfo xprop dbus-daemon dbus-send import \
            /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
"$python" -c 'import pyatspi' 2>/dev/null || missing+=("python3-pyatspi")
if ((${#missing[@]})); then
  echo "test_gui.sh: missing ${missing[*]}" >&2
  echo "  apt-get install xvfb openbox xdotool x11-utils dbus-daemon imagemagick" \
       "at-spi2-core python3-pyatspi fonts-liberation" >&2
  exit 1
fi

args=(--build-dir "$(cd "$build" && pwd)")
if [[ -n $screenshot ]]; then
  args+=(--screenshot "$(cd "$(dirname "$screenshot")" && pwd)/$(basename "$screenshot")")
fi
if [[ -n $history_screenshot ]]; then
  args+=(--history-screenshot
         "$(cd "$(dirname "$history_screenshot")" && pwd)/$(basename "$history_screenshot")")
fi
# The test bounds each of its waits; this bounds the whole run as well.
timeout --kill-after=10 240 "$python" "$root/tests/e2e/window_e2e.py" "${args[@]}" </dev/null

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
