#!/usr/bin/python3
"""End-to-end test of the remembered port and the temperature alarm.

The real program in a private X server (Xvfb, openbox), on a private D-Bus
session bus where python-dbusmock's notification_daemon template answers
the desktop's notification calls and logs them, with a settings file in a
temporary configuration folder that remembers the port COM3 and sets the
upper limit to 25 °C.  The simulated sensor, linked as COM3, sends 30 for
HOLD_S seconds, then 20.  Nobody picks a port or touches the window:

  - the window connects to COM3 by itself ("Соединение установлено") and
    shows 30;
  - within 11 s of the window first showing 30 (and not before the alarm's
    10 s delay has nearly run) the service gets "Температура выше нормы:
    30 °C", and the value is drawn in red (read from the screen);
  - after the drop to 20 the service gets "Температура в норме: 20 °C",
    as a replacement of the first notification (its replaces_id is the id
    the service returned for the first, seen on the bus), and the red
    goes: the value is drawn in black again;
  - "Настройки…" in the context menu opens "Настройки" showing the upper
    limit 25; Escape closes it;
  - closed and started again, the program connects to the remembered COM3
    again without a pick.

Usage: alarm_e2e.py --build-dir DIR [--settings-screenshot FILE.png]
                    [--alarm-screenshot FILE.png]
"""

import pathlib
import re
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from session import (  # noqa: E402  (the end-to-end tests' session)
    CONNECTED, VALUE_LABEL_AT, Failure, Window, arguments, close,
    connect_accessibility, frame_geometry, in_session, named_window_id,
    open_context_menu, private_env, report, require_built, run,
    save_screenshot, screen_pixels, sensor_link, settled_frame,
    start_program, start_session_bus, start_simulator, start_window_manager,
    start_x_server, titled, wait_focus, wait_for, window_id_of,
    write_settings)

UPPER_LIMIT = 25
HIGH, NORMAL = "30", "20"
HOLD_S = 25                 # how long the sensor sends HIGH before NORMAL
ALARM_DELAY_S = 10          # a value outside its limit for this long alarms
ALARM_PROMISED_S = 11       # the alarm's notification is out by then
TOO_HIGH = f"Температура выше нормы: {HIGH} °C"
BACK_TO_NORMAL = f"Температура в норме: {NORMAL} °C"
SETTINGS_TITLE = "Настройки"
# The context menu: "История…", the log's item, "Настройки…".
SETTINGS_ITEM_DOWNS = 3
# One logged Notify call: time, app name, replaces_id, icon, summary.
NOTIFY_LOG = re.compile(
    r'^(\d+(?:\.\d+)?) Notify "btthermo" (\d+) "[^"]*" "([^"]*)"')


def notify_calls(log):
    """The Notify calls the service logged: (time, replaces_id, summary)."""
    if not log.exists():
        return []
    calls = []
    for line in log.read_text(encoding="utf-8").splitlines():
        match = NOTIFY_LOG.match(line)
        if match:
            calls.append((float(match[1]), int(match[2]), match[3]))
    return calls


def notify_ids(monitor_log):
    """The ids the service returned for Notify calls, in order, from
    dbus-monitor's record of the bus: each Notify call's sender and serial,
    then the method return to that sender that answers that serial."""
    if not monitor_log.exists():
        return []
    text = monitor_log.read_text(encoding="utf-8", errors="replace")
    calls = set(re.findall(r"^method call .* sender=(\S+) -> "
                           r"destination=org.freedesktop.Notifications "
                           r"serial=(\d+) "
                           r"path=/org/freedesktop/Notifications; "
                           r"interface=org.freedesktop.Notifications; "
                           r"member=Notify$", text, re.M))
    ids = []
    for caller, serial, value in re.findall(
            r"^method return .* -> destination=(\S+) serial=\d+ "
            r"reply_serial=(\d+)\n\s+uint32 (\d+)$", text, re.M):
        if (caller, serial) in calls:
            ids.append(int(value))
    return ids


def red_pixels(pixels):
    """How many pixels are clearly red (the alarm's colour, antialiased)."""
    return sum(1 for r, g, b in pixels if r > 180 and g < 90 and b < 90)


def darkest(pixels):
    """The darkest pixel's brightest channel: 0 for black text."""
    return min(max(p) for p in pixels)


def main():
    args, program, simulator = arguments(__doc__, (
        "--settings-screenshot", "save the settings dialog, with the upper "
                                 "limit set, as PNG"), (
        "--alarm-screenshot", "save the window during the alarm as PNG"))
    require_built(program, simulator)
    in_session("btthermo-alarm-e2e-", lambda tmp, procs: check(
        args, program, simulator, tmp, procs))


