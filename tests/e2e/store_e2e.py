#!/usr/bin/python3
"""End-to-end test of the readings kept on disk, across a kill -9.

The real program in a private X server (Xvfb, openbox) with a private
D-Bus session for the accessibility bus, a settings file in a temporary
configuration folder that remembers the port COM3, and a temporary data
folder (XDG_DATA_HOME).  The simulated sensor, linked as COM3, sends the
values 20, 21, 22 … each for 2 s, so that every value is shown at least
once.  Nobody touches the window:

  - the window connects to COM3 by itself and shows the values as they
    come (read through the accessibility tree);
  - after some values the program is killed with SIGKILL: the day file
    <XDG_DATA_HOME>/btthermo/COM3/YYYY-MM-DD.csv begins with the header
    "time,celsius" and holds a row for every value shown, in order (all but
    at most the last reading: the one that may have been on its way), in
    the export's format, each row's time in the file's local day;
  - started again, the program appends to the same file: what the killed
    run left stays as it was, and the new run's values follow; the sensor
    has gone on to higher values, yet the history window (Shift+F10,
    "История…") shows the killed run's lowest value as "Минимум", and a
    "Максимум" no lower than any value of either run: the readings of the
    earlier run are back in the window after the restart;
  - closed normally (Alt+F4), the program has written every value it
    showed.

Usage: store_e2e.py --build-dir DIR
"""

import datetime
import pathlib
import re
import signal
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from session import (  # noqa: E402  (the end-to-end tests' session)
    HISTORY_TITLE, Failure, arguments, close, connect_accessibility,
    in_session, named_window_id, open_context_menu, private_env, report,
    require_built, run, sensor_link, start_program, start_session_bus,
    start_simulator, start_window_manager, start_x_server, started,
    wait_focus, wait_for, window_id_of, write_settings)

HEADER = "time,celsius"
ROW = re.compile(r"^(\d{4}-\d\d-\d\d)T\d\d:\d\d:\d\d[+-]\d\d:\d\d,(\d+)$")
STAT_VALUE = re.compile(r"^(\d+) °C$")
FIRST_VALUE = 20
HOLD_S = 2             # each value, so that a reading a second shows it
SHOWN_BEFORE_KILL = 4  # values seen in the window before the kill
SHOWN_AFTER_RESTART = 2


def day_files(folder):
    """The day files of a port's folder, oldest first."""
    return sorted(p for p in folder.glob("*.csv")
                  if re.fullmatch(r"\d{4}-\d\d-\d\d\.csv", p.name))


def stored_values(folder):
    """Every row's value from the folder's day files, checking each file's
    header and rows: (values, the files' texts)."""
    values, texts = [], {}
    for path in day_files(folder):
        text = path.read_text(encoding="utf-8")
        texts[path.name] = text
        lines = text.split("\n")
        if lines[0] != HEADER:
            raise Failure(f"{path} begins {lines[0]!r}, not {HEADER!r}")
        if lines[-1] != "":
            raise Failure(f"{path} ends in a torn row {lines[-1]!r}")
        for line in lines[1:-1]:
            match = ROW.match(line)
            if not match:
                raise Failure(f"{path}: a row {line!r} not in the export's "
                              "format")
            if f"{match[1]}.csv" != path.name:
                raise Failure(f"{path}: a row of another day {line!r}")
            values.append(match[2])
    return values, texts


def runs(values):
    """Consecutive equal values as one: the values in the order shown."""
    return [v for i, v in enumerate(values) if i == 0 or values[i - 1] != v]


def find_run(values, part):
    """Where part begins in values, as consecutive items; None if not."""
    for i in range(len(values) - len(part) + 1):
        if values[i:i + len(part)] == part:
            return i
    return None


def watch(window, count, what):
    """The values the window shows, in order, until count have been seen."""
    seen = []
    def enough():
        value = window.value()
        if value and value != "?" and (not seen or seen[-1] != value):
            seen.append(value)
        return len(seen) >= count
    wait_for(f"{count} values {what}", count * HOLD_S + 15, enough,
             interval=0.05)
    return seen


def main():
    _, program, simulator = arguments(__doc__)
    require_built(program, simulator)
    in_session("btthermo-store-e2e-", lambda tmp, procs: check(
        program, simulator, tmp, procs))


