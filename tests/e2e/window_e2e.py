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

import argparse
import datetime
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TITLE = "Температура (Bluetooth)"
CONNECTED = "Соединение установлено"
HISTORY_TITLE = "История температуры"
HISTORY_ITEM = "История…"
FRAME = (351, 244, 305, 224)  # left, top, width, height
VALUE_LABEL_AT = (112, 40)    # top-left of the value label in the window
STATUS_LABEL_AT = (88, 168)   # top-left of the status label
FIRST_READING_HOLD_S = 8      # how long the sensor sends 23 before 25
# The returning sensor: present PRESENT_S, away AWAY_S, one value each time.
# The program tries again 1 s after a drop, then 2 s later: it is back at
# most 3.5 s after the hang-up, and shows a reading within a second more.
PRESENT_S = 5
AWAY_S = 1.5
RETURN_VALUES = ["31", "32", "33"]
HINT = re.compile(r"^Последнее показание в (\d\d):(\d\d):(\d\d)$")


class Failure(Exception):
    pass


def wait_for(what, timeout, probe, interval=0.1):
    """Polls probe() until it returns something truthy; fails after timeout."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class Processes:
    """Background processes, all in one process group, ended together."""

    def __init__(self):
        self.group = 0
        self.started = []

    def start(self, argv, env, **kwargs):
        proc = subprocess.Popen(argv, env=env, process_group=self.group,
                                stdin=subprocess.DEVNULL, **kwargs)
        if self.group == 0:
            self.group = proc.pid
        self.started.append(proc)
        return proc

    def stop_all(self):
        for proc in reversed(self.started):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=3)
        if self.group:
            try:  # helpers the processes started themselves
                os.killpg(self.group, signal.SIGKILL)
            except ProcessLookupError:
                pass


def read_line(stream, timeout, what):
    """One line from a child's stdout pipe, within timeout seconds."""
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        raise Failure(f"timed out after {timeout} s waiting for {what}")
    line = stream.readline()
    if not line:
        raise Failure(f"{what}: the process ended without output")
    return line.decode().strip()


def run(cmd, env, timeout=10):
    return subprocess.run(cmd, env=env, capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


def private_env(tmp, keep_session_bus=False):
    """The environment of a session of the test's own under tmp: its own
    config, data and runtime folders and home; no display, accessibility bus
    or session bus of the caller's (the session bus is kept where the test
    runs under dbus-run-session)."""
    runtime = tmp / "run"
    runtime.mkdir(mode=0o700)
    env = dict(os.environ)
    names = ["AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
             "SESSION_MANAGER"]
    if not keep_session_bus:
        names += ["DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS",
                  "DBUS_STARTER_BUS_TYPE"]
    for name in names:
        env.pop(name, None)
    env.update(XDG_CONFIG_HOME=str(tmp / "config"),
               XDG_DATA_HOME=str(tmp / "data"),
               XDG_RUNTIME_DIR=str(runtime), HOME=str(tmp),
               LANG="C.UTF-8")
    return env


def start_x_server(procs, env):
    """An X server on a free display, which it reports through a pipe;
    DISPLAY in env names it."""
    read_end, write_end = os.pipe()
    xvfb = procs.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                        "1024x768x24", "-dpi", "96", "-nolisten", "tcp"],
                       env, pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as display_pipe:
        env["DISPLAY"] = ":" + read_line(display_pipe, 20, "Xvfb's display")
    print(f"X server {env['DISPLAY']} (pid {xvfb.pid})", flush=True)


def start_session_bus(procs, env):
    """A D-Bus session of the test's own and, on it, the accessibility bus;
    DBUS_SESSION_BUS_ADDRESS in env names it."""
    bus = procs.start(["dbus-daemon", "--session", "--nofork",
                       "--print-address"], env, stdout=subprocess.PIPE)
    env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, 10, "D-Bus")
    # Asking for its address starts the accessibility bus (D-Bus activation
    # of at-spi-bus-launcher, which ends with the session bus).
    wait_for("the accessibility bus", 10, lambda: run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
         "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env).returncode == 0)


def start_window_manager(procs, env):
    """openbox, once it has taken the screen."""
    procs.start(["openbox"], env, stderr=subprocess.DEVNULL)
    wait_for("the window manager", 10, lambda: "window id" in run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env).stdout)


