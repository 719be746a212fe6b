#!/usr/bin/python3
"""Start-up with a remembered port, with an empty store of readings and
with a year's store: settings.ini names the port and nobody picks one.
For each start, the time from the program's start

  - to its window mapped (xdotool, polled),
  - to the first reading shown,
  - to the history window (Shift+F10, "История…", opened as soon as the
    first reading is shown) showing the last hour: with a year's store, a
    "Минимум" below the sensor's value, which only the stored readings
    hold; with an empty store, the sensor's value,

and the program's resident memory (VmRSS) once it has settled (no change
of RSS_STEP_KB over RSS_QUIET_S), against a target of RSS_TARGET_MB.  The
year's store (31 days of readings at one a second, 12 months of minute
summaries) is made by bench/store_bench --generate.  The median of RUNS
runs of each, each a fresh process, in a private Xvfb (no window manager)
with a private D-Bus session and its accessibility bus; the simulated
sensor sends VALUE as COM3 throughout.  Labels are read through the
accessibility tree, polled every POLL_S seconds, so a figure is late by at
most that much (plus one call to the program).  The program runs with
accessibility on, which its start-up pays for too.  Prints figures; judges
nothing.

Usage: bench/remembered_port_bench.py BUILD_DIR
"""

import os
import pathlib
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
POLL_S = 0.005
TIMEOUT_S = 15
# Above every value of the generated store (20 to 42 °C).
VALUE = "60"
HISTORY_TITLE = "История температуры"
MINIMUM = "Минимум"
STAT_VALUE = re.compile(r"^(\d+) °C$")
RSS_TARGET_MB = 40
RSS_STEP_KB = 256
RSS_QUIET_S = 3
RSS_TIMEOUT_S = 30


class Failure(Exception):
    pass


def read_line(stream, timeout, what):
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        raise Failure(f"timed out after {timeout} s waiting for {what}")
    line = stream.readline()
    if not line:
        raise Failure(f"{what}: the process ended without output")
    return line.decode().strip()


def wait_for(what, timeout, probe, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def labels(pyatspi, pid):
    """The program's label nodes, once it is in the accessibility tree and
    its window has them; else an empty list."""
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            found = []
            def walk(node):
                if node.getRole() == pyatspi.ROLE_LABEL:
                    found.append(node)
                for child in node:
                    if child is not None:
                        walk(child)
            app.clearCache()
            walk(app)
            return app, found
    return None, []


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL,
                          timeout=10).stdout.split()


def rss_kb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def settled_rss_kb(pid):
    """VmRSS once it has held within RSS_STEP_KB for RSS_QUIET_S (or after
    RSS_TIMEOUT_S, whatever it is then)."""
    deadline = time.monotonic() + RSS_TIMEOUT_S
    last, since = rss_kb(pid), time.monotonic()
    while (time.monotonic() - since < RSS_QUIET_S
           and time.monotonic() < deadline):
        time.sleep(0.1)
        now = rss_kb(pid)
        if abs(now - last) > RSS_STEP_KB:
            last, since = now, time.monotonic()
    return rss_kb(pid)


def history_minimum(pyatspi, app):
    """The number the history window shows beside "Минимум", if it is open."""
    app.clearCache()
    for window in app:
        if window is None or window.name != HISTORY_TITLE:
            continue
        found = []
        def walk(node):
            if node.getRole() == pyatspi.ROLE_LABEL:
                ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                found.append((ext.y, ext.x, node.name or ""))
            for child in node:
                if child is not None:
                    walk(child)
        walk(window)
        caption = [(y, x) for y, x, name in found if name == MINIMUM]
        if not caption:
            return None
        row = sorted((x, name) for y, x, name in found
                     if y == caption[0][0] and x > caption[0][1]
                     and STAT_VALUE.match(name))
        return int(STAT_VALUE.match(row[0][1])[1]) if row else None
    return None