def check(program, simulator, tmp, procs):
    env = private_env(tmp)
    data_home = tmp / "data"
    start_x_server(procs, env)
    start_session_bus(procs, env)
    pyatspi = connect_accessibility(env)

    start_window_manager(procs, env)

    write_settings(tmp, "port=COM3\n")
    values = ",".join(str(FIRST_VALUE + i) for i in range(60))
    start_simulator(procs, env, simulator, sensor_link(tmp), "--values",
                    values, "--hold", str(HOLD_S))

    folder = data_home / "btthermo/COM3"

    # The first run, killed.
    first = start_program(procs, env, program)
    window = started(env, pyatspi, first)
    shown = watch(window, SHOWN_BEFORE_KILL, "shown")
    first.send_signal(signal.SIGKILL)
    first.wait(timeout=10)
    print(f"killed with SIGKILL after showing {shown}", flush=True)
    if not day_files(folder):
        raise Failure(f"no day file in {folder}: "
                      f"{sorted(str(p) for p in data_home.rglob('*'))}")
    stored, before = stored_values(folder)
    today = datetime.date.today().isoformat() + ".csv"
    if today not in before:
        raise Failure(f"no day file {today} in {folder}: {sorted(before)}")
    # Every value shown is stored, in order; only the last reading may be
    # missing (the last value, when it was read once), and a reading that
    # came after the last look at the window may be there (the next value).
    kept = runs(stored)
    at = find_run(kept, shown[:-1])
    last = int(shown[-1])
    if at is None or kept[at + len(shown) - 1:] not in (
            [], [str(last)], [str(last), str(last + 1)]):
        raise Failure(f"the window showed {shown}, the day file holds the "
                      f"values {kept} (rows {stored})")
    print(f"after the kill {folder}/{today} holds {len(stored)} rows, "
          f"values {kept}", flush=True)

    # Started again: the same file goes on.
    again = start_program(procs, env, program)
    window = started(env, pyatspi, again)
    shown_again = watch(window, SHOWN_AFTER_RESTART, "shown after the restart")
    killed = [int(v) for v in stored]
    if not all(int(v) > min(killed) for v in shown_again):
        raise Failure(f"the restarted window showed {shown_again}, not all "
                      f"above the killed run's {min(killed)}")
    check_history(env, window, again, min(killed),
                  max(killed + [int(v) for v in shown_again]))
    close(env, again)
    stored_after, after = stored_values(folder)
    for name, text in before.items():
        if not after.get(name, "").startswith(text):
            raise Failure(f"{name} no longer begins with what the killed run "
                          f"left:\n{text}\n---\n{after.get(name)}")
    added = runs(stored_after[len(stored):])
    at = find_run(added, shown_again)
    if at is None or len(added) - (at + len(shown_again)) > 1:
        raise Failure(f"the restarted window showed {shown_again}, the rows "
                      f"it appended hold {added}")
    if sum(text.count(HEADER) for text in after.values()) != len(after):
        raise Failure(f"a header in the middle of a day file: {after}")
    print(f"restarted: {len(stored_after) - len(stored)} rows appended, "
          f"values {added}; closed with every value shown written",
          flush=True)


def stat_value(window, history, caption):
    """The value a stat of the history window shows, as a number: the
    first label in the caption's row to its right that reads "N °C"."""
    pyatspi = window.pyatspi
    label = window.find_named(pyatspi.ROLE_LABEL, caption, history)
    if label is None:
        return None
    at = label.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    middle = at.y + at.height // 2
    beside = []
    for node in window._walk(history):
        if node.getRole() != pyatspi.ROLE_LABEL:
            continue
        ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        match = STAT_VALUE.match(node.name or "")
        if match and ext.x > at.x and ext.y <= middle < ext.y + ext.height:
            beside.append((ext.x, int(match[1])))
    return min(beside)[1] if beside else None


def check_history(env, window, process, lowest, highest):
    """Shift+F10, "История…": the history window's "Минимум" is lowest,
    its "Максимум" at least highest; then the window is closed again."""
    wait_focus(env, window_id_of(env, process))
    open_context_menu(env, process, 1)
    history = wait_for(f"the window {HISTORY_TITLE!r}", 10,
                       lambda: window.top_level_named(HISTORY_TITLE))
    stats = {}
    def covered():
        window.app.clearCache()
        for caption in ("Минимум", "Максимум"):
            stats[caption] = stat_value(window, history, caption)
        return (stats["Минимум"] == lowest and stats["Максимум"] is not None
                and stats["Максимум"] >= highest)
    try:
        wait_for(f"\"Минимум\" {lowest} °C, \"Максимум\" {highest} °C or "
                 "more in the history window", 10, covered)
    except Failure:
        raise Failure(f"the history window shows {stats}, the killed run's "
                      f"values reach down to {lowest} °C:\n{window.dump()}")
    print(f"history window after the restart: \"Минимум\" "
          f"{stats['Минимум']} °C (the killed run's), \"Максимум\" "
          f"{stats['Максимум']} °C", flush=True)
    history_id = named_window_id(env, process, HISTORY_TITLE,
                                 "the history window's X window")
    wait_focus(env, history_id, "the history window's focus")
    run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env)
    wait_for("the history window to close", 10,
             lambda: window.top_level_named(HISTORY_TITLE) is None)


if __name__ == "__main__":
    report(main)
