#!/usr/bin/env bash
# Tests the Debian packages that scripts/package.sh builds:
#   - the window's file name, its contents (the program, the simulator, the
#     menu entry, the icon, the AppStream metainfo, the copyright file and
#     nothing else) and its dependencies (from dpkg-shlibdeps);
#   - the menu entry with desktop-file-validate and the metainfo, as
#     installed, with appstreamcli;
#   - that `apt-get install ./btthermo_*.deb` installs it into a clean,
#     minimal Debian of the host's release, and that the installed btthermo
#     starts there and shows its window on a private X server;
#   - the bridge's package alike: its name, its contents (the bridge, its
#     systemd unit, the example configuration, the simulator, the copyright
#     file), its dependencies (no Qt, no X); installed into a clean system
#     of its own, it pulls in no Qt or X package, its unit is not enabled,
#     and the installed bridge checks the example and starts and stops;
#   - both packages installed together into a third clean system (the
#     bridge's simulator is /usr/lib/btthermo-bridge/btthermo-sim, the
#     window's /usr/bin/btthermo-sim), each working there as above.
#
# The clean system is a scratch root made with debootstrap from the host's
# Debian mirror.  Making it needs root (through sudo when not run as root)
# and the network; the bare root is kept as a tarball in
# $BTTHERMO_SCRATCH_CACHE (default /var/cache/btthermo-tests) and reused,
# unless BTTHERMO_FRESH_ROOT=1.
#
#   scripts/test_package.sh
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
title='Температура (Bluetooth)'
app_id=io.github.btthermo

fail() { echo "test_package.sh: $*" >&2; exit 1; }

