#!/usr/bin/env bash
# Installs what is missing, builds btthermo with its tests, and runs them all:
# the unit and widget tests (ctest), the window end to end under a virtual X
# server, and the Windows build under Wine.
#   BUILD_DIR   where to build (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

bash scripts/setup.sh

werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBTTHERMO_WERROR=$werror
cmake --build "$build" -j"$(nproc)"

(cd "$build" && ctest --output-on-failure --timeout 300)

if [[ -f scripts/test_gui.sh ]]; then
  bash scripts/test_gui.sh "$build"
fi
if [[ -f scripts/test_windows.sh ]]; then
  bash scripts/test_windows.sh "$build"
fi
echo "test.sh: all tests passed"
