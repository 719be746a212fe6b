#!/usr/bin/env bash
# Run by system_bus.sh: the stand-in answers on the private system bus, its
# control interface adds a device, and the devices list shows it.
set -euo pipefail
call() { dbus-send --system --dest=org.bluez --print-reply "$@"; }
objects() { call / org.freedesktop.DBus.ObjectManager.GetManagedObjects; }
objects | grep -q '"98:D3:31:F5:12:34"' || { echo "no HC-05 among the devices" >&2; exit 1; }
if objects | grep -q '"AA:BB:CC:DD:EE:FF"'; then echo "a device before it was added" >&2; exit 1; fi
call /org/btthermo/fake org.btthermo.FakeBluez1.AddDevice string:AA:BB:CC:DD:EE:FF \
  string:Sensor boolean:true boolean:true >/dev/null
objects | grep -q '"AA:BB:CC:DD:EE:FF"' || { echo "the added device is not listed" >&2; exit 1; }
[[ $DBUS_SYSTEM_BUS_ADDRESS == unix:* ]] || { echo "no private bus address" >&2; exit 1; }
echo "the stand-in answers on $DBUS_SYSTEM_BUS_ADDRESS"