def frame_geometry(window_id, env):
    """Outer geometry (left, top, width, height) of a top-level window: the
    window manager's frame around it, border included."""
    window = window_id
    while True:
        tree = run(["xwininfo", "-tree", "-id", str(window)], env).stdout
        root = int(tree.split("Root window id: ")[1].split()[0], 16)
        parent = int(tree.split("Parent window id: ")[1].split()[0], 16)
        if parent == root:
            break
        window = parent
    info = {}
    for line in run(["xwininfo", "-id", str(window)], env).stdout.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    border = int(info["Border width"])
    return (int(info["Absolute upper-left X"]) - border,
            int(info["Absolute upper-left Y"]) - border,
            int(info["Width"]) + 2 * border,
            int(info["Height"]) + 2 * border)


def screen_pixels(env, rect):
    """The pixels of a screen rectangle, as (r, g, b) tuples."""
    left, top, width, height = rect
    ppm = subprocess.run(
        ["import", "-window", "root", "-crop", f"{width}x{height}+{left}+{top}",
         "+repage", "-depth", "8", "ppm:-"], env=env, capture_output=True,
        timeout=10, stdin=subprocess.DEVNULL, check=True).stdout
    # P6, width, height, maximum value, then the samples.
    fields = ppm.split(maxsplit=4)
    w, h, data = int(fields[1]), int(fields[2]), fields[4]
    return [tuple(data[i:i + 3]) for i in range(0, 3 * w * h, 3)]


def text_shade(pixels):
    """How dark the label's text is drawn: the darkest pixel's brightest
    channel (0 for black text), and that of the background (the commonest
    colour)."""
    background = max(set(pixels), key=pixels.count)
    return min(max(p) for p in pixels), max(background)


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


class Window:
    """The program's window as the accessibility tree shows it."""

    def __init__(self, pyatspi, pid):
        self.pyatspi = pyatspi
        self.pid = pid
        self.app = None

    def find(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == self.pid:
                self.app = app
                return True
        return False

    def _walk(self, node):
        yield node
        for child in node:
            if child is not None:
                yield from self._walk(child)

    def top_level(self):
        """The window: the application's first child (Qt makes a plain
        QWidget window a "filler")."""
        return self.app[0] if self.app.childCount > 0 else None

    def top_level_named(self, name):
        """The application's top-level window of that title, if shown."""
        self.app.clearCache()
        for node in self.app:
            if node is not None and node.name == name:
                return node
        return None

    def find_named(self, role, name, root=None):
        """A node of that role and name under root (default: everywhere)."""
        self.app.clearCache()
        for node in self._walk(root if root is not None else self.app):
            if node.getRole() == role and node.name == name:
                return node
        return None

    def _position(self, node):
        # Qt reports screen coordinates whatever kind is asked for.
        ext = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return ext.x, ext.y

    def dump(self):
        """The tree as text, to show what the window offered on failure."""
        if self.app is None:
            return "(the program is not in the accessibility tree)"
        self.app.clearCache()
        lines = []
        def visit(node, depth):
            try:
                ext = node.queryComponent().getExtents(
                    self.pyatspi.DESKTOP_COORDS)
                where = f" at {ext.x},{ext.y} {ext.width}x{ext.height}"
            except NotImplementedError:
                where = ""
            lines.append(f"{'  ' * depth}{node.getRoleName()} "
                         f"{node.name!r}{where}")
            for child in node:
                if child is not None:
                    visit(child, depth + 1)
        visit(self.app, 0)
        return "\n".join(lines)

    def label_node(self, left_top):
        """The label whose top-left corner is at left_top, or None."""
        self.app.clearCache()
        window_x, window_y = self._position(self.top_level())
        for node in self._walk(self.app):
            if node.getRole() != self.pyatspi.ROLE_LABEL:
                continue
            x, y = self._position(node)
            if (x - window_x, y - window_y) == left_top:
                return node
        return None

    def label_at(self, left_top):
        """Text of the label whose top-left corner is at left_top."""
        node = self.label_node(left_top)
        return node.name if node is not None else None

    def label_extents(self, left_top):
        """Screen rectangle (left, top, width, height) of that label."""
        ext = self.label_node(left_top).queryComponent().getExtents(
            self.pyatspi.DESKTOP_COORDS)
        return ext.x, ext.y, ext.width, ext.height

    def label_hint(self, left_top):
        """The label's tooltip: Qt gives it as the accessible description."""
        return self.label_node(left_top).description


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", required=True, type=pathlib.Path)
    parser.add_argument("--screenshot", type=pathlib.Path,
                        help="save the window, showing a reading, as PNG")
    parser.add_argument("--history-screenshot", type=pathlib.Path,
                        help="save the history window, with fifty minutes "
                             "of readings, as PNG")
    args = parser.parse_args()
    program = args.build_dir / "main_window/qt/btthermo"
    simulator = args.build_dir / "simulator/btthermo-sim"
    needed = [program, simulator]
    if args.history_screenshot:
        needed.append(args.build_dir / "tests/qt/history_screenshot")
    for path in needed:
        if not os.access(path, os.X_OK):
            raise Failure(f"not built: {path}")

    # Ending by signal still runs the cleanup below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="btthermo-e2e-"))
    procs = Processes()
    try:
        check(args, program, simulator, tmp, procs)
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)


