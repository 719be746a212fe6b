#!/usr/bin/python3
"""End-to-end test of the btthermo window, black box, in a real X server.

Starts a private X server (Xvfb), a window manager (openbox), a private
D-Bus session with the accessibility bus, and the simulated sensor linked
as COM3 in a temporary configuration folder.  Then runs the real program,
types "COM3" into it as a user does (xdotool) and reads what the window
shows from outside, through the accessibility tree (AT-SPI):

  - the window's frame is 305 x 224 at 351, 244;
  - the value reads "?" and the status is empty at start;
  - the status ends at "Соединение установлено";
  - the value goes "?" -> "23" -> "25" as the sensor's reading changes;
  - Shift+F10 opens the window's context menu, and its "История…" opens
    the history window, which states the current value; Alt+F4 closes it;
  - the sensor goes away and comes back at the same path, three times
    (first for good, then a returning one: 31, 32, 33 on its three
    appearances): each time the program notices the drop, greys the value
    while the link is down (its colour, read from the screen), reconnects
    by itself and shows the new value in black again, with a tooltip
    giving the time of that reading; the program's open descriptors are
    the same after each return as before the first drop;
  - closing the window (Alt+F4) ends the process, with status 0.

Every wait is bounded and every process started here is ended on exit.

Usage: window_e2e.py --build-dir DIR [--screenshot FILE.png]
                     [--history-screenshot FILE.png]
"""

import datetime
import os
import pathlib
import re
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from session import (  # noqa: E402  (the end-to-end tests' session)
    CONNECTED, HISTORY_TITLE, VALUE_LABEL_AT, Failure, Window,
    arguments, close, closed, connect_accessibility, frame_geometry,
    in_session, named_window_id, open_context_menu, private_env, read_line,
    report, require_built, run, save_screenshot, screen_pixels,
    sensor_link, settled_frame, start_program, start_session_bus,
    start_simulator, start_window_manager, start_x_server,
    text_shade, titled, wait_focus, wait_for, window_id_of)

HISTORY_ITEM = "История…"
FRAME = (351, 244, 305, 224)  # left, top, width, height
FIRST_READING_HOLD_S = 8      # how long the sensor sends 23 before 25
# The returning sensor: present PRESENT_S, away AWAY_S, one value each time.
# The program tries again 1 s after a drop, then 2 s later: it is back at
# most 3.5 s after the hang-up, and shows a reading within a second more.
PRESENT_S = 5
AWAY_S = 1.5
RETURN_VALUES = ["31", "32", "33"]
HINT = re.compile(r"^Последнее показание в (\d\d):(\d\d):(\d\d)$")


def open_descriptors(pid, leave_out=None):
    """What the process has open: {descriptor: target}, without the files
    under the folder leave_out (the readings' store, which opens its day and
    month files as they begin)."""
    fd_dir = pathlib.Path(f"/proc/{pid}/fd")
    found = {}
    for entry in fd_dir.iterdir():
        try:
            target = os.readlink(entry)
        except FileNotFoundError:  # closed meanwhile
            continue
        if leave_out is None or not target.startswith(f"{leave_out}/"):
            found[entry.name] = target
    return found


def main():
    args, program, simulator = arguments(__doc__, (
        "--screenshot", "save the window, showing a reading, as PNG"), (
        "--history-screenshot", "save the history window, with fifty "
                                "minutes of readings, as PNG"))
    needed = [program, simulator]
    if args.history_screenshot:
        needed.append(args.build_dir / "tests/qt/history_screenshot")
    require_built(*needed)
    in_session("btthermo-e2e-", lambda tmp, procs: check(
        args, program, simulator, tmp, procs))


def check(args, program, simulator, tmp, procs):
    env = private_env(tmp)
    start_x_server(procs, env)
    start_session_bus(procs, env)
    pyatspi = connect_accessibility(env)
    start_window_manager(procs, env)

    # The program, as a user starts it: no arguments.
    btthermo = start_program(procs, env, program)
    window_id = int(window_id_of(env, btthermo))
    window = Window(pyatspi, btthermo.pid)
    try:
        check_window(args, env, tmp, procs, simulator, btthermo, window_id,
                     window)
    except Failure:
        print("accessibility tree:\n" + window.dump(), file=sys.stderr)
        raise


