#!/usr/bin/python3
"""A stand-in bluetoothd for tests: owns org.bluez on a private system bus.

    /usr/bin/python3 tests/bluez/fake_bluez.py --sim PATH-TO-btthermo-sim [--no-devices]

Run it on a private bus (tests/bluez/system_bus.sh starts one and this with
it); DBUS_SYSTEM_BUS_ADDRESS names the bus.  It prints "ready" on stdout once
it owns org.bluez, and ends on SIGTERM or SIGINT.

What it answers, as BlueZ 5.66 does:
  /                     org.freedesktop.DBus.ObjectManager: GetManagedObjects,
                        InterfacesAdded, InterfacesRemoved
  /org/bluez            org.bluez.ProfileManager1: RegisterProfile (the caller's
                        unique name is noted; a second holder of a UUID gets
                        org.bluez.Error.NotPermitted "UUID already registered";
                        a holder that leaves the bus lets go), UnregisterProfile
  /org/bluez/hci0       org.bluez.Adapter1 (properties only)
  /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF
                        org.bluez.Device1: Address, Alias, Paired, Connected,
                        UUIDs; ConnectProfile(uuid) answered asynchronously:
                        a socket pair, btthermo-sim --fd on one end, the other
                        end to the holder's NewConnection(device, fd, {}), and
                        the reply once NewConnection is answered;
                        DisconnectProfile(uuid) ends the sensor; Connected
                        changes go out as PropertiesChanged.

The devices at the start (unless --no-devices):
  98:D3:31:F5:12:34 "HC-05"     paired, with the serial port service
  00:11:22:33:44:55 "Headset"   paired, without it
  66:77:88:99:AA:BB "Stranger"  not paired, with it

Control, for the tests: interface org.btthermo.FakeBluez1 at /org/btthermo/fake
on the same name (dbus-send --system --dest=org.bluez --print-reply
/org/btthermo/fake org.btthermo.FakeBluez1.METHOD ARGS...):
  AddDevice(s address, s alias, b paired, b serial)  a new device
                                      (InterfacesAdded); returns its path
  RemoveDevice(s address)             gone (InterfacesRemoved); a sensor
                                      connected to it ends
  SetPaired(s address, b paired)      PropertiesChanged
  SetConnected(s address, b connected)  PropertiesChanged, nothing else
  SetSimArgs(s address, as args)      btthermo-sim's arguments for the next
                                      connections to that device (default
                                      --values 23 --interval 100)
  FailNextConnect(s address, s error_name, s message)
                                      the next ConnectProfile to it fails so
  SetConnectDelay(d seconds)          every ConnectProfile waits that long
                                      before its NewConnection (or its error)
  Drop(s address)                     the sensor's end closes (the program
                                      reads end of file) and Connected goes
                                      false
  Calls() -> as                       what was asked of the service so far:
                                      "RegisterProfile <caller> <path> <uuid>",
                                      "ConnectProfile <address>",
                                      "DisconnectProfile <address>",
                                      "UnregisterProfile <caller>"
  Holder() -> s                       the unique name holding the serial
                                      profile, "" when nobody does
"""

import argparse
import os
import signal
import socket
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERIAL_UUID = "00001101-0000-1000-8000-00805f9b34fb"
AUDIO_UUID = "0000110b-0000-1000-8000-00805f9b34fb"
DEVICE = "org.bluez.Device1"
ADAPTER = "org.bluez.Adapter1"
PROFILE_MANAGER = "org.bluez.ProfileManager1"
PROPERTIES = "org.freedesktop.DBus.Properties"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
CONTROL = "org.btthermo.FakeBluez1"
ADAPTER_PATH = "/org/bluez/hci0"


class BluezError(dbus.DBusException):
    def __init__(self, name, message):
        super().__init__(message, name=name)


def device_path(address):
    return ADAPTER_PATH + "/dev_" + address.upper().replace(":", "_")


class Service:
    """What the stand-in knows: devices, the profile's holder, the log."""

    def __init__(self, bus, sim):
        self.bus = bus
        self.sim = sim
        self.devices = {}  # address -> Device
        self.holder = None  # (unique name, object path)
        self.calls = []
        self.connect_delay = 0.0
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus",
                                "/org/freedesktop/DBus")

    def owner_changed(self, name, old, new):
        if self.holder and name == self.holder[0] and not new:
            self.holder = None  # the holder left the bus: its registration dies

    def find(self, address):
        device = self.devices.get(address.upper())
        if device is None:
            raise BluezError("org.bluez.Error.DoesNotExist", "No such device")
        return device


