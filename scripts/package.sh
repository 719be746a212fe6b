#!/usr/bin/env bash
# Builds the Debian packages btthermo_<version>_<arch>.deb (the window) and
# btthermo-bridge_<version>_<arch>.deb (the service): installs what
# building them needs (scripts/setup.sh package), builds the program, the
# bridge and the simulator without the tests and packs them with CPack (the
# install rules and the packages' settings are in the CMake files).  Prints
# the bridge's package's path, then the window's as its last line.
#   PACKAGE_BUILD_DIR   where to build (default: build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD_DIR:-build-package}

bash scripts/setup.sh package >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBTTHERMO_TESTS=OFF \
  -DBTTHERMO_GUI=ON >&2
cmake --build "$build" -j"$(nproc)" >&2
rm -f "$build"/btthermo_*.deb "$build"/btthermo-bridge_*.deb
(cd "$build" && cpack -G DEB >&2)
bridge=("$build"/btthermo-bridge_*.deb)
debs=("$build"/btthermo_*.deb)
[[ -f ${debs[0]} && -f ${bridge[0]} ]] || { echo "package.sh: CPack made no package" >&2; exit 1; }
echo "$(cd "$build" && pwd)/$(basename "${bridge[0]}")"
echo "$(cd "$build" && pwd)/$(basename "${debs[0]}")"
