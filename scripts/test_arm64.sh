#!/usr/bin/env bash
# Builds the toolkit-free parts (no window) for arm64 with Debian's cross
# compiler and runs their tests under qemu-user: what a Raspberry Pi runs.
# Then packs the bridge for it: btthermo-bridge_<version>_arm64.deb in the
# build folder, its path printed last.
#   scripts/test_arm64.sh [BUILD_DIR]     (default: build-arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-arm64}

bash scripts/setup.sh arm64

werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBTTHERMO_GUI=OFF -DBTTHERMO_TESTS=ON \
  -DBTTHERMO_WERROR=$werror
cmake --build "$build" -j"$(nproc)"
file "$build/tests/sensor_link/sensor_link_tests" | grep -q 'ARM aarch64' ||
  { echo "test_arm64.sh: the tests were not built for arm64" >&2; exit 1; }
(cd "$build" && ctest --output-on-failure --timeout 300 -j"$(nproc)")
echo "test_arm64.sh: all arm64 tests passed under qemu-user"

rm -f "$build"/btthermo-bridge_*_arm64.deb
(cd "$build" && cpack -G DEB >&2)
deb=("$build"/btthermo-bridge_*_arm64.deb)
[[ -f ${deb[0]} ]] || { echo "test_arm64.sh: CPack made no arm64 package" >&2; exit 1; }
[[ $(dpkg-deb -f "${deb[0]}" Architecture) == arm64 ]] ||
  { echo "test_arm64.sh: the package is not for arm64" >&2; exit 1; }
dpkg-deb --fsys-tarfile "${deb[0]}" | tar -xO ./usr/bin/btthermo-bridge | file - |
  grep -q 'ARM aarch64' || { echo "test_arm64.sh: the packed bridge is not arm64" >&2; exit 1; }
echo "$(cd "$build" && pwd)/$(basename "${deb[0]}")"