def check(args, program, simulator, tmp, procs):
    # A session bus of this test's own (its address is new), with the
    # accessibility bus on it, and the mock notification service.
    env = private_env(tmp)
    start_x_server(procs, env)
    start_session_bus(procs, env)
    notify_log = tmp / "notify.log"
    procs.start(["/usr/bin/python3", "-m", "dbusmock", "--template",
                 "notification_daemon", "-l", str(notify_log)], env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("the mock notification service", 10, lambda: "boolean true" in run(
        ["dbus-send", "--session", "--print-reply",
         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner",
         "string:org.freedesktop.Notifications"], env).stdout)
    # The bus's record of the notification calls and of their answers.
    monitor_log = tmp / "monitor.log"
    with open(monitor_log, "wb") as out:
        procs.start(["stdbuf", "-oL", "dbus-monitor", "--session",
                     "interface='org.freedesktop.Notifications'",
                     "type='method_return'"], env, stdout=out,
                    stderr=subprocess.DEVNULL)
    wait_for("dbus-monitor", 10, lambda: monitor_log.stat().st_size > 0)

    pyatspi = connect_accessibility(env)

    start_window_manager(procs, env)

    # What an earlier run left: the port COM3 and an upper limit.
    settings = write_settings(tmp, f"port=COM3\nupper_limit={UPPER_LIMIT}\n")

    # The sensor at COM3: too warm, then back to normal.
    start_simulator(procs, env, simulator, sensor_link(tmp), "--values",
                    f"{HIGH},{NORMAL}", "--hold", str(HOLD_S))
    sensor_started = time.monotonic()

    btthermo = start_program(procs, env, program)
    window_id = int(window_id_of(env, btthermo))
    window = Window(pyatspi, btthermo.pid)
    try:
        check_alarm(args, env, btthermo, window_id, window, notify_log,
                    monitor_log, sensor_started)
        check_settings_dialog(args, env, btthermo, window_id, window)
        close(env, btthermo, window_id)
        check_restart(env, procs, program, pyatspi, settings)
    except Failure:
        print("accessibility tree:\n" + window.dump(), file=sys.stderr)
        print("notifications logged:\n" + (notify_log.read_text(
            encoding="utf-8") if notify_log.exists() else "(none)"),
              file=sys.stderr)
        raise


def check_alarm(args, env, btthermo, window_id, window, notify_log,
                monitor_log, sensor_started):
    titled(window)
    value, status = window.value, window.status

    # Connected by itself, and the first value: the alarm's delay runs
    # from the first reading outside the limit.
    wait_for(f"{HIGH} shown without a pick", 15, lambda: value() == HIGH,
             interval=0.05)
    first_shown = time.time()
    if status() != CONNECTED:
        raise Failure(f"status {status()!r} with readings arriving, "
                      f"expected {CONNECTED!r}")
    if time.monotonic() - sensor_started > HOLD_S - ALARM_PROMISED_S - 3:
        raise Failure("the program took too long to connect to leave time "
                      "for the alarm before the sensor's value drops")
    print(f"connected by itself: status {status()!r}, value {value()!r}",
          flush=True)
    if notify_calls(notify_log):
        raise Failure(f"a notification before the alarm's delay: "
                      f"{notify_calls(notify_log)}")

    def shade():
        return screen_pixels(env, window.label_extents(VALUE_LABEL_AT))

    # The service's log gives each call's time: the alarm is judged by it,
    # not by when this poll happens to see it.
    alarm = wait_for(f"the notification {TOO_HIGH!r}", 20, lambda: [
        c for c in notify_calls(notify_log) if c[2] == TOO_HIGH])[0]
    after = alarm[0] - first_shown
    if not ALARM_DELAY_S - 1.5 <= after <= ALARM_PROMISED_S:
        raise Failure(f"{TOO_HIGH!r} came {after:.1f} s after {HIGH} was "
                      f"first shown; expected {ALARM_DELAY_S} to "
                      f"{ALARM_PROMISED_S} s")
    if alarm[1] != 0:
        raise Failure(f"the first notification replaces id {alarm[1]}")
    seen = []
    def red():
        seen.append(red_pixels(shade()))
        return seen[-1] >= 20
    try:
        wait_for("the value in red", 3, red)
    except Failure:
        raise Failure(f"only {seen[-1]} red pixels in the value during the "
                      f"alarm")
    print(f"alarm: {TOO_HIGH!r} {after:.1f} s after {HIGH} was first shown; "
          f"value drawn in red ({seen[-1]} red pixels)", flush=True)

    if args.alarm_screenshot:
        save_screenshot(env, frame_geometry(window_id, env),
                        args.alarm_screenshot)
        print(f"alarm screenshot {args.alarm_screenshot}", flush=True)

    # The sensor's value drops; the alarm ends at once, in place of the
    # first notification.
    wait_for(f"{NORMAL} shown", HOLD_S + 5, lambda: value() == NORMAL)
    wait_for(f"the notification {BACK_TO_NORMAL!r}", 5, lambda: [
        c for c in notify_calls(notify_log) if c[2] == BACK_TO_NORMAL])
    calls = notify_calls(notify_log)
    if [c[2] for c in calls] != [TOO_HIGH, BACK_TO_NORMAL]:
        raise Failure(f"notifications {[c[2] for c in calls]}, expected "
                      f"{[TOO_HIGH, BACK_TO_NORMAL]}")
    ids = wait_for("the service's answers on the bus", 5,
                   lambda: len(notify_ids(monitor_log)) >= 2 and
                   notify_ids(monitor_log))
    if calls[1][1] != ids[0] or ids[1] != ids[0]:
        raise Failure(f"{BACK_TO_NORMAL!r} replaces id {calls[1][1]}; the "
                      f"service answered the calls with ids {ids}")
    seen.clear()
    def black():
        pixels = shade()
        seen.append((red_pixels(pixels), darkest(pixels)))
        return seen[-1][0] == 0 and seen[-1][1] < 80
    try:
        wait_for("the value in black again", 3, black)
    except Failure:
        raise Failure(f"value drawn with {seen[-1][0]} red pixels, darkest "
                      f"shade {seen[-1][1]}, after the alarm ended")
    print(f"back to normal: {BACK_TO_NORMAL!r} replacing notification "
          f"{ids[0]}; value drawn in black", flush=True)


def check_settings_dialog(args, env, btthermo, window_id, window):
    """The context menu's "Настройки…" shows what the file set."""
    wait_focus(env, window_id)
    open_context_menu(env, btthermo, SETTINGS_ITEM_DOWNS)
    dialog = wait_for(f"the dialog {SETTINGS_TITLE!r}", 10,
                      lambda: window.top_level_named(SETTINGS_TITLE))

    def field_texts():
        window.app.clearCache()
        texts = []
        for node in window._walk(dialog):
            if node.getRole() == window.pyatspi.ROLE_TEXT:
                text = node.queryText()
                texts.append(text.getText(0, text.characterCount))
        return texts
    if str(UPPER_LIMIT) not in field_texts():
        raise Failure(f"the dialog's fields read {field_texts()}, none "
                      f"{UPPER_LIMIT}")
    dialog_id = int(named_window_id(env, btthermo, f"^{SETTINGS_TITLE}$",
                                    "the dialog's X window"))
    if args.settings_screenshot:
        save_screenshot(env, settled_frame(env, dialog_id,
                                           "the dialog framed"),
                        args.settings_screenshot)
        print(f"settings screenshot {args.settings_screenshot}", flush=True)
    wait_focus(env, dialog_id, "the dialog's focus")
    run(["xdotool", "key", "Escape"], env)
    wait_for("the dialog to close", 10,
             lambda: window.top_level_named(SETTINGS_TITLE) is None)
    print(f"{SETTINGS_TITLE!r} shows the upper limit {UPPER_LIMIT}; "
          "Escape closed it", flush=True)


def check_restart(env, procs, program, pyatspi, settings):
    kept = settings.read_text(encoding="utf-8")
    for line in ("port=COM3", f"upper_limit={UPPER_LIMIT}"):
        if line not in kept.splitlines():
            raise Failure(f"{settings} no longer keeps {line}:\n{kept}")
    again = start_program(procs, env, program)
    window_id = int(window_id_of(env, again, "the window again"))
    restarted = Window(pyatspi, again.pid)
    wait_for("the restarted program in the accessibility tree", 10,
             restarted.find)
    wait_for("the restarted window", 10, restarted.top_level)
    status, value = restarted.status, restarted.value
    wait_for(f"status {CONNECTED!r} without a pick", 10,
             lambda: status() == CONNECTED)
    wait_for(f"{NORMAL} without a pick", 10, lambda: value() == NORMAL)
    print(f"restarted: status {status()!r}, value {value()!r} from the "
          "remembered COM3", flush=True)
    close(env, again, window_id)


if __name__ == "__main__":
    report(main)
