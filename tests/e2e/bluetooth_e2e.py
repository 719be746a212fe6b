#!/usr/bin/python3
"""End-to-end test of the Bluetooth sensor's dialog: a sensor assigned and read.

Run on a private system bus with the stand-in bluetoothd
(tests/bluez/system_bus.sh starts both; DBUS_SYSTEM_BUS_ADDRESS names the
bus), whose paired sensor HC-05 offers the serial port service (btthermo-sim
behind each connection) beside a headset without it and a sensor not
paired.  The real program in a private X server (Xvfb, openbox) with a
private D-Bus session for the accessibility bus, no port remembered and
no ports folder.  Checked from outside (xdotool, the accessibility tree,
the stand-in's control interface):

  - the context menu's fourth item, "Bluetooth-датчик…", opens the dialog
    "Bluetooth-датчик", which lists "HC-05 (98:D3:31:F5:12:34)" and neither
    the headset nor the sensor not paired;
  - its "OK" (through the accessibility tree) closes it, keeps the COM name
    chosen as assigned to HC-05 in the settings file, and the window
    connects to it: "Соединение установлено", then the sensor's 41;
  - the sensor removed from the stand-in: the status leaves "Соединение
    установлено"; paired again (sending 42 now): connected again by itself,
    42 shown.

Usage: system_bus.sh SIM bluetooth_e2e.py --build-dir DIR
"""

import os
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from session import (  # noqa: E402  (the end-to-end tests' session)
    CONNECTED, Failure, arguments, close, connect_accessibility, in_session,
    open_context_menu, private_env, report, require_built, run,
    start_program, start_session_bus, start_window_manager, start_x_server,
    titled, Window, wait_for, wait_focus, window_id_of)

DIALOG_TITLE = "Bluetooth-датчик"
# The context menu: "История…", the log's item, "Настройки…",
# "Bluetooth-датчик…".
BLUETOOTH_ITEM_DOWNS = 4
SENSOR = "98:D3:31:F5:12:34"
ROW = f"HC-05 ({SENSOR})"
NOT_SHOWN = ("Headset", "Stranger")  # no serial port; not paired
OK = "OK"


def control(env, method, *args):
    """A call of the stand-in's control interface; its reply's text."""
    result = run(["dbus-send", "--system", "--dest=org.bluez", "--print-reply",
                  "/org/btthermo/fake", f"org.btthermo.FakeBluez1.{method}",
                  *args], env)
    if result.returncode != 0:
        raise Failure(f"{method}: {result.stderr.strip()}")
    return result.stdout


def names(window, root):
    """Every name in the accessibility tree under root."""
    window.app.clearCache()
    return [node.name for node in window._walk(root) if node.name]


def main():
    if not os.environ.get("DBUS_SYSTEM_BUS_ADDRESS"):
        raise Failure("no private system bus: run under tests/bluez/system_bus.sh")
    _, program, _ = arguments(__doc__)
    require_built(program)
    in_session("btthermo-bluetooth-e2e-", lambda tmp, procs: check(
        program, tmp, procs))


def check(program, tmp, procs):
    env = private_env(tmp)
    start_x_server(procs, env)
    start_session_bus(procs, env)
    pyatspi = connect_accessibility(env)
    start_window_manager(procs, env)
    control(env, "SetSimArgs", f"string:{SENSOR}",
            "array:string:--values,41,--interval,200")

    btthermo = start_program(procs, env, program)
    window = Window(pyatspi, btthermo.pid)
    titled(window)
    window_id = window_id_of(env, btthermo)
    wait_focus(env, window_id)

    # The dialog, from the context menu.
    open_context_menu(env, btthermo, BLUETOOTH_ITEM_DOWNS)
    dialog = wait_for(f"the dialog {DIALOG_TITLE!r}", 10,
                      lambda: window.top_level_named(DIALOG_TITLE))
    shown = wait_for(f"the row {ROW!r}", 15,
                     lambda: (lambda n: n if ROW in n else None)(
                         names(window, dialog)))
    for other in NOT_SHOWN:
        if any(other in name for name in shown):
            raise Failure(f"the dialog lists {other!r}: {shown}")
    print(f"dialog {DIALOG_TITLE!r} lists {ROW!r} alone", flush=True)

    ok = window.find_named(pyatspi.ROLE_PUSH_BUTTON, OK, dialog)
    if ok is None:
        raise Failure(f"no button {OK!r} in the dialog:\n{window.dump()}")
    ok.queryAction().doAction(0)
    wait_for("the dialog to close", 10,
             lambda: window.top_level_named(DIALOG_TITLE) is None)

    settings = tmp / "config/btthermo/settings.ini"
    assigned = wait_for("the assignment kept in the settings file", 10,
                        lambda: re.search(
                            rf"^bluetooth_ports=(COM\d+)={SENSOR}$",
                            settings.read_text(encoding="utf-8")
                            if settings.exists() else "", re.M))
    port = assigned[1]
    wait_for(f"status {CONNECTED!r}", 30, lambda: window.status() == CONNECTED)
    wait_for("the sensor's 41", 15, lambda: window.value() == "41")
    if f"port={port}\n" not in settings.read_text(encoding="utf-8"):
        raise Failure(f"{port} is not the remembered port:\n"
                      f"{settings.read_text(encoding='utf-8')}")
    print(f"OK: {port} assigned to {SENSOR}, connected, 41 shown", flush=True)

    # The sensor goes away and comes back.
    control(env, "RemoveDevice", f"string:{SENSOR}")
    wait_for(f"the status to leave {CONNECTED!r}", 20,
             lambda: window.status() != CONNECTED)
    print(f"sensor removed: status {window.status()!r}", flush=True)
    control(env, "AddDevice", f"string:{SENSOR}", "string:HC-05",
            "boolean:true", "boolean:true")
    control(env, "SetSimArgs", f"string:{SENSOR}",
            "array:string:--values,42,--interval,200")
    wait_for(f"status {CONNECTED!r} again", 60,
             lambda: window.status() == CONNECTED)
    wait_for("the sensor's 42", 15, lambda: window.value() == "42")
    print("sensor paired again: connected by itself, 42 shown", flush=True)

    close(env, btthermo, window_id)


if __name__ == "__main__":
    report(main)