def check(args, program, simulator, tmp, procs):
    env = private_env(tmp)
    start_x_server(procs, env)
    start_session_bus(procs, env)
    os.environ.update(DISPLAY=env["DISPLAY"],
                      DBUS_SESSION_BUS_ADDRESS=env["DBUS_SESSION_BUS_ADDRESS"])
    import pyatspi  # connects to the bus named in the environment
    start_window_manager(procs, env)

    # The program, as a user starts it: no arguments.
    app_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_QPA_PLATFORM="xcb")
    btthermo = procs.start([str(program)], app_env)
    window_id = int(wait_for("the window", 10, lambda: run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(btthermo.pid)],
        env).stdout.split()[:1])[0])
    window = Window(pyatspi, btthermo.pid)
    try:
        check_window(args, env, tmp, procs, simulator, btthermo, window_id,
                     window)
    except Failure:
        print("accessibility tree:\n" + window.dump(), file=sys.stderr)
        raise


def check_window(args, env, tmp, procs, simulator, btthermo, window_id,
                 window):
    wait_for("the program in the accessibility tree", 10, window.find)
    top = wait_for("the window in the accessibility tree", 10,
                   window.top_level)
    if top.name != TITLE:
        raise Failure(f"title {top.name!r}, expected {TITLE!r}")

    value = lambda: window.label_at(VALUE_LABEL_AT)
    status = lambda: window.label_at(STATUS_LABEL_AT)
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
    wait_for("the keyboard focus", 10, lambda: run(
        ["xdotool", "getwindowfocus"], env).stdout.strip() == str(window_id))
    time.sleep(1.2)

    # The sensor, as COM3: 23 degrees, later 25.
    script = tmp / "readings"
    script.write_text(f"23 {FIRST_READING_HOLD_S}\n25 1\n")
    link = tmp / "config/btthermo/ports/COM3"
    sensor = procs.start([str(simulator), "--link", str(link), "--script",
                          str(script), "--interval", "250"], env,
                         stdout=subprocess.PIPE)
    ready = read_line(sensor.stdout, 10, "the simulator")
    if not ready.startswith("ready "):
        raise Failure(f"simulator said {ready!r}")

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
        left, top, width, height = geometry
        run(["import", "-window", "root", "-crop",
             f"{width}x{height}+{left}+{top}", "+repage",
             str(args.screenshot)], env)
        print(f"screenshot {args.screenshot}", flush=True)

    check_history(env, btthermo, window_id, window)
    check_reconnection(env, tmp, procs, simulator, btthermo, window, sensor,
                       link)

    # Close as a user does; the window manager asks the window to close.
    run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env)
    try:
        code = btthermo.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("the program still runs 10 s after its window closed")
    if code != 0:
        raise Failure(f"the program ended with status {code}")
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
    app_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_QPA_PLATFORM="xcb")
    again = procs.start([str(program)], app_env)
    window_id = int(wait_for("the window again", 10, lambda: run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(again.pid)],
        env).stdout.split()[:1])[0])
    restarted = Window(window.pyatspi, again.pid)
    wait_for("the restarted program in the accessibility tree", 10,
             restarted.find)
    status = lambda: restarted.label_at(STATUS_LABEL_AT)
    value = lambda: restarted.label_at(VALUE_LABEL_AT)
    wait_for(f"status {CONNECTED!r} without a pick", 10,
             lambda: status() == CONNECTED)
    wait_for("a reading without a pick", 10, lambda: value() != "?")
    print(f"restarted: status {status()!r}, value {value()!r} from the "
          "remembered COM3", flush=True)
    wait_for("the keyboard focus", 10, lambda: run(
        ["xdotool", "getwindowfocus"], env).stdout.strip() == str(window_id))
    run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env)
    if again.wait(timeout=10) != 0:
        raise Failure("the restarted program did not end cleanly")


