#!/usr/bin/python3
"""Start-up with a remembered port: the time from the program's start to
the first reading shown, when settings.ini names the port and nobody picks
one.  The median of RUNS runs, each a fresh process, in a private Xvfb (no
window manager) with a private D-Bus session and its accessibility bus; the
simulated sensor sends 23 as COM3 throughout.  The value label is read
through the accessibility tree, polled every POLL_S seconds, so the figure
is late by at most that much (plus one call to the program).  The program
runs with accessibility on, which its start-up pays for too.  Prints
figures; judges nothing.

Usage: bench/remembered_port_bench.py BUILD_DIR
"""

import os
import pathlib
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 5
POLL_S = 0.005
TIMEOUT_S = 15
VALUE = "23"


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


def one_run(pyatspi, program, env):
    """Milliseconds from the start to VALUE shown."""
    start = time.monotonic()
    proc = subprocess.Popen([str(program)], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        app, nodes = None, []
        deadline = start + TIMEOUT_S
        while True:
            if not nodes:
                app, nodes = labels(pyatspi, proc.pid)
            else:
                app.clearCache()
                if any(node.name == VALUE for node in nodes):
                    return (time.monotonic() - start) * 1000
            if time.monotonic() > deadline:
                raise Failure(f"no {VALUE} shown within {TIMEOUT_S} s")
            if proc.poll() is not None:
                raise Failure(f"the program ended with status {proc.returncode}")
            time.sleep(POLL_S)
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

        figures = []
        for run in range(1, RUNS + 1):
            figures.append(one_run(pyatspi, program, env))
            print(f"run {run}: {VALUE} shown after {figures[-1]:.0f} ms",
                  file=sys.stderr, flush=True)
        print("startup_to_first_value_remembered_port_ms_median="
              f"{statistics.median(figures):.0f}")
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
