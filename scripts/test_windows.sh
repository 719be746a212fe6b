#!/usr/bin/env bash
# Builds btthermo for Windows with mingw-w64 and runs its tests under Wine:
#   - the Win32 serial service and port connection against simulated sensors,
#   - the history's local times and CSV files, the data folder and the store
#     of readings (tests/wine/history_files_test.cpp),
#   - the native window in process (tests/wine/main_window_form_test.cpp), and
#     with slow opens, drops and stale values (tests/wine/main_window_link_test.cpp),
#   - its context menu, history window, export and running log, in process
#     (tests/wine/main_window_history_test.cpp),
#   - the settings in the registry, the autostart's Run value, the settings
#     dialog and a restart on the remembered port (settings_registry_test.cpp),
#   - the tray icon, its menu, click and minimising, and the alarms'
#     balloons, in process (tests/wine/main_window_tray_test.cpp),
#   - the Winsock MQTT connection against a real Mosquitto broker
#     (tests/wine/mqtt_connection_test.cpp, tests/mqtt/test_broker.sh), and
#     against a fake one that misbehaves (mqtt_hostile_broker_test.cpp,
#     tests/mqtt/hostile_broker.py),
#   - the real btthermo.exe end to end, driven from outside: a sensor that
#     goes and comes back, then COM12 typed, COM12 and COM15 of the serial
#     device map listed after COM10, COM12 connected at a restart
#     (link_e2e_driver.cpp), and an alarm drawn red on a
#     remembered port, then a restart (alarm_e2e_driver.cpp), and the
#     readings kept on disk across a TerminateProcess, back in the history
#     window after a restart (store_e2e_driver.cpp), later starts handing
#     over to the running copy, brought out of the task bar or hiding, also
#     after a TerminateProcess (instance_e2e_driver.cpp), and its readings
#     published to a Mosquitto broker, with its will on a TerminateProcess,
#     "offline" and "online" again as the sensor hangs up and returns, and a
#     wrong password refused without a storm of retries (mqtt_e2e_driver.cpp),
#   - the installer btthermo-setup-<version>.exe: a silent install, the
#     installed program, a silent uninstall with and without /PURGE
#     (tests/wine/installer_test.sh, in a Wine prefix of its own).
#
#   scripts/test_windows.sh LINUX_BUILD_DIR
#
# LINUX_BUILD_DIR is a Linux build of the project; its simulator
# (simulator/btthermo-sim) plays the sensors.  The Windows build goes to
# $BTTHERMO_WINDOWS_BUILD_DIR (default: build-windows in the source tree).
# Wine runs in a fresh prefix in a temporary directory, always on a private
# Xvfb: never on the user's display, where its windows would appear and the
# driver's keystrokes would go to whatever has the focus.  Prints the sizes of
# btthermo.exe and of the installer, the time from start to window shown and
# the time to lay out and draw the history chart with GDI and to redraw the
# tray icon as figures.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 LINUX_BUILD_DIR" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SIM=$(cd "$1" && pwd)/simulator/btthermo-sim
BUILD=${BTTHERMO_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
[[ -x $SIM ]] || { echo "no simulator at $SIM: build the Linux tree first" >&2; exit 2; }

WORK=$(mktemp -d)
export WINEPREFIX=$WORK/prefix
export WINEDEBUG=-all
# No session bus for Wine: with none named, its helpers would have dbus-launch
# start one that outlives the run.  This address leads nowhere, so nothing
# is started.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-session-bus
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompts
PIDS=()

cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  bash "$ROOT/tests/mqtt/test_broker.sh" stop "$WORK/broker" >/dev/null 2>&1 || true
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- build ----
# The README's command, as it stands, configures: what cannot be built for
# Windows is left out with a message.
echo "== cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake"
if ! timeout 300 cmake -S "$ROOT" -B "$WORK/plain" \
       -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >"$WORK/plain.log" 2>&1; then
  cat "$WORK/plain.log" >&2
  echo "the plain Windows configure failed" >&2
  exit 1
fi
grep -- '-- Left out for Windows' "$WORK/plain.log" ||
  { echo "the Windows configure does not say what it leaves out" >&2; exit 1; }
rm -rf "$WORK/plain"

echo "== building for Windows in $BUILD"
timeout 900 cmake -S "$ROOT" -B "$BUILD" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBTTHERMO_TESTS=ON -DBTTHERMO_WINE_TESTS=ON \
  -DBTTHERMO_WERROR=ON >/dev/null
timeout 900 cmake --build "$BUILD" -j "$(nproc)"

EXE=$BUILD/main_window/win32/btthermo.exe
TESTS=$BUILD/tests/wine
# Every program tests/wine/CMakeLists.txt builds is run below, by its name.
for name in $(sed -n 's/^add_executable(\([A-Za-z0-9_]*\).*/\1/p' "$ROOT/tests/wine/CMakeLists.txt"); do
  grep -q "\$TESTS/$name\.exe\"" "${BASH_SOURCE[0]}" ||
    { echo "$name (tests/wine/CMakeLists.txt) is never run here" >&2; exit 1; }
done
echo "figure: btthermo.exe is $(stat -c %s "$EXE") bytes (static, stripped)"

# The installer, made by makensis (Debian's nsis) in the same build.
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
SETUP=$BUILD/main_window/win32/installer/btthermo-setup-$VERSION.exe
if [[ ! -f $SETUP ]]; then
  echo "no installer at $SETUP: makensis was not found (install Debian's nsis:" \
    "scripts/setup.sh test)" >&2
  exit 1
fi
echo "figure: btthermo-setup-$VERSION.exe is $(stat -c %s "$SETUP") bytes"

# The program may import only Windows' own DLLs.
DLLS=$(x86_64-w64-mingw32-objdump -p "$EXE" | awk '/DLL Name:/ {print $3}')
echo "imports: $(echo $DLLS)"
if grep -viqE '^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|crypt32|shell32|ws2_32|msvcrt)\.dll$' <<<"$DLLS"; then
  echo "btthermo.exe needs a DLL that Windows does not have" >&2
  exit 1
fi

# ---- display ----
# A GUI under Wine needs DISPLAY for the whole run, the first wineserver
# included: always our own Xvfb, whatever DISPLAY the caller has.  Without a
# window manager Wine waits about 2 s whenever a window is shown or
# destroyed, hence openbox on it.
unset WAYLAND_DISPLAY
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" \
  >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [[ -s $WORK/display ]] && break; sleep 0.1; done
[[ -s $WORK/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$WORK/display")"
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
fi
echo "== Wine on display $DISPLAY, prefix $WINEPREFIX"

wine_run() { timeout "$1" wine "${@:2}" </dev/null; }

wine_run 180 wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w

# ---- simulated sensors ----
# A sensor on a link of its own, started just before its test: its output
# in $WORK/sim-NAME.out; waits until it is ready.
start_sensor() {
  local name=$1 link=$2
  shift 2
  "$SIM" --link "$link" "$@" >"$WORK/sim-$name.out" 2>"$WORK/sim-$name.err" </dev/null &
  PIDS+=($!)
  for _ in $(seq 100); do grep -qs '^ready ' "$WORK/sim-$name.out" && return 0; sleep 0.1; done
  echo "the sensor $name did not start:" >&2
  cat "$WORK/sim-$name.err" >&2
  exit 1
}

# Each COM name is mapped, through the registry, to a simulator's pty.  All
# streams read the same whatever the byte alignment, so bytes left over from
# an earlier open never change a result.
declare -A SENSORS=(
  [COM3]="--values 23 --order zero-first --interval 200"
  [COM4]="--values 25 --order value-first --interval 200"
  [COM5]="--silent"
  [COM10]="--values 77 --order value-first --interval 200"
)
for port in "${!SENSORS[@]}"; do
  # shellcheck disable=SC2086  # the options are words
  "$SIM" ${SENSORS[$port]} >"$WORK/sim-$port.out" 2>"$WORK/sim-$port.err" </dev/null &
  PIDS+=($!)
done
for port in "${!SENSORS[@]}"; do
  pty=
  for _ in $(seq 100); do
    pty=$(awk '$1 == "ready" {print $2; exit}' "$WORK/sim-$port.out")
    [[ -n $pty ]] && break
    sleep 0.1
  done
  [[ -n $pty ]] || { echo "simulator for $port did not start:" >&2; cat "$WORK/sim-$port.err" >&2; exit 1; }
  echo "$port -> $pty"
  wine_run 60 reg add 'HKLM\Software\Wine\Ports' /v "$port" /t REG_SZ /d "$pty" /f >/dev/null
done
timeout 60 wineserver -k || true
timeout 60 wineserver -w

# ---- tests ----
FAILED=()
run_test() {
  local name=$1
  echo "== $name"
  if ! wine_run "${@:2}"; then FAILED+=("$name"); fi
}
run_test "serial service and port connection" 120 "$TESTS/sensor_link_serial_port_test.exe"
run_test "history: local times, CSV files and the store" 60 "$TESTS/history_files_test.exe"
run_test "native window" 180 "$TESTS/main_window_form_test.exe"
run_test "native window and the link behind it" 180 "$TESTS/main_window_link_test.exe"
run_test "history window, menus and files" 300 "$TESTS/main_window_history_test.exe"
run_test "settings: registry, autostart, dialog, restart" 180 "$TESTS/settings_registry_test.exe"
run_test "tray icon, its menu and balloons" 180 "$TESTS/main_window_tray_test.exe"

# The MQTT connection against a private Mosquitto on 127.0.0.1 (stopped here,
# or by cleanup when the run ends early).
if BROKER_PORT=$(bash "$ROOT/tests/mqtt/test_broker.sh" start "$WORK/broker"); then
  run_test "MQTT over Winsock against Mosquitto" 120 \
    "$TESTS/mqtt_connection_test.exe" "$BROKER_PORT"
  bash "$ROOT/tests/mqtt/test_broker.sh" stop "$WORK/broker"
else
  FAILED+=("MQTT broker start")
fi

# The same connection against a fake broker that misbehaves on purpose: an
# oversize packet, a message on a topic not subscribed to, a length that
# never ends.  It ends by itself after 120 s at most (or with the run).
mkdir -p "$WORK/hostile"
python3 "$ROOT/tests/mqtt/hostile_broker.py" "$WORK/hostile/port" "$WORK/hostile/log" 120 \
  </dev/null >"$WORK/hostile/out" 2>&1 &
PIDS+=($!)
HOSTILE_PID=$!
for _ in $(seq 100); do [[ -s $WORK/hostile/port ]] && break; sleep 0.1; done
if [[ -s $WORK/hostile/port ]]; then
  HOSTILE_LOG=$WORK/hostile/log
  run_test "MQTT over Winsock against a hostile broker" 120 \
    "$TESTS/mqtt_hostile_broker_test.exe" "$(cat "$WORK/hostile/port")" "Z:${HOSTILE_LOG//\//\\}"
else
  cat "$WORK/hostile/out" >&2
  FAILED+=("hostile MQTT broker start")
fi
kill "$HOSTILE_PID" 2>/dev/null || true

# For the end-to-end test COM3 becomes a sensor that goes away and comes
# back: it sends 23, hangs up 14 s after it starts (time for the program to
# start and connect), and 1.5 s later a new device at the same path sends 24
# (one value per appearance: the hold is the two together).
RETURNING=$WORK/ports/COM3
wine_run 60 reg add 'HKLM\Software\Wine\Ports' /v COM3 /t REG_SZ /d "$RETURNING" /f >/dev/null
# COM6: the alarm's sensor, started just before its test (below).
ALARMING=$WORK/ports/COM6
wine_run 60 reg add 'HKLM\Software\Wine\Ports' /v COM6 /t REG_SZ /d "$ALARMING" /f >/dev/null
# COM12, above the selector's ten entries: a sensor sending 31, typed into
# the window at the end of the end-to-end test and connected at its restart.
TYPED=$WORK/ports/COM12
wine_run 60 reg add 'HKLM\Software\Wine\Ports' /v COM12 /t REG_SZ /d "$TYPED" /f >/dev/null
timeout 60 wineserver -k || true
timeout 60 wineserver -w
start_sensor returning "$RETURNING" --values 23,24 --hold 15.5 --interval 200 \
  --hangup-after 14 --return-after 1.5 --cycles 1
start_sensor typed "$TYPED" --values 31 --interval 200
# The program keeps every reading of a port (and shows the earlier runs'):
# this test's history starts empty, whatever the tests before it stored.
rm -rf "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/btthermo"
run_test "btthermo.exe end to end" 180 "$TESTS/link_e2e_driver.exe" "Z:${EXE//\//\\}"
echo "returning sensor: $(tr '\n' ' ' <"$WORK/sim-returning.out")"

# The alarm end to end: the settings give COM6 and an upper limit of 20 °C;
# the sensor sends 30 for 40 s (the alarm), then 10 (back to normal).
start_sensor alarming "$ALARMING" --values 30,10 --hold 40 --interval 200
run_test "btthermo.exe: alarm, tray and the remembered port" 150 "$TESTS/alarm_e2e_driver.exe" "Z:${EXE//\//\\}"

# The readings kept on disk across a hard kill: COM3 becomes a sensor that
# sends 20, 21, 22 … each for 2 s, from a link of its own (the returning
# sensor's may still be there).  The driver remembers COM3 in the registry,
# kills the program with TerminateProcess and starts it again.
STORING=$WORK/ports/COM3-store
wine_run 60 reg add 'HKLM\Software\Wine\Ports' /v COM3 /t REG_SZ /d "$STORING" /f >/dev/null
timeout 60 wineserver -k || true
timeout 60 wineserver -w
start_sensor storing "$STORING" --values "$(seq -s, 20 120)" --hold 2 --interval 200
run_test "btthermo.exe: the readings kept on disk across TerminateProcess" 150 \
  "$TESTS/store_e2e_driver.exe" "Z:${EXE//\//\\}"

# One running copy: later starts hand over to it (no port: the driver
# empties the settings).
run_test "btthermo.exe: later starts hand over to the running copy" 120 \
  "$TESTS/instance_e2e_driver.exe" "Z:${EXE//\//\\}"

# Publishing over MQTT end to end: COM7 is a sensor sending 40, 41, 42 …
# each for 2 s; the broker is started again in its folder (cleanup stops
# it), and the driver puts the port and the MQTT settings in the registry.
PUBLISHING=$WORK/ports/COM7
wine_run 60 reg add 'HKLM\Software\Wine\Ports' /v COM7 /t REG_SZ /d "$PUBLISHING" /f >/dev/null
GOING=$WORK/ports/COM8
wine_run 60 reg add 'HKLM\Software\Wine\Ports' /v COM8 /t REG_SZ /d "$GOING" /f >/dev/null
timeout 60 wineserver -k || true
timeout 60 wineserver -w
start_sensor publishing "$PUBLISHING" --values "$(seq -s, 40 140)" --hold 2 --interval 200
# COM8: a sensor present 10 s out of every 18, each appearance a new value
# (60, 61 …), for the hang-up seen as "offline" and the return as "online".
start_sensor going "$GOING" --values "$(seq -s, 60 160)" --hold 18 --interval 200 \
  --hangup-after 10 --return-after 8
# The driver counts the connections in the broker's log.
LOG=$WORK/broker/broker.log
if BROKER_PORT=$(bash "$ROOT/tests/mqtt/test_broker.sh" start "$WORK/broker"); then
  run_test "btthermo.exe: publishing over MQTT, the will, the sensor's hang-up, a wrong password" 300 \
    "$TESTS/mqtt_e2e_driver.exe" "Z:${EXE//\//\\}" "$BROKER_PORT" \
    "Z:${LOG//\//\\}"
  bash "$ROOT/tests/mqtt/test_broker.sh" stop "$WORK/broker"
else
  FAILED+=("MQTT broker start for btthermo.exe")
fi

echo "== figures"
wine_run 120 "$TESTS/history_draw_bench.exe" || FAILED+=("chart drawing figures")
wine_run 120 "$TESTS/tray_icon_bench.exe" || FAILED+=("tray icon figures")

echo "== installer: install, start, uninstall"
timeout 600 bash "$ROOT/tests/wine/installer_test.sh" "$SETUP" \
  "$BUILD/main_window/win32/installer/installed_program_e2e_driver.exe" "$EXE" ||
  FAILED+=("installer")

if ((${#FAILED[@]})); then
  printf 'FAILED: %s\n' "${FAILED[@]}" >&2
  exit 1
fi
echo "== all Windows tests passed"
