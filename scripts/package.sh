#!/usr/bin/env bash
# Builds the Debian package btthermo_<version>_<arch>.deb: installs what
# building it needs (scripts/setup.sh package), builds the program and the
# simulator without the tests and packs them with CPack (the install rules
# and the package's settings are in the CMake files).  Prints the package's
# path as its last line.
#   PACKAGE_BUILD_DIR   where to build (default: build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD_DIR:-build-package}

bash scripts/setup.sh package >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBTTHERMO_TESTS=OFF \
  -DBTTHERMO_GUI=ON >&2
cmake --build "$build" -j"$(nproc)" >&2
rm -f "$build"/btthermo_*.deb
(cd "$build" && cpack -G DEB >&2)
debs=("$build"/btthermo_*.deb)
[[ -f ${debs[0]} ]] || { echo "package.sh: CPack made no package" >&2; exit 1; }
echo "$(cd "$build" && pwd)/$(basename "${debs[0]}")"