def check_window(args, env, tmp, procs, simulator, btthermo, window_id,
                 window):
    titled(window)

    value, status = window.value, window.status
    if (value(), status()) != ("?", ""):
        raise Failure(f"at start value {value()!r}, status {status()!r}")

    # The window fits its frame to the designed size once it is framed.
    seen_geometry = []
    def framed():
        seen_geometry.append(frame_geometry(window_id, env))
        return seen_geometry[-1] == FRAME
    try:
        wait_for(f"the frame {FRAME}", 5, framed)
    except Failure:
        raise Failure(f"frame {seen_geometry[-1]}, expected {FRAME}")
    geometry = seen_geometry[-1]
    print(f"window {window_id:#x}: frame {geometry}, value '?'", flush=True)

    # Input typed before the window has focus, or before it has run its
    # first tick, can be lost: wait for both.
    wait_focus(env, window_id)
    time.sleep(1.2)

    # The sensor, as COM3: 23 degrees, later 25.
    script = tmp / "readings"
    script.write_text(f"23 {FIRST_READING_HOLD_S}\n25 1\n")
    link = sensor_link(tmp)
    sensor = start_simulator(procs, env, simulator, link, "--script",
                             str(script))

    run(["xdotool", "type", "--delay", "100", "COM3"], env)
    wait_for(f"status {CONNECTED!r}", 10, lambda: status() == CONNECTED)

    seen = ["?"]
    def reading_25():
        shown = value()
        if shown != seen[-1]:
            seen.append(shown)
        return shown == "25"
    wait_for("the reading 25", FIRST_READING_HOLD_S + 10, reading_25)
    if seen != ["?", "23", "25"]:
        raise Failure(f"values shown {seen}, expected ['?', '23', '25']")
    if status() != CONNECTED:
        raise Failure(f"status {status()!r} while readings arrive")
    print(f"status {CONNECTED!r}; values {' -> '.join(seen)}", flush=True)

    if args.screenshot:
        save_screenshot(env, geometry, args.screenshot)
        print(f"screenshot {args.screenshot}", flush=True)

    check_history(env, btthermo, window_id, window)
    check_reconnection(env, tmp, procs, simulator, btthermo, window, sensor,
                       link)

    # Close as a user does; the window manager asks the window to close.
    run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env)
    closed(btthermo)
    print("closed: the program ended with status 0", flush=True)

    check_restart(env, tmp, procs, program_of(btthermo), window)

    if args.history_screenshot:
        take_history_screenshot(args, env, procs)


def program_of(process):
    return process.args[0]


def check_restart(env, tmp, procs, program, window):
    """The port picked is kept in the private config folder; started again,
    the program shows it and connects to it by itself (the returning sensor
    still answers at COM3), without a pick."""
    kept = tmp / "config/btthermo/settings.ini"
    if "\nport=COM3\n" not in kept.read_text(encoding="utf-8"):
        raise Failure(f"{kept} does not keep port=COM3:\n{kept.read_text()}")
    again = start_program(procs, env, program)
    window_id = int(window_id_of(env, again, "the window again"))
    restarted = Window(window.pyatspi, again.pid)
    wait_for("the restarted program in the accessibility tree", 10,
             restarted.find)
    status, value = restarted.status, restarted.value
    wait_for(f"status {CONNECTED!r} without a pick", 10,
             lambda: status() == CONNECTED)
    wait_for("a reading without a pick", 10, lambda: value() != "?")
    print(f"restarted: status {status()!r}, value {value()!r} from the "
          "remembered COM3", flush=True)
    close(env, again, window_id)


def check_history(env, btthermo, window_id, window):
    """The context menu by the keyboard, and the history window it opens."""
    # The first item, "История…".
    open_context_menu(env, btthermo, 1)
    history = wait_for(f"the window {HISTORY_TITLE!r}", 10,
                       lambda: window.top_level_named(HISTORY_TITLE))
    wait_for("the current value 25 °C in the history window", 10,
             lambda: window.find_named(window.pyatspi.ROLE_LABEL, "25 °C",
                                       window.top_level_named(HISTORY_TITLE)))
    history_id = named_window_id(env, btthermo, HISTORY_TITLE,
                                 "the history window's X window")
    print(f"Shift+F10, {HISTORY_ITEM!r}: window {HISTORY_TITLE!r} "
          f"(frame {frame_geometry(int(history_id), env)}), "
          f"showing 25 °C", flush=True)

    wait_focus(env, history_id, "the history window's focus")
    run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env)
    wait_for("the history window to close", 10,
             lambda: window.top_level_named(HISTORY_TITLE) is None)
    wait_focus(env, window_id, "the keyboard focus back on the window")
    if btthermo.poll() is not None:
        raise Failure("closing the history window ended the program")
    print("history window closed; the program goes on", flush=True)


def take_history_screenshot(args, env, procs):
    """The history window with a long run of readings, framed, as PNG."""
    shot = procs.start([str(args.build_dir / "tests/qt/history_screenshot")],
                       dict(env, QT_QPA_PLATFORM="xcb"),
                       stdout=subprocess.PIPE)
    ready = read_line(shot.stdout, 10, "the history window")
    if not ready.startswith("ready "):
        raise Failure(f"history_screenshot said {ready!r}")
    window_id = int(ready.split()[1], 16)
    save_screenshot(env, settled_frame(env, window_id,
                                       "the history window framed"),
                    args.history_screenshot)
    print(f"history screenshot {args.history_screenshot}", flush=True)