# ---- the scratch system (runs as root) ----
work= scratch= xvfb= program=
cleanup() {
  if [[ -n $program ]]; then kill "$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; fi
  if [[ -n $xvfb ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  [[ -n $work ]] || return 0
  if mountpoint -q "$scratch/proc"; then umount "$scratch/proc"; fi
  # Nothing of the host is mounted there any more; --one-file-system
  # guards it all the same.
  if ! mountpoint -q "$scratch/proc"; then rm -rf --one-file-system "$work"; fi
}

# install_test DEB...: the packages installed together, each one tested.
install_test() {
  local debs=("$@") deb
  local suite arch mirror cache
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n $suite ]] || fail "cannot tell the host's release from /etc/os-release"
  arch=$(dpkg --print-architecture)
  # Debian's archives call themselves "Debian", Ubuntu's "Ubuntu".
  local origin
  origin=$(. /etc/os-release && echo "${ID^}")

  # The host's own indexes: "URI SUITE COMPONENT" each.
  local sources
  sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
              'Identifier: Packages' "Architecture: $arch" "Origin: $origin" | sort -u)
  mirror=$(awk -v s="$suite" '$2 == s {print $1; exit}' <<<"$sources")
  [[ -n $mirror ]] || fail "the host's apt sources name no $origin mirror for $suite"

  trap cleanup EXIT
  trap 'exit 130' INT TERM
  work=$(mktemp -d /var/tmp/btthermo-package-test.XXXXXX)
  scratch=$work/root

  cache=${BTTHERMO_SCRATCH_CACHE:-/var/cache/btthermo-tests}/$suite-$arch-minbase.tar.gz
  mkdir -p "$scratch"
  if [[ -f $cache && ${BTTHERMO_FRESH_ROOT:-0} != 1 ]]; then
    echo "== scratch $suite from $cache"
    tar -xzf "$cache" -C "$scratch"
  else
    echo "== debootstrap $suite ($arch) from $mirror"
    timeout 1200 debootstrap --variant=minbase --arch="$arch" "$suite" "$scratch" \
      "$mirror" >"$work/debootstrap.log" 2>&1 ||
      { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
    mkdir -p "$(dirname "$cache")"
    tar -czf "$cache.part" -C "$scratch" . && mv "$cache.part" "$cache"
  fi

  # The host's Debian sources and name service; no service starts.
  awk '{print "deb", $1, $2, $3}' <<<"$sources" >"$scratch/etc/apt/sources.list"
  rm -f "$scratch"/etc/apt/sources.list.d/*
  cp -L /etc/resolv.conf "$scratch/etc/resolv.conf"
  printf '#!/bin/sh\nexit 101\n' >"$scratch/usr/sbin/policy-rc.d"
  chmod +x "$scratch/usr/sbin/policy-rc.d"
  mount -t proc proc "$scratch/proc"

  # A clean environment, but for the host's web proxy, if any.
  local proxies=() name
  for name in http_proxy https_proxy no_proxy; do
    [[ -n ${!name:-} ]] && proxies+=("$name=${!name}")
  done
  in_scratch() {
    chroot "$scratch" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "${proxies[@]}" "$@"
  }
  local names=() packages=()
  for deb in "${debs[@]}"; do
    cp "$deb" "$scratch/tmp/"
    names+=("./$(basename "$deb")")
    packages+=("$(dpkg-deb -f "$deb" Package)")
  done
  echo "== apt-get install ${names[*]} in the scratch system"
  in_scratch apt-get update -qq
  # Without Recommends: the package's Depends must be enough on their own.
  in_scratch sh -c "cd /tmp && apt-get install -y -qq --no-install-recommends ${names[*]}" \
    >"$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; fail "apt-get install failed"; }
  local package window=0 bridge=0
  for package in "${packages[@]}"; do
    [[ $(in_scratch dpkg-query -W -f='${Status}' "$package") == "install ok installed" ]] ||
      fail "$package is not installed"
    [[ $package == btthermo ]] && window=1
    [[ $package == btthermo-bridge ]] && bridge=1
  done
  echo "   installed with $(grep -c '^Setting up' "$work/install.log") packages"
  if ((window)); then
    in_scratch btthermo-sim --help >/dev/null || fail "the installed btthermo-sim does not run"
  else
    [[ ! -e $scratch/usr/bin/btthermo-sim ]] || fail "the bridge's package put btthermo-sim in /usr/bin"
  fi
  if ((bridge)); then
    in_scratch /usr/lib/btthermo-bridge/btthermo-sim --help >/dev/null ||
      fail "the bridge's btthermo-sim does not run"
    bridge_install_test "$window"
  fi
  ((window)) || return 0

  # The installed program on a private X server of the host; the scratch
  # system shares the host's network, so it reaches the server's abstract
  # socket.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  [[ -s $work/display ]] || fail "Xvfb did not start"
  local display=":$(cat "$work/display")"
  mkdir -m 700 -p "$scratch/run/btthermo"
  echo "== the installed btthermo on $display"
  in_scratch DISPLAY="$display" XDG_RUNTIME_DIR=/run/btthermo btthermo \
    >"$work/btthermo.log" 2>&1 &
  program=$!
  local window
  window=$(DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible \
             --name "^${title//[()]/\\&}\$" 2>/dev/null | head -1) || true
  if [[ -z $window ]]; then
    cat "$work/btthermo.log" >&2
    fail "the installed btthermo showed no window \"$title\""
  fi
  kill -0 "$program" 2>/dev/null || fail "btthermo ended after showing its window"
  local geometry class
  geometry=$(DISPLAY=$display xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  class=$(DISPLAY=$display xprop -id "$window" WM_CLASS)
  echo "   window $window \"$title\", $geometry, $class"
  [[ $geometry == 305x224 ]] || fail "the window is $geometry, not 305x224"
  [[ $class == *'"btthermo"'* ]] || fail "the window's class is not btthermo"
}

# The installed bridge, in the scratch system made above; `1`: the
# window's package is there too (and with it Qt and X).
bridge_install_test() {
  local toolkit
  if [[ $1 != 1 ]]; then
    toolkit=$(in_scratch dpkg-query -W -f='${Package}\n' |
                grep -E '^(libqt|qt6|libx11|libxcb|libxext|libxrender|x11-|xserver|libgl1|libegl|libwayland|fonts-)' ||
                true)
    [[ -z $toolkit ]] || fail "installing the bridge pulled in a toolkit or X: $(echo $toolkit)"
    echo "   no Qt, X or fonts installed"
  fi
  [[ -f $scratch/usr/lib/systemd/system/btthermo-bridge.service ]] ||
    fail "the bridge's unit is not installed"
  if compgen -G "$scratch/etc/systemd/system/*.wants/btthermo-bridge.service" >/dev/null; then
    fail "installing the bridge enabled its unit"
  fi
  local out
  out=$(in_scratch btthermo-bridge --config /etc/btthermo/bridge.conf.example --check) ||
    fail "the installed bridge does not take its example: $out"
  echo "   --check on the example: $(echo "$out" | tr '\n' ' ')"
  # A sensor whose device is not there: the bridge runs, says so, and ends
  # on SIGTERM.
  printf '[sensor probe]\nport=/dev/btthermo-none\n' >"$scratch/tmp/bridge.conf"
  mkdir -p "$scratch/tmp/state"
  # chroot and env exec each other, so that $! is the bridge itself.
  chroot "$scratch" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    btthermo-bridge --config /tmp/bridge.conf --state /tmp/state 2>"$work/bridge.log" &
  program=$!
  local _
  for _ in $(seq 100); do grep -q '^probe: ' "$work/bridge.log" && break; sleep 0.1; done
  sleep 1
  kill -TERM "$program"
  local code=0
  wait "$program" || code=$?
  program=
  echo "   the bridge's log: $(tr '\n' '|' <"$work/bridge.log")"
  ((code == 0)) || fail "the installed bridge ended with $code on SIGTERM"
  grep -qx 'probe: запущен' "$work/bridge.log" || fail "the installed bridge did not start its sensor"
  grep -qx 'probe: остановлен' "$work/bridge.log" || fail "the installed bridge did not stop its sensor"
}

if [[ ${1:-} == --install-test ]]; then
  install_test "${@:2}"
  exit 0
fi

# ---- the package itself ----
debs=$(bash "$root_dir/scripts/package.sh" | tail -2)
deb=$(tail -1 <<<"$debs")
bridge_deb=$(head -1 <<<"$debs")
[[ -f $deb ]] || fail "scripts/package.sh made no package"
[[ -f $bridge_deb && $bridge_deb != "$deb" ]] || fail "scripts/package.sh made no bridge package"
version=$(sed -n 's/^project(btthermo VERSION \([0-9.]*\).*/\1/p' "$root_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)
echo "== $deb"
[[ $(basename "$deb") == "btthermo_${version}_${arch}.deb" ]] ||
  fail "the package is named $(basename "$deb"), not btthermo_${version}_${arch}.deb"
[[ $(dpkg-deb -f "$deb" Package) == btthermo && $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
  fail "wrong Package or Version field"

expected="./usr/bin/btthermo
./usr/bin/btthermo-sim
./usr/share/applications/$app_id.desktop
./usr/share/doc/btthermo/copyright
./usr/share/icons/hicolor/32x32/apps/$app_id.png
./usr/share/metainfo/$app_id.metainfo.xml"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
if [[ $files != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$files") >&2 || true
  fail "the package holds other files than expected (- expected, + found)"
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "   Depends: $depends"
for needed in 'libc6 (>=' 'libstdc++6 (>=' 'libqt6core6 (>=' 'libqt6gui6 (>=' \
              'libqt6widgets6 (>=' fonts-liberation qt6-translations-l10n libmosquitto1 \
              libsecret-1-0; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed"
done
for unwanted in gtest benchmark; do
  [[ $depends != *"$unwanted"* ]] || fail "Depends names a test-only $unwanted"
done

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
echo "== desktop-file-validate, appstreamcli validate"
out=$(desktop-file-validate "$tree/usr/share/applications/$app_id.desktop" 2>&1) ||
  fail "desktop-file-validate: $out"
[[ -z $out ]] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net --pedantic "$tree/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "appstreamcli validate failed"
# The installed tree: metainfo, menu entry and icon together.
appstreamcli validate-tree --no-net --pedantic "$tree" || fail "appstreamcli validate-tree failed"

# ---- the bridge's package ----
echo "== $bridge_deb"
[[ $(basename "$bridge_deb") == "btthermo-bridge_${version}_${arch}.deb" ]] ||
  fail "the package is named $(basename "$bridge_deb"), not btthermo-bridge_${version}_${arch}.deb"
[[ $(dpkg-deb -f "$bridge_deb" Package) == btthermo-bridge &&
   $(dpkg-deb -f "$bridge_deb" Version) == "$version" ]] ||
  fail "wrong Package or Version field in the bridge's package"
expected="./etc/btthermo/bridge.conf.example
./usr/bin/btthermo-bridge
./usr/lib/btthermo-bridge/btthermo-sim
./usr/lib/systemd/system/btthermo-bridge.service
./usr/share/doc/btthermo-bridge/copyright"
files=$(dpkg-deb -c "$bridge_deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
if [[ $files != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$files") >&2 || true
  fail "the bridge's package holds other files than expected (- expected, + found)"
fi
depends=$(dpkg-deb -f "$bridge_deb" Depends)
echo "   Depends: $depends"
for needed in 'libc6 (>=' 'libstdc++6 (>=' libsystemd0 libmosquitto1; do
  [[ $depends == *"$needed"* ]] || fail "the bridge's Depends lacks $needed"
done
for unwanted in qt x11 xcb libgl fonts gtest benchmark; do
  [[ ${depends,,} != *"$unwanted"* ]] || fail "the bridge's Depends names $unwanted"
done
[[ $(dpkg-deb -I "$bridge_deb" conffiles) == /etc/btthermo/bridge.conf.example ]] ||
  fail "the example configuration is not a conffile"

# ---- into a clean system: each package into one of its own, then both ----
for packages in "$deb" "$bridge_deb" "$deb $bridge_deb"; do
  # shellcheck disable=SC2086  # two file names without spaces
  if ((EUID == 0)); then
    bash "$root_dir/scripts/test_package.sh" --install-test $packages
  else
    command -v sudo >/dev/null || fail "the scratch system needs root: run as root or install sudo"
    sudo --preserve-env=BTTHERMO_SCRATCH_CACHE,BTTHERMO_FRESH_ROOT,http_proxy,https_proxy,no_proxy \
      bash "$root_dir/scripts/test_package.sh" --install-test $packages
  fi
done
echo "== the package test passed"