def check_history(env, btthermo, window_id, window):
    """The context menu by the keyboard, and the history window it opens."""
    # Qt keeps popup menus out of the accessibility tree: the menu shows as
    # a new X window of the program.  It opens with no item selected, so
    # Down selects the first, "История…".
    def shown_windows():
        return set(run(["xdotool", "search", "--onlyvisible", "--pid",
                        str(btthermo.pid), ""], env).stdout.split())
    before = shown_windows()
    run(["xdotool", "key", "--clearmodifiers", "shift+F10"], env)
    wait_for("the context menu", 10, lambda: shown_windows() - before)
    run(["xdotool", "key", "Down", "Return"], env)
    history = wait_for(f"the window {HISTORY_TITLE!r}", 10,
                       lambda: window.top_level_named(HISTORY_TITLE))
    wait_for("the current value 25 °C in the history window", 10,
             lambda: window.find_named(window.pyatspi.ROLE_LABEL, "25 °C",
                                       window.top_level_named(HISTORY_TITLE)))
    history_id = wait_for("the history window's X window", 10, lambda: run(
        ["xdotool", "search", "--all", "--onlyvisible", "--pid",
         str(btthermo.pid), "--name", HISTORY_TITLE], env).stdout.split()[:1])[0]
    print(f"Shift+F10, {HISTORY_ITEM!r}: window {HISTORY_TITLE!r} "
          f"(frame {frame_geometry(int(history_id), env)}), "
          f"showing 25 °C", flush=True)

    wait_for("the history window's focus", 10, lambda: run(
        ["xdotool", "getwindowfocus"], env).stdout.strip() == history_id)
    run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env)
    wait_for("the history window to close", 10,
             lambda: window.top_level_named(HISTORY_TITLE) is None)
    wait_for("the keyboard focus back on the window", 10, lambda: run(
        ["xdotool", "getwindowfocus"], env).stdout.strip() == str(window_id))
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
    # Framed and painted: the frame stays put for a moment.
    seen = []
    def settled():
        seen.append(frame_geometry(window_id, env))
        return len(seen) > 5 and len(set(seen[-5:])) == 1
    wait_for("the history window framed", 10, settled, interval=0.2)
    left, top, width, height = seen[-1]
    run(["import", "-window", "root", "-crop",
         f"{width}x{height}+{left}+{top}", "+repage",
         str(args.history_screenshot)], env)
    print(f"history screenshot {args.history_screenshot}", flush=True)


def check_reconnection(env, tmp, procs, simulator, btthermo, window, sensor,
                       link):
    """The sensor goes away and comes back at the same path, three times;
    nobody touches the window meanwhile."""
    value = lambda: window.label_at(VALUE_LABEL_AT)
    status = lambda: window.label_at(STATUS_LABEL_AT)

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
    try:
        main()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
    print("PASS")