class Root(dbus.service.Object):
    def __init__(self, bus, service):
        super().__init__(bus, "/")
        self.service = service

    @dbus.service.method(OBJECT_MANAGER, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        objects = {dbus.ObjectPath(ADAPTER_PATH): {ADAPTER: adapter_properties()}}
        for device in self.service.devices.values():
            objects[dbus.ObjectPath(device.path)] = {DEVICE: device.properties()}
        return objects

    @dbus.service.signal(OBJECT_MANAGER, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


def adapter_properties():
    return dbus.Dictionary({"Address": "00:AA:BB:CC:DD:EE", "Powered": True,
                            "Alias": "fake"}, signature="sv")


class Adapter(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, ADAPTER_PATH)


class ProfileManager(dbus.service.Object):
    def __init__(self, bus, service):
        super().__init__(bus, "/org/bluez")
        self.service = service

    @dbus.service.method(PROFILE_MANAGER, in_signature="osa{sv}", sender_keyword="sender")
    def RegisterProfile(self, path, uuid, options, sender=None):
        self.service.calls.append("RegisterProfile %s %s %s" % (sender, path, uuid))
        if uuid.lower() != SERIAL_UUID:
            raise BluezError("org.bluez.Error.InvalidArguments", "Invalid arguments")
        if self.service.holder is not None:
            raise BluezError("org.bluez.Error.NotPermitted", "UUID already registered")
        self.service.holder = (sender, str(path))

    @dbus.service.method(PROFILE_MANAGER, in_signature="o", sender_keyword="sender")
    def UnregisterProfile(self, path, sender=None):
        self.service.calls.append("UnregisterProfile %s" % sender)
        if self.service.holder != (sender, str(path)):
            raise BluezError("org.bluez.Error.DoesNotExist", "Does Not Exist")
        self.service.holder = None


class Device(dbus.service.Object):
    def __init__(self, bus, service, address, alias, paired, serial):
        self.address = address.upper()
        self.path = device_path(self.address)
        super().__init__(bus, self.path)
        self.service = service
        self.alias = alias
        self.paired = paired
        self.serial = serial
        self.connected = False
        self.sim_args = ["--values", "23", "--interval", "100"]
        self.fail_next = None  # (error name, message)
        self.sensors = []  # btthermo-sim processes serving this device

    def properties(self):
        uuids = [SERIAL_UUID] if self.serial else [AUDIO_UUID]
        return dbus.Dictionary({
            "Address": self.address, "Alias": self.alias, "Name": self.alias,
            "Paired": dbus.Boolean(self.paired), "Trusted": dbus.Boolean(self.paired),
            "Connected": dbus.Boolean(self.connected),
            "UUIDs": dbus.Array(uuids, signature="s"),
            "Adapter": dbus.ObjectPath(ADAPTER_PATH)}, signature="sv")

    def changed(self, **values):
        for name, value in values.items():
            setattr(self, name, value)
        names = {"paired": "Paired", "connected": "Connected"}
        self.PropertiesChanged(DEVICE, dbus.Dictionary(
            {names[k]: dbus.Boolean(v) for k, v in values.items()}, signature="sv"),
            dbus.Array([], signature="s"))

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == DEVICE else {}

    def end_sensors(self):
        for sensor in self.sensors:
            if sensor.poll() is None:
                sensor.terminate()
                sensor.wait()
        self.sensors = []

    @dbus.service.method(DEVICE, in_signature="s", async_callbacks=("ok", "fail"))
    def ConnectProfile(self, uuid, ok, fail):
        self.service.calls.append("ConnectProfile %s" % self.address)
        GLib.timeout_add(int(self.service.connect_delay * 1000),
                         lambda: self.connect(uuid, ok, fail) and False)

    def connect(self, uuid, ok, fail):
        if self.fail_next is not None:
            name, message = self.fail_next
            self.fail_next = None
            return fail(BluezError(name, message))
        if uuid.lower() != SERIAL_UUID or not self.serial:
            return fail(BluezError("org.bluez.Error.NotAvailable",
                                   "br-connection-profile-unavailable"))
        holder = self.service.holder
        if holder is None:
            return fail(BluezError("org.bluez.Error.NotAvailable",
                                   "br-connection-profile-unavailable"))
        ours, sensors = socket.socketpair()
        sensor = subprocess.Popen([self.service.sim, "--fd", str(sensors.fileno())]
                                  + list(self.sim_args),
                                  pass_fds=(sensors.fileno(),), stdout=subprocess.DEVNULL)
        sensors.close()
        self.sensors.append(sensor)

        def answered(*_):
            self.changed(connected=True)
            ok()

        def refused(error):
            sensor.terminate()
            fail(BluezError("org.bluez.Error.Failed", str(error.get_dbus_message())))

        profile = self.service.bus.get_object(holder[0], holder[1], introspect=False)
        profile.NewConnection(dbus.ObjectPath(self.path), dbus.types.UnixFd(ours),
                              dbus.Dictionary({}, signature="sv"),
                              dbus_interface="org.bluez.Profile1",
                              reply_handler=answered, error_handler=refused)
        ours.close()  # the message carries its own copy
        return None

    @dbus.service.method(DEVICE, in_signature="s")
    def DisconnectProfile(self, uuid):
        self.service.calls.append("DisconnectProfile %s" % self.address)
        self.end_sensors()
        if self.connected:
            self.changed(connected=False)


class Control(dbus.service.Object):
    def __init__(self, bus, service, root):
        super().__init__(bus, "/org/btthermo/fake")
        self.service = service
        self.root = root

    def add(self, address, alias, paired, serial):
        device = Device(self.service.bus, self.service, address, alias, paired, serial)
        self.service.devices[device.address] = device
        return device

    @dbus.service.method(CONTROL, in_signature="ssbb", out_signature="o")
    def AddDevice(self, address, alias, paired, serial):
        device = self.add(str(address), str(alias), bool(paired), bool(serial))
        self.root.InterfacesAdded(dbus.ObjectPath(device.path), {DEVICE: device.properties()})
        return dbus.ObjectPath(device.path)

    @dbus.service.method(CONTROL, in_signature="s")
    def RemoveDevice(self, address):
        device = self.service.find(address)
        device.end_sensors()
        del self.service.devices[device.address]
        device.remove_from_connection()
        self.root.InterfacesRemoved(dbus.ObjectPath(device.path),
                                    dbus.Array([DEVICE], signature="s"))

    @dbus.service.method(CONTROL, in_signature="sb")
    def SetPaired(self, address, paired):
        self.service.find(address).changed(paired=bool(paired))

    @dbus.service.method(CONTROL, in_signature="sb")
    def SetConnected(self, address, connected):
        self.service.find(address).changed(connected=bool(connected))

    @dbus.service.method(CONTROL, in_signature="sas")
    def SetSimArgs(self, address, args):
        self.service.find(address).sim_args = [str(a) for a in args]

    @dbus.service.method(CONTROL, in_signature="sss")
    def FailNextConnect(self, address, name, message):
        self.service.find(address).fail_next = (str(name), str(message))

    @dbus.service.method(CONTROL, in_signature="d")
    def SetConnectDelay(self, seconds):
        self.service.connect_delay = float(seconds)

    @dbus.service.method(CONTROL, in_signature="s")
    def Drop(self, address):
        device = self.service.find(address)
        device.end_sensors()
        if device.connected:
            device.changed(connected=False)

    @dbus.service.method(CONTROL, out_signature="as")
    def Calls(self):
        return dbus.Array(self.service.calls, signature="s")

    @dbus.service.method(CONTROL, out_signature="s")
    def Holder(self):
        return self.service.holder[0] if self.service.holder else ""


def main():
    parser = argparse.ArgumentParser(description="A stand-in bluetoothd for tests.")
    parser.add_argument("--sim", required=True, help="the btthermo-sim program")
    parser.add_argument("--no-devices", action="store_true", help="start with no device")
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    service = Service(bus, options.sim)
    root = Root(bus, service)
    Adapter(bus)
    ProfileManager(bus, service)
    control = Control(bus, service, root)
    if not options.no_devices:
        control.add("98:D3:31:F5:12:34", "HC-05", True, True)
        control.add("00:11:22:33:44:55", "Headset", True, False)
        control.add("66:77:88:99:AA:BB", "Stranger", False, True)
    name = dbus.service.BusName("org.bluez", bus, do_not_queue=True)

    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    print("ready", flush=True)
    loop.run()
    for device in service.devices.values():
        device.end_sensors()
    del name


if __name__ == "__main__":
    sys.exit(main())
