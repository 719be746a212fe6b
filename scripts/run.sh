#!/usr/bin/env bash
# Checks for a display, installs what building and running need (and no
# more: scripts/setup.sh run), builds btthermo and starts it.
# With no sensor on this machine (no Bluetooth or USB serial port, no port
# mapped in ~/.config/btthermo/ports), a simulated sensor is attached as COM3.
#   SIMULATE=1   use the simulated sensor even when a real port is there
#   BUILD_DIR    where to build (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

# The window is drawn through X11 (in a Wayland session, through XWayland,
# which sets DISPLAY as well).
if [[ -z ${DISPLAY:-} ]]; then
  if [[ -n ${WAYLAND_DISPLAY:-} ]]; then
    echo "run.sh: this Wayland session has no X server (DISPLAY is not set)." >&2
    echo "  btthermo draws its window through X11: turn XWayland on for the" \
         "session, or log in to an X11 session, and run it again." >&2
  else
    echo "run.sh: no display here (DISPLAY is not set), so the window has" \
         "nowhere to appear. Nothing was installed or built." >&2
    echo "  - Run it from a terminal in your desktop session." >&2
    echo "  - Over SSH, log in with X forwarding (ssh -X) and run it again." >&2
    echo "  - Without any desktop, 'bash scripts/test.sh' builds the program and" \
         "tests it on a virtual display." >&2
  fi
  exit 1
fi

bash scripts/setup.sh run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBTTHERMO_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target btthermo btthermo-sim

program="$build/main_window/qt/btthermo"

config=${XDG_CONFIG_HOME:-$HOME/.config}
shopt -s nullglob
real=("$config"/btthermo/ports/COM* /dev/rfcomm* /dev/ttyUSB* /dev/ttyACM*)
shopt -u nullglob
if [[ ${#real[@]} -gt 0 && "${SIMULATE:-0}" != 1 ]]; then
  echo "run.sh: serial ports found (${real[*]}); pick yours in the window"
  exec "$program"
fi

# A simulated sensor in a private ports folder, known to the program as COM3.
demo=$(mktemp -d)
sim_out="$demo/sim.out"
"$build/simulator/btthermo-sim" --link "$demo/btthermo/ports/COM3" \
  --values 21,22,23,24,25,24,23,22 --hold 3 --loop >"$sim_out" &
sim=$!
# The clean-up runs to its end whatever became of the simulator (already
# gone, kill or wait failing), and the script's status stays the program's.
cleanup() {
  local status=$?
  set +e
  kill "$sim" 2>/dev/null
  wait "$sim" 2>/dev/null
  rm -rf "$demo"
  exit "$status"
}
trap cleanup EXIT
for _ in $(seq 50); do grep -q '^ready' "$sim_out" && break; sleep 0.1; done
grep -q '^ready' "$sim_out" || { echo "run.sh: the simulator did not start" >&2; exit 1; }
echo "run.sh: simulated sensor attached as COM3 ($(cut -d' ' -f2 "$sim_out")): pick \"COM3\" in the window"
# The simulated readings are kept in the demo's folder too, apart from a
# real sensor's on COM3.
XDG_CONFIG_HOME="$demo" XDG_DATA_HOME="$demo" "$program"