def one_run(pyatspi, program, env, stored):
    """Milliseconds from the start to the window mapped, to VALUE shown
    and to the last hour in the history window (None: not within
    TIMEOUT_S), and the settled VmRSS in kB."""
    start = time.monotonic()
    proc = subprocess.Popen([str(program)], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    since = lambda: (time.monotonic() - start) * 1000
    try:
        deadline = start + TIMEOUT_S
        def alive():
            if time.monotonic() > deadline:
                raise Failure(f"nothing within {TIMEOUT_S} s")
            if proc.poll() is not None:
                raise Failure("the program ended with status "
                              f"{proc.returncode}")
            return True
        while alive() and not xdotool(env, "search", "--onlyvisible", "--pid",
                                      str(proc.pid)):
            time.sleep(POLL_S)
        mapped = since()
        app, nodes = None, []
        while alive():
            if not nodes:
                app, nodes = labels(pyatspi, proc.pid)
            else:
                app.clearCache()
                if any(node.name == VALUE for node in nodes):
                    break
            time.sleep(POLL_S)
        shown = since()

        # The history window, by the keyboard: its menu opens with no item
        # selected, Down selects the first, "История…".
        window_id = xdotool(env, "search", "--onlyvisible", "--pid",
                            str(proc.pid))[0]
        xdotool(env, "windowfocus", "--sync", window_id)
        xdotool(env, "key", "--clearmodifiers", "shift+F10")
        time.sleep(0.2)
        xdotool(env, "key", "Down", "Return")
        lowest = int(VALUE) - 1 if stored else int(VALUE)
        history = None
        deadline = time.monotonic() + TIMEOUT_S
        while time.monotonic() < deadline and proc.poll() is None:
            minimum = history_minimum(pyatspi, app)
            if minimum is not None and minimum <= lowest:
                history = since()
                break
            time.sleep(POLL_S)
        return mapped, shown, history, settled_rss_kb(proc.pid)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build = pathlib.Path(sys.argv[1]).resolve()
    program = build / "main_window/qt/btthermo"
    simulator = build / "simulator/btthermo-sim"
    for path in (program, simulator):
        if not os.access(path, os.X_OK):
            raise Failure(f"not built: {path}")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="btthermo-bench-"))
    started = []
    # All in one process group, with what they start themselves (the
    # accessibility bus), so that they all end with the benchmark.
    def start(argv, env, **kwargs):
        group = started[0].pid if started else 0
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                process_group=group, **kwargs)
        started.append(proc)
        return proc
    try:
        runtime = tmp / "run"
        runtime.mkdir(mode=0o700)
        env = dict(os.environ)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                     "WAYLAND_DISPLAY", "SESSION_MANAGER"):
            env.pop(name, None)
        env.update(XDG_CONFIG_HOME=str(tmp / "config"),
                   XDG_DATA_HOME=str(tmp / "data"),
                   XDG_RUNTIME_DIR=str(runtime), HOME=str(tmp),
                   LANG="C.UTF-8", QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")

        read_end, write_end = os.pipe()
        start(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
               "1024x768x24", "-dpi", "96", "-nolisten", "tcp"], env,
              pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as display_pipe:
            env["DISPLAY"] = ":" + read_line(display_pipe, 20, "Xvfb")
        bus = start(["dbus-daemon", "--session", "--nofork",
                     "--print-address"], env, stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL)
        env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, 10, "D-Bus")
        wait_for("the accessibility bus", 10, lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=env,
            capture_output=True, stdin=subprocess.DEVNULL).returncode == 0)
        os.environ.update(DISPLAY=env["DISPLAY"],
                          DBUS_SESSION_BUS_ADDRESS=env["DBUS_SESSION_BUS_ADDRESS"])
        import pyatspi  # connects to the bus named in the environment

        data = tmp / "data"
        year = tmp / "year"
        generated = subprocess.run(
            [str(build / "bench/store_bench"), "--generate",
             str(year / "btthermo/COM3")], env=env, capture_output=True,
            text=True, stdin=subprocess.DEVNULL, timeout=600)
        if generated.returncode != 0:
            raise Failure(f"store_bench --generate: {generated.stderr}")
        print(generated.stdout.strip(), file=sys.stderr, flush=True)

        settings = tmp / "config/btthermo/settings.ini"
        settings.parent.mkdir(parents=True)
        settings.write_text("port=COM3\n", encoding="utf-8")
        sensor = start([str(simulator), "--link",
                        str(tmp / "config/btthermo/ports/COM3"), "--values",
                        VALUE, "--interval", "250"], env,
                       stdout=subprocess.PIPE)
        ready = read_line(sensor.stdout, 10, "the simulator")
        if not ready.startswith("ready "):
            raise Failure(f"simulator said {ready!r}")

        for store in ("empty", "year"):
            figures = []
            for run in range(1, RUNS + 1):
                # Each start on the store as the scenario has it: what the
                # run before added is dropped.
                shutil.rmtree(data, ignore_errors=True)
                if store == "year":
                    shutil.copytree(year, data)
                else:
                    data.mkdir()
                figures.append(one_run(pyatspi, program, env, store == "year"))
                mapped, shown, history, rss = figures[-1]
                history_text = (f"not within {TIMEOUT_S} s" if history is None
                                else f"after {history:.0f} ms")
                print(f"{store} store, run {run}: mapped after {mapped:.0f} "
                      f"ms, {VALUE} shown after {shown:.0f} ms, the last "
                      f"hour in the history window {history_text}, "
                      f"RSS {rss / 1024:.1f} MB", file=sys.stderr, flush=True)
            median = lambda i: statistics.median(f[i] for f in figures)
            name = f"startup_{store}_store"
            print(f"{name}_to_mapped_ms_median={median(0):.0f}")
            print(f"{name}_to_first_value_remembered_port_ms_median="
                  f"{median(1):.0f}")
            histories = [f[2] for f in figures if f[2] is not None]
            print(f"{name}_to_last_hour_in_history_window_ms_median="
                  + (f"{statistics.median(histories):.0f}" if histories else
                     f"none (not shown within {TIMEOUT_S} s)")
                  + f" ({len(histories)} of {RUNS} runs)")
            print(f"rss_settled_{store}_store_mb_median="
                  f"{median(3) / 1024:.1f} (target under {RSS_TARGET_MB} MB)")
    finally:
        for proc in reversed(started):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if started:
            try:
                os.killpg(started[0].pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"remembered_port_bench: {failure}", file=sys.stderr)
        sys.exit(1)
