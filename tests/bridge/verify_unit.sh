#!/usr/bin/env bash
# The bridge's systemd unit as systemd reads it: `systemd-analyze verify`
# in a scratch root holding the host's own units, the unit where the
# package installs it and the program where its ExecStart names it.  Any
# word from the check fails the test (systemd only warns of a directive it
# ignores); a unit spoilt on purpose must draw one.
#   verify_unit.sh UNIT PROGRAM
set -euo pipefail
unit=$1 program=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/bin" "$root/bin" "$root/usr/lib/systemd"
cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
cp "$program" "$root/usr/bin/btthermo-bridge"
cp /bin/kill "$root/bin/kill"
installed=$root/usr/lib/systemd/system/btthermo-bridge.service

verify() {
  systemd-analyze verify --man=no --root="$root" btthermo-bridge.service 2>&1
}

cp "$unit" "$installed"
if ! out=$(verify) || [[ -n $out ]]; then
  echo "verify_unit.sh: systemd-analyze verify: ${out:-failed}" >&2
  exit 1
fi
for directive in Type=notify WatchdogSec= DynamicUser=yes StateDirectory=btthermo \
                 ConfigurationDirectory=btthermo SupplementaryGroups=dialout \
                 LoadCredential=mqtt-password:/etc/btthermo/mqtt-password \
                 Restart=on-failure ProtectSystem=strict PrivateTmp=yes NoNewPrivileges=yes \
                 'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' 'DeviceAllow=char-ttyUSB rw'; do
  grep -q "^$directive" "$unit" || { echo "verify_unit.sh: the unit lacks $directive" >&2; exit 1; }
done
# A Bluetooth sensor is reached through bluetoothd on the system bus.
if grep -Eq '^(InaccessiblePaths|TemporaryFileSystem)=.*/run(/dbus)?( |/? *$)' "$unit"; then
  echo "verify_unit.sh: /run/dbus is out of reach: no system bus for Bluetooth sensors" >&2
  exit 1
fi
if grep -q '^PrivateDevices=yes' "$unit"; then
  echo "verify_unit.sh: PrivateDevices=yes would hide the serial devices" >&2
  exit 1
fi

# The check itself: a directive systemd cannot read is reported.
sed 's/^DevicePolicy=.*/DevicePolicy=nonsense/' "$unit" >"$installed"
out=$(verify) || true
if [[ $out != *nonsense* ]]; then
  echo "verify_unit.sh: a spoilt unit drew no complaint: $out" >&2
  exit 1
fi
echo "verify_unit.sh: the unit verifies"
