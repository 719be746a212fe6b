"""The pieces the end-to-end tests of the window share: a private session
(an X server, a D-Bus session with the accessibility bus, a window
manager), the simulated sensor, the settings file, the program started,
read through the accessibility tree and closed, and the screen's pixels.

The tests run as scripts (scripts/test_gui.sh); each puts its own folder
first on sys.path and imports this module from there.
"""

import argparse
import os
import pathlib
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
VALUE_LABEL_AT = (112, 40)    # top-left of the value label in the window
STATUS_LABEL_AT = (88, 168)   # top-left of the status label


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


def start_session_bus(procs, env, config=None, quiet=False):
    """A D-Bus session of the test's own and, on it, the accessibility bus;
    DBUS_SESSION_BUS_ADDRESS in env names it.  config: the bus's own
    configuration file, in place of the standard session bus's; quiet: the
    bus's messages (services it starts) not shown."""
    kind = "--session" if config is None else f"--config-file={config}"
    bus = procs.start(["dbus-daemon", kind, "--nofork", "--print-address"],
                      env, stdout=subprocess.PIPE,
                      stderr=subprocess.DEVNULL if quiet else None)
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


def connect_accessibility(env):
    """pyatspi, connected to the accessibility bus of env's session: it
    connects to the bus named in this process's own environment."""
    os.environ.update(DISPLAY=env["DISPLAY"],
                      DBUS_SESSION_BUS_ADDRESS=env["DBUS_SESSION_BUS_ADDRESS"])
    import pyatspi
    return pyatspi


def write_settings(tmp, text):
    """settings.ini in the private config folder, as an earlier run left
    it; its path."""
    settings = tmp / "config/btthermo/settings.ini"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text(text, encoding="utf-8")
    return settings


def sensor_link(tmp, port="COM3"):
    """Where the program looks for the port's device in the config folder."""
    return tmp / f"config/btthermo/ports/{port}"


def start_simulator(procs, env, simulator, link, *options):
    """The simulated sensor at link (options say what it sends), once it
    has said "ready"."""
    sensor = procs.start([str(simulator), "--link", str(link), *options,
                          "--interval", "250"], env, stdout=subprocess.PIPE)
    ready = read_line(sensor.stdout, 10, "the simulator")
    if not ready.startswith("ready "):
        raise Failure(f"simulator said {ready!r}")
    return sensor


def start_program(procs, env, program, *argv, accessible=True):
    """The program, as a user starts it (with argv, if any), on X; with
    its accessibility on unless accessible is False (then it is not read
    through the accessibility tree)."""
    app_env = dict(env, QT_QPA_PLATFORM="xcb")
    if accessible:
        app_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    return procs.start([str(program), *argv], app_env)


def window_id_of(env, process, what="the window"):
    """The id (as xdotool prints it) of the process's shown window."""
    return wait_for(what, 10, lambda: run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
        env).stdout.split()[:1])[0]


def named_window_id(env, process, name, what):
    """The id of the process's shown window of that title (a pattern)."""
    return wait_for(what, 10, lambda: run(
        ["xdotool", "search", "--all", "--onlyvisible", "--pid",
         str(process.pid), "--name", name], env).stdout.split()[:1])[0]


def wait_focus(env, window_id, what="the keyboard focus"):
    wait_for(what, 10, lambda: run(
        ["xdotool", "getwindowfocus"], env).stdout.strip() == str(window_id))


def shown_windows(env, process):
    """The ids of the process's shown X windows."""
    return set(run(["xdotool", "search", "--onlyvisible", "--pid",
                    str(process.pid), ""], env).stdout.split())


def open_context_menu(env, process, downs):
    """Shift+F10, then the menu's item `downs` down, chosen.  Qt keeps
    popup menus out of the accessibility tree: the menu shows as a new X
    window of the program.  It opens with no item selected, so the first
    Down selects the first item."""
    before = shown_windows(env, process)
    run(["xdotool", "key", "--clearmodifiers", "shift+F10"], env)
    wait_for("the context menu", 10,
             lambda: shown_windows(env, process) - before)
    run(["xdotool", "key"] + ["Down"] * downs + ["Return"], env)


def closed(process, what="its window closed"):
    """The process has ended, with status 0, within 10 s."""
    try:
        code = process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure(f"the program still runs 10 s after {what}")
    if code != 0:
        raise Failure(f"the program ended with status {code}")


def close(env, process, window_id=None):
    """Closed as a user does, its window focused: the window manager asks
    the window to close (Alt+F4); the program ends with status 0."""
    if window_id is None:
        window_id = window_id_of(env, process)
    wait_focus(env, window_id)
    run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env)
    closed(process)


def save_screenshot(env, rect, path):
    """The screen's rectangle (left, top, width, height) as PNG."""
    left, top, width, height = rect
    run(["import", "-window", "root", "-crop",
         f"{width}x{height}+{left}+{top}", "+repage", str(path)], env)


def settled_frame(env, window_id, what):
    """The window's frame once it has held still for a moment (framed and
    painted)."""
    seen = []
    def settled():
        seen.append(frame_geometry(window_id, env))
        return len(seen) > 5 and len(set(seen[-5:])) == 1
    wait_for(what, 10, settled, interval=0.2)
    return seen[-1]


def text_shade(pixels):
    """How dark the text is drawn: the darkest pixel's brightest channel
    (0 for black text), and that of the background (the commonest
    colour)."""
    background = max(set(pixels), key=pixels.count)
    return min(max(p) for p in pixels), max(background)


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

    def value(self):
        """The value label's text."""
        return self.label_at(VALUE_LABEL_AT)

    def status(self):
        """The status label's text."""
        return self.label_at(STATUS_LABEL_AT)


def started(env, pyatspi, process):
    """The program's window, connected by itself to the remembered COM3."""
    window_id_of(env, process)
    window = Window(pyatspi, process.pid)
    wait_for("the program in the accessibility tree", 10, window.find)
    wait_for("the window in the accessibility tree", 10, window.top_level)
    wait_for(f"status {CONNECTED!r} without a pick", 15,
             lambda: window.status() == CONNECTED)
    return window


def titled(window):
    """The program and its window in the accessibility tree, the window
    with its title."""
    wait_for("the program in the accessibility tree", 10, window.find)
    top = wait_for("the window in the accessibility tree", 10,
                   window.top_level)
    if top.name != TITLE:
        raise Failure(f"title {top.name!r}, expected {TITLE!r}")
    return top


def arguments(doc, *options):
    """The command line: --build-dir and the test's own options, each
    (name, help) of a file; the program and the simulator, built."""
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    parser.add_argument("--build-dir", required=True, type=pathlib.Path)
    for name, help_text in options:
        parser.add_argument(name, type=pathlib.Path, help=help_text)
    args = parser.parse_args()
    program = args.build_dir / "main_window/qt/btthermo"
    simulator = args.build_dir / "simulator/btthermo-sim"
    return args, program, simulator


def require_built(*paths):
    for path in paths:
        if not os.access(path, os.X_OK):
            raise Failure(f"not built: {path}")


def in_session(prefix, body, cleanup=None):
    """body(tmp, procs) with a temporary folder and the processes it
    starts; on the way out, however it goes, cleanup(tmp), every process
    ended and the folder removed."""
    # Ending by signal still runs the cleanup below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    tmp = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    procs = Processes()
    try:
        body(tmp, procs)
    finally:
        procs.stop_all()
        if cleanup is not None:
            cleanup(tmp)
        shutil.rmtree(tmp, ignore_errors=True)


def report(main):
    """Runs a test's main: PASS, or FAIL with why and status 1."""
    try:
        main()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
    print("PASS")
