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

import contextlib
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]
                       / "tests/e2e"))
from session import (  # noqa: E402  (the end-to-end tests' session)
    Failure, connect_accessibility, in_session, private_env, require_built,
    sensor_link, start_session_bus, start_simulator, start_x_server,
    write_settings)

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
    require_built(program, simulator)
    # Everything started ends with the benchmark, with what it started
    # itself (the accessibility bus).
    in_session("btthermo-bench-", lambda tmp, procs: measure(
        build, program, simulator, tmp, procs))
    return 0


def measure(build, program, simulator, tmp, procs):
    env = private_env(tmp)
    with contextlib.redirect_stdout(sys.stderr):  # stdout: the figures
        start_x_server(procs, env)
    start_session_bus(procs, env, quiet=True)
    pyatspi = connect_accessibility(env)
    env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")

    data = tmp / "data"
    year = tmp / "year"
    generated = subprocess.run(
        [str(build / "bench/store_bench"), "--generate",
         str(year / "btthermo/COM3")], env=env, capture_output=True,
        text=True, stdin=subprocess.DEVNULL, timeout=600)
    if generated.returncode != 0:
        raise Failure(f"store_bench --generate: {generated.stderr}")
    print(generated.stdout.strip(), file=sys.stderr, flush=True)

    write_settings(tmp, "port=COM3\n")
    start_simulator(procs, env, simulator, sensor_link(tmp), "--values",
                    VALUE)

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


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"remembered_port_bench: {failure}", file=sys.stderr)
        sys.exit(1)
