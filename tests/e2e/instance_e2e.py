#!/usr/bin/python3
"""End-to-end test of the one running copy: later starts hand over to it.

The real program in a private X server (Xvfb, openbox) with a private
D-Bus session for the accessibility bus, its own runtime folder
(XDG_RUNTIME_DIR) and a settings file that remembers COM3, where the
simulated sensor sends 23.  Checked from outside (xdotool, xprop, the
accessibility tree):

  - the first copy connects to COM3; minimised, then started again with
    no argument: the second start ends with status 0 within a few seconds,
    makes no window of its own and opens no store (given a data folder of
    its own, it leaves an old day file there), and the first copy's window
    is shown again (no longer iconic) and is the active window;
  - minimised again, then started with --minimized (what the autostart
    entry does): that start ends with status 0 too, opens no store either,
    and the window stays minimised;
  - the first copy killed with SIGKILL leaves its socket behind in
    $XDG_RUNTIME_DIR/btthermo; the next start runs normally all the same
    (its window, connected to COM3), answers a later start in turn, and
    closed normally (Alt+F4) takes its socket away.

Usage: instance_e2e.py --build-dir DIR
"""

import pathlib
import re
import signal
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from session import (  # noqa: E402  (the end-to-end tests' session)
    TITLE, Failure, arguments, close, connect_accessibility, in_session,
    private_env, report, require_built, run, sensor_link, start_program,
    start_session_bus, start_simulator, start_window_manager,
    start_x_server, started, wait_for, window_id_of, write_settings)

HANDOVER_S = 10  # how long a start that hands over may take to end
OLD_DAY = "time,celsius\n2020-01-01T12:00:00+00:00,20\n"


def title_windows(env):
    """The ids of every top-level window titled as the program's, shown or
    not."""
    return set(run(["xdotool", "search", "--all", "--name",
                    "^" + re.escape(TITLE) + "$"], env).stdout.split())


def iconic(env, window_id):
    return "Iconic" in run(["xprop", "-id", str(window_id), "WM_STATE"],
                           env).stdout


def minimise(env, window_id):
    run(["xdotool", "windowminimize", str(window_id)], env)
    wait_for("the window minimised", 10, lambda: iconic(env, window_id))


def handed_over(procs, env, program, *argv):
    """A later start, with argv: it ends with status 0, quickly, no window
    has come of it, and it opened no store: given a data folder of its own
    holding a day file long past keeping, which a store opened at start
    removes, it leaves that file alone."""
    windows = title_windows(env)
    data_home = pathlib.Path(env["HOME"]) / "later-data"
    old_day = data_home / "btthermo/COM3/2020-01-01.csv"
    old_day.parent.mkdir(parents=True, exist_ok=True)
    old_day.write_text(OLD_DAY, encoding="utf-8")
    later = start_program(procs, dict(env, XDG_DATA_HOME=str(data_home)),
                          program, *argv, accessible=False)
    try:
        code = later.wait(timeout=HANDOVER_S)
    except subprocess.TimeoutExpired:
        raise Failure(f"a later start {list(argv)} still runs after "
                      f"{HANDOVER_S} s")
    if code != 0:
        raise Failure(f"a later start {list(argv)} ended with status {code}")
    if not old_day.exists():
        raise Failure(f"a later start {list(argv)} opened a store: "
                      f"{old_day} was removed")
    if title_windows(env) != windows:
        raise Failure(f"a later start {list(argv)} changed the windows: "
                      f"{windows} -> {title_windows(env)}")
    print(f"later start {list(argv)}: ended with status 0", flush=True)


def brought_out(env, window_id):
    """The window shown again, not iconic, and the active window."""
    wait_for("the window shown again", 10, lambda: not iconic(env, window_id))
    wait_for("the window active", 10, lambda: run(
        ["xdotool", "getactivewindow"], env).stdout.strip() == str(window_id))
    print(f"window {window_id}: shown and active", flush=True)


def main():
    _, program, simulator = arguments(__doc__)
    require_built(program, simulator)
    in_session("btthermo-instance-e2e-", lambda tmp, procs: check(
        program, simulator, tmp, procs))


def check(program, simulator, tmp, procs):
    env = private_env(tmp)
    start_x_server(procs, env)
    start_session_bus(procs, env)
    pyatspi = connect_accessibility(env)
    start_window_manager(procs, env)
    write_settings(tmp, "port=COM3\n")
    start_simulator(procs, env, simulator, sensor_link(tmp), "--values", "23")
    display = env["DISPLAY"].lstrip(":").split(".")[0]
    socket = tmp / "run/btthermo" / f"instance-_{display}"

    first = start_program(procs, env, program)
    started(env, pyatspi, first)
    window_id = window_id_of(env, first)
    if not socket.is_socket():
        raise Failure(f"no socket at {socket}: "
                      f"{sorted(str(p) for p in (tmp / 'run').rglob('*'))}")
    if socket.parent.stat().st_mode & 0o077:
        raise Failure(f"{socket.parent} is open to others: "
                      f"{oct(socket.parent.stat().st_mode)}")

    minimise(env, window_id)
    handed_over(procs, env, program)
    brought_out(env, window_id)

    minimise(env, window_id)
    handed_over(procs, env, program, "--minimized")
    if not iconic(env, window_id):
        raise Failure("a later start with --minimized brought the window out")
    print("--minimized: the window stays minimised", flush=True)
    if first.poll() is not None:
        raise Failure(f"the first copy ended (status {first.returncode})")

    first.send_signal(signal.SIGKILL)
    first.wait(timeout=10)
    if not socket.is_socket():
        raise Failure(f"the killed copy left no socket at {socket}")
    print("killed with SIGKILL: its socket is left behind", flush=True)

    again = start_program(procs, env, program)
    started(env, pyatspi, again)
    again_id = window_id_of(env, again)
    print(f"started again after the kill: window {again_id}, connected",
          flush=True)
    minimise(env, again_id)
    handed_over(procs, env, program)
    brought_out(env, again_id)
    close(env, again, again_id)
    if socket.exists():
        raise Failure(f"closed normally, the program left {socket}")
    print("closed: status 0, the socket removed", flush=True)


if __name__ == "__main__":
    report(main)
