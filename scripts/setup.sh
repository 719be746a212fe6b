#!/usr/bin/env bash
# Installs, from Debian's repositories, every package that building, testing
# and trying btthermo needs.  Quick when everything is already there.
set -euo pipefail

packages=(
  # build
  g++ make cmake pkgconf qt6-base-dev libgl-dev
  # tests and benchmarks
  libgtest-dev libbenchmark-dev python3
  # the window under a virtual X server, driven and read from outside
  xvfb openbox xdotool x11-utils dbus-daemon dbus-x11 at-spi2-core python3-pyatspi
  fonts-liberation fonts-dejavu-core imagemagick
  # the Windows build and its tests
  mingw-w64 wine wine64
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
if ((EUID != 0)); then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
echo "setup: done"