def check_reconnection(env, tmp, procs, simulator, btthermo, window, sensor,
                       link):
    """The sensor goes away and comes back at the same path, three times;
    nobody touches the window meanwhile."""
    value, status = window.value, window.status

    def shade():
        return text_shade(screen_pixels(env, window.label_extents(
            VALUE_LABEL_AT)))

    # Black text on the light window, before anything went wrong.
    live_text, background = shade()
    if not (live_text < 80 and background > 160):
        raise Failure(f"live value drawn at shade {live_text} on "
                      f"{background}: expected dark text on a light window")
    descriptors = open_descriptors(btthermo.pid, tmp / "data")

    def dropped(shown):
        """The link is down: the status says why, the value keeps its text
        and is drawn in grey (lighter than black, darker than the window)."""
        wait_for("the drop to show", 5, lambda: status() != CONNECTED)
        if value() != shown:
            raise Failure(f"value {value()!r} while the link is down, "
                          f"expected {shown!r} kept")
        # The label is repainted a moment after the change.
        seen = []
        def greyed():
            seen.append(shade())
            text, background = seen[-1]
            return live_text + 60 < text < background - 20
        try:
            wait_for("the value in grey", 3, greyed)
        except Failure:
            raise Failure(f"value drawn at shade {seen[-1][0]} while the "
                          f"link is down (live text {live_text}, window "
                          f"{seen[-1][1]}): not greyed")
        text = seen[-1][0]
        print(f"dropped: status {status()!r}, value {shown!r} greyed "
              f"(shade {text})", flush=True)

    def resumed(expected, since):
        """Back by itself: the new reading in black, its time (after
        `since`) as the tooltip, and not one descriptor more or less than
        before."""
        wait_for(f"the reading {expected}", PRESENT_S + 3,
                 lambda: value() == expected)
        if status() != CONNECTED:
            raise Failure(f"status {status()!r} with readings back")
        seen = []
        def black():
            seen.append(shade()[0])
            return seen[-1] <= live_text + 30
        try:
            wait_for("the value in black", 3, black)
        except Failure:
            raise Failure(f"value drawn at shade {seen[-1]} once readings "
                          f"are back (live text {live_text}): still greyed")
        hint = window.label_hint(VALUE_LABEL_AT)
        match = HINT.match(hint or "")
        if not match:
            raise Failure(f"tooltip {hint!r}, expected "
                          f"'Последнее показание в HH:MM:SS'")
        shown_at = datetime.time(*map(int, match.groups()))
        now = datetime.datetime.now()
        # The reading came after `since` and before now (whole seconds; a
        # midnight in between is let pass).
        if since.date() == now.date() and not (
                since.time().replace(microsecond=0) <= shown_at <= now.time()):
            raise Failure(f"tooltip {hint!r}: not between {since:%H:%M:%S} "
                          f"and {now:%H:%M:%S}")
        now_open = open_descriptors(btthermo.pid, tmp / "data")
        if len(now_open) != len(descriptors):
            raise Failure(f"{len(now_open)} descriptors open after the "
                          f"return, {len(descriptors)} before the drops: "
                          f"{sorted(now_open.items())} vs "
                          f"{sorted(descriptors.items())}")
        print(f"resumed: value {expected!r}, tooltip {hint!r}, "
              f"{len(now_open)} descriptors", flush=True)

    # The first sensor goes for good: its link goes, then its device.
    sensor.terminate()
    sensor.wait(timeout=5)
    dropped("25")

    # A sensor comes back at the same path, and then goes and comes back
    # twice more by itself.
    period = PRESENT_S + AWAY_S
    since = datetime.datetime.now()
    returning = procs.start(
        [str(simulator), "--link", str(link), "--values",
         ",".join(RETURN_VALUES), "--hold", str(period), "--hangup-after",
         str(PRESENT_S), "--return-after", str(AWAY_S), "--cycles",
         str(len(RETURN_VALUES) - 1), "--interval", "250"], env,
        stdout=subprocess.PIPE)
    for n, expected in enumerate(RETURN_VALUES):
        said = read_line(returning.stdout, period + 5, "the sensor's return")
        if not said.startswith("ready "):
            raise Failure(f"simulator said {said!r}, expected 'ready ...'")
        resumed(expected, since)
        if n + 1 < len(RETURN_VALUES):
            said = read_line(returning.stdout, period + 5, "the hang-up")
            if not said.startswith("gone "):
                raise Failure(f"simulator said {said!r}, expected 'gone ...'")
            since = datetime.datetime.now()
            dropped(expected)


if __name__ == "__main__":
    report(main)
