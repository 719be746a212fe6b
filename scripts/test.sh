#!/usr/bin/env bash
# Installs what is missing (scripts/setup.sh test), builds btthermo with its
# tests, and runs them all: the unit and widget tests (ctest), the window end
# to end under a virtual X server, the Windows build under Wine, the
# toolkit-free parts built for arm64 under qemu-user, and the Debian
# package, installed into a scratch Debian system.
#   BUILD_DIR   where to build (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

bash scripts/setup.sh test

werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBTTHERMO_TESTS=ON \
  -DBTTHERMO_WERROR=$werror
cmake --build "$build" -j"$(nproc)"

# Tests never touch the caller's desktop: they run with DISPLAY naming a
# decoy X server, and not one client may connect to it (Xvfb's audit log
# names every connection).
decoy=$(mktemp -d)
Xvfb -displayfd 3 -audit 1 -screen 0 640x480x24 -nolisten tcp 3>"$decoy/display" \
  >/dev/null 2>"$decoy/audit.log" &
decoy_pid=$!
trap 'kill $decoy_pid 2>/dev/null; wait $decoy_pid 2>/dev/null; rm -rf "$decoy"' EXIT
for _ in $(seq 100); do [[ -s $decoy/display ]] && break; sleep 0.1; done
[[ -s $decoy/display ]] || { echo "test.sh: the decoy X server did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$decoy/display")"
unset WAYLAND_DISPLAY

(cd "$build" && ctest --output-on-failure --timeout 300)

if [[ -f scripts/test_gui.sh ]]; then
  bash scripts/test_gui.sh "$build"
fi
if [[ -f scripts/test_windows.sh ]]; then
  bash scripts/test_windows.sh "$build"
fi
if [[ -f scripts/test_arm64.sh ]]; then
  bash scripts/test_arm64.sh
fi
bash scripts/test_package.sh

if grep 'connected' "$decoy/audit.log" >&2; then
  echo "test.sh: a test used the caller's display ($DISPLAY)" >&2
  exit 1
fi
echo "test.sh: all tests passed"
