#!/usr/bin/env bash
# Installs, from Debian's repositories, the packages one of btthermo's
# scripts needs.  Quick when everything is already there.
#
#   scripts/setup.sh run      building and running the program (run.sh)
#   scripts/setup.sh package  ... and building its Debian package (package.sh)
#   scripts/setup.sh test     ... and everything the tests use (test.sh)
#   scripts/setup.sh arm64    the toolkit-free parts built for arm64 and
#                             their tests under qemu-user (test_arm64.sh)
#   scripts/setup.sh --list SET   prints the set's packages and ends
#
# The run and package sets come without the packages' recommendations:
# only what building and running need.  The test set keeps them.
set -euo pipefail

# Building: compiler, CMake, Qt 6 Widgets; running: the faces that stand in
# for the design's Windows fonts, and Qt's own texts in Russian (its file
# dialogs and message boxes); libmosquitto, the MQTT client; libsecret for
# keeping the MQTT password in the desktop's keyring; libsystemd: sd-bus for
# Bluetooth sensors through BlueZ on the system bus, and the bridge's
# readiness and watchdog notices to systemd.
run=(g++ make cmake qt6-base-dev libgl-dev fonts-liberation qt6-translations-l10n
  pkg-config libmosquitto-dev libsecret-1-dev libsystemd-dev)
# CPack's Debian generator: dpkg-shlibdeps (dpkg-dev) and file.
package=("${run[@]}" dpkg-dev file)
test=("${package[@]}"
  # unit tests and benchmarks
  libgtest-dev libbenchmark-dev python3
  clang libclang-rt-14-dev  # the libFuzzer targets (scripts/fuzz.sh)
  python3-dbusmock  # a notification service on a private bus, for the alarms
  gnome-keyring  # a Secret Service on a private bus, for the MQTT password
  python3-dbus python3-gi  # the stand-in bluetoothd (tests/bluez/fake_bluez.py)
  # the window under a virtual X server, driven and read from outside
  xvfb openbox xdotool x11-utils dbus-daemon dbus-x11 at-spi2-core python3-pyatspi
  trayer  # an XEmbed tray for the tray icon's test
  mosquitto mosquitto-clients  # a private MQTT broker and its observer
  openssl ca-certificates  # the TLS test's certificates; the system's authorities
  fonts-dejavu-core imagemagick
  # the Windows build, its installer (NSIS) and its tests
  mingw-w64 nsis wine wine64
  # the package: its menu entry and metainfo checked, installed into a
  # scratch Debian system
  desktop-file-utils appstream debootstrap
  systemd  # systemd-analyze verify, for the bridge's unit
)
# Debian's cross compiler, the arm64 libraries through multiarch (GLib's
# headers for libsecret's, which come from this machine's package) and
# qemu-user to run what is built.
arm64=(cmake make pkg-config python3 mosquitto libsecret-1-dev libmosquitto-dev
  crossbuild-essential-arm64 qemu-user
  libgtest-dev:arm64 libstdc++6:arm64 libglib2.0-dev:arm64 libmosquitto1:arm64)

usage="usage: scripts/setup.sh [--list] run|package|test|arm64"
list=0
if [[ ${1:-} == --list ]]; then list=1; shift; fi
case ${1:-} in
  run) packages=("${run[@]}"); recommends=(--no-install-recommends) ;;
  package) packages=("${package[@]}"); recommends=(--no-install-recommends) ;;
  test) packages=("${test[@]}"); recommends=() ;;
  arm64) packages=("${arm64[@]}"); recommends=(--no-install-recommends) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
if ((list)); then
  echo "${packages[*]}"
  exit 0
fi

# Packages for another machine (":arm64") need its architecture known to dpkg.
for p in "${packages[@]}"; do
  [[ $p == *:arm64 ]] || continue
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    ((list)) || { ((EUID == 0)) && dpkg --add-architecture arm64 || sudo dpkg --add-architecture arm64; }
  fi
  break
done

missing=()
for p in "${packages[@]}"; do
  # One line per architecture a package is installed for.
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx 'install ok installed' ||
    missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "setup: all packages present ($1)"
  exit 0
fi

sudo=""
if ((EUID != 0)); then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${recommends[@]}" \
  "${missing[@]}" >/dev/null
echo "setup: done"
