#!/usr/bin/python3
"""End-to-end test of the tray icon, in a real X server with a real tray.

Starts a private X server (Xvfb), a window manager (openbox), an XEmbed
tray (trayer) and the simulated sensor linked as COM3 in a temporary
configuration folder whose settings.ini remembers COM3 and turns the tray
icon and "Сворачивать в значок" on.  The D-Bus session is private too (the
caller runs this under dbus-run-session).  Then runs the real program with
--minimized and checks from outside (xwininfo, xdotool, the screen's
pixels):

  - the program starts into the tray: its icon is embedded in trayer and
    its window is not shown;
  - the icon shows the reading: grey "--" digits at first, then the
    reading 23 from the remembered COM3 in black, on the light square;
  - a click on the icon shows the window, a second one hides it again;
  - shown again, the window minimised by the window manager goes to the
    tray (hidden, not iconified);
  - a double click on the icon acts once, as one click: it shows the
    hidden window, and hides the shown one;
  - whenever the tray ends (trayer killed), the window hidden in it comes
    back minimised: iconic and in the window manager's list of windows
    (the task bar's), whether minimising hid it, a click on the icon, or
    the start into the tray never showed it; a new tray gets the icon
    again;
  - hidden in the tray, a later start of the program ends with status 0
    and brings the window out of the tray, shown and active; hidden again,
    a later start with --minimized ends with status 0 and leaves it there;
  - the icon's menu (right click), its last item "Выход", ends the
    program with status 0; restarted --minimized into the tray, the
    program's window, back minimised when the tray ends, is brought up
    as a task bar does (_NET_ACTIVE_WINDOW) and closed with Alt+F4.

Every wait is bounded and every process started here is ended on exit.
Ends with status 77 (skipped) when trayer, Xvfb, openbox or the X tools
are missing.

Usage: tray_e2e.py --build-dir DIR
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from session import (  # noqa: E402  (the end-to-end tests' session)
    TITLE, Failure, arguments, close, closed, in_session, private_env, report,
    require_built, run, screen_pixels, sensor_link, shown_windows,
    start_program, start_simulator, start_window_manager, start_x_server,
    text_shade, wait_for, write_settings)

SKIPPED = 77
TOOLS = ["Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "xprop",
         "import"]
# A line of `xwininfo -root -tree`: id, name, class, size and position.
TREE_LINE = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)): '
                       r'\(([^)]*)\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+'
                       r'\+(-?\d+)\+(-?\d+)')


def tray_icons(env):
    """The program's windows embedded in trayer's panel, as screen
    rectangles (left, top, width, height)."""
    tree = run(["xwininfo", "-root", "-tree"], env).stdout.splitlines()
    icons = []
    panel_depth = None
    for line in tree:
        m = TREE_LINE.match(line)
        if not m:
            continue
        depth, wm_class = len(m.group(1)), m.group(4)
        if panel_depth is not None and depth <= panel_depth:
            panel_depth = None
        if wm_class == '"panel" "trayer"':
            panel_depth = depth
        elif panel_depth is not None and wm_class == '"btthermo" "btthermo"':
            w, h, x, y = (int(m.group(i)) for i in (5, 6, 7, 8))
            icons.append((x, y, w, h))
    return icons


def shown_window(env, pid):
    """The id of the program's main window while it is shown, else None."""
    ids = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
               "--name", "^" + re.escape(TITLE) + "$"], env).stdout.split()
    return ids[0] if ids else None


def digit_shade(env, icon):
    """How dark the icon's darkest pixel is (its brightest channel) and how
    light its commonest one, the square's face."""
    x, y, w, h = icon
    side = min(w, h) - 6  # inside the square's border
    return text_shade(screen_pixels(env, (x + (w - side) // 2,
                                          y + (h - side) // 2, side, side)))


def click(env, icon, button, repeat=1):
    # Apart by more than the double-click interval: a second click soon
    # after the first is a double click, which acts as one click.
    time.sleep(0.8)
    x, y, w, h = icon
    run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2),
         "click", "--repeat", str(repeat), "--delay", "60", str(button)], env)


def start_tray(procs, env):
    """trayer, once it owns the tray, and where the program's icon sits in
    it once trayer's panel has held still."""
    trayer = procs.start(["trayer", "--edge", "top", "--align", "right",
                          "--widthtype", "pixel", "--width", "120",
                          "--heighttype", "pixel", "--height", "32",
                          "--SetDockType", "true"], env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("the tray (trayer)", 10, lambda: run(
        ["xdotool", "search", "--classname", "panel"], env).stdout.strip())
    return trayer


def icon_in_tray(env):
    wait_for("the icon in the tray", 10, lambda: tray_icons(env))
    # trayer lays its panel out again as icons arrive and the window
    # manager places it: the icon's place counts once it has held still.
    def settled():
        first = tray_icons(env)
        time.sleep(0.5)
        second = tray_icons(env)
        if first and first == second and min(first[0][:2]) >= 0:
            return first[0]
        return None
    return wait_for("the icon to hold still in the tray", 10, settled)


def end_tray(env, trayer):
    trayer.terminate()
    trayer.wait(timeout=5)
    wait_for("the tray gone", 10, lambda: not run(
        ["xdotool", "search", "--classname", "panel"], env).stdout.strip())


def minimised_window(env, pid):
    """The id of the program's main window while the window manager holds
    it minimised: iconic (WM_STATE), and among the windows it manages
    (_NET_CLIENT_LIST, what a task bar lists); else None."""
    ids = run(["xdotool", "search", "--all", "--pid", str(pid),
               "--name", "^" + re.escape(TITLE) + "$"], env).stdout.split()
    managed = {int(w, 16) for w in re.findall(r"0x[0-9a-f]+", run(
        ["xprop", "-root", "_NET_CLIENT_LIST"], env).stdout)}
    for window_id in ids:
        if int(window_id) not in managed:
            continue
        state = run(["xprop", "-id", window_id, "WM_STATE"], env).stdout
        if re.search(r"window state: Iconic", state):
            return window_id
    return None


def back_minimised(env, btthermo, way):
    """The window hidden in the tray `way`; the tray ends: the window must
    come back minimised, and the program go on."""
    try:
        window_id = wait_for("the window back minimised", 10,
                             lambda: minimised_window(env, btthermo.pid))
    except Failure:
        ids = run(["xdotool", "search", "--all", "--pid", str(btthermo.pid),
                   "--name", "^" + re.escape(TITLE) + "$"], env).stdout.split()
        states = "; ".join(
            w + ": " + run(["xprop", "-id", w, "WM_STATE", "_NET_WM_STATE"],
                           env).stdout for w in ids)
        raise Failure(f"hidden {way}, the tray ended: no minimised window "
                      f"({states or 'no window'})")
    if shown_window(env, btthermo.pid):
        raise Failure(f"hidden {way}, the tray ended: the window is shown "
                      "rather than minimised")
    if btthermo.poll() is not None:
        raise Failure("the program ended with the tray")
    print(f"hidden {way}, the tray ended: window {window_id} back, "
          "minimised", flush=True)
    return window_id


def later_start(procs, env, program, *argv):
    """Another start of the program, with argv: it ends with status 0
    within 10 s."""
    later = start_program(procs, env, program, *argv, accessible=False)
    try:
        code = later.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure(f"a later start {list(argv)} still runs after 10 s")
    if code != 0:
        raise Failure(f"a later start {list(argv)} ended with status {code}")


def main():
    _, program, simulator = arguments(__doc__)
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print(f"SKIP: the tray test needs {' '.join(missing)} "
              "(apt-get install xvfb openbox trayer xdotool x11-utils "
              "imagemagick)")
        sys.exit(SKIPPED)
    require_built(program, simulator)
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Failure("run under dbus-run-session: no private session bus")

    in_session("btthermo-tray-", lambda tmp, procs: check(
        program, simulator, tmp, procs))


def check(program, simulator, tmp, procs):
    # The session bus is dbus-run-session's, made for this test alone.
    env = private_env(tmp, keep_session_bus=True)
    write_settings(tmp, "port=COM3\ntray_icon=1\nminimize_to_tray=1\n")
    link = sensor_link(tmp)
    link.parent.mkdir()

    start_x_server(procs, env)
    start_window_manager(procs, env)
    trayer = start_tray(procs, env)

    # The sensor, sending 23, as the remembered COM3; it starts after the
    # program so that the icon's "--" can be seen first.
    btthermo = start_program(procs, env, program, "--minimized",
                             accessible=False)
    icon = icon_in_tray(env)
    print(f"icon embedded in trayer at {icon}", flush=True)
    shown = shown_window(env, btthermo.pid)
    if shown:
        raise Failure("started --minimized with a tray: the window is shown "
                      + run(["xwininfo", "-root", "-tree"], env).stdout)

    # Before any reading: "--" in grey on the light square.
    seen = []
    def grey_digits():
        seen.append(digit_shade(env, icon))
        dark, face = seen[-1]
        return face > 220 and 60 < dark < face - 40
    try:
        wait_for("grey digits on the icon", 5, grey_digits)
    except Failure:
        raise Failure(f"icon before any reading: darkest {seen[-1][0]}, "
                      f"face {seen[-1][1]}; expected grey on white")
    start_simulator(procs, env, simulator, link, "--values", "23")
    # The program tries COM3 again by itself; the first reading turns the
    # digits black.
    try:
        wait_for("black digits on the icon (a reading)", 20,
                 lambda: digit_shade(env, icon)[0] < 40)
    except Failure:
        raise Failure(f"icon once the sensor sends: {digit_shade(env, icon)}")
    print(f"icon: digits black once the reading came "
          f"(before: grey {seen[-1][0]})", flush=True)

    click(env, icon, 1)
    window_id = wait_for("the window shown by a click", 10,
                         lambda: shown_window(env, btthermo.pid))
    print(f"click: window {window_id} shown", flush=True)
    click(env, icon, 1)
    wait_for("the window hidden by a second click", 10,
             lambda: shown_window(env, btthermo.pid) is None)
    print("second click: window hidden", flush=True)

    click(env, icon, 1)
    window_id = wait_for("the window shown again", 10,
                         lambda: shown_window(env, btthermo.pid))
    time.sleep(0.5)  # let the window manager finish mapping it
    run(["xdotool", "windowminimize", window_id], env)
    wait_for("the minimised window hidden in the tray", 10,
             lambda: shown_window(env, btthermo.pid) is None)
    state = run(["xprop", "-id", window_id, "WM_STATE"], env).stdout
    if "Iconic" in state:
        raise Failure(f"minimised to the task bar, not the tray: {state}")
    print("minimised: window hidden in the tray", flush=True)
    if btthermo.poll() is not None:
        raise Failure("the program ended while its window was in the tray")

    # A double click: the pair acts once.
    click(env, icon, 1, repeat=2)
    wait_for("the hidden window shown by a double click", 10,
             lambda: shown_window(env, btthermo.pid))
    time.sleep(0.5)  # nothing more comes of the pair
    if not shown_window(env, btthermo.pid):
        raise Failure("a double click on the icon showed the window and "
                      "hid it again")
    click(env, icon, 1, repeat=2)
    wait_for("the shown window hidden by a double click", 10,
             lambda: shown_window(env, btthermo.pid) is None)
    time.sleep(0.5)
    if shown_window(env, btthermo.pid):
        raise Failure("a double click on the icon hid the window and "
                      "showed it again")
    print("double click: window shown, then hidden, once each", flush=True)

    # Minimised to the tray, then the tray ends.
    click(env, icon, 1)
    window_id = wait_for("the window shown again", 10,
                         lambda: shown_window(env, btthermo.pid))
    time.sleep(0.5)
    run(["xdotool", "windowminimize", window_id], env)
    wait_for("the minimised window hidden in the tray", 10,
             lambda: shown_window(env, btthermo.pid) is None)
    end_tray(env, trayer)
    back_minimised(env, btthermo, "by minimising")

    # A new tray: the icon again; the window, minimised, is shown by a
    # click and hidden by the next; then the tray ends.
    trayer = start_tray(procs, env)
    icon = icon_in_tray(env)
    click(env, icon, 1)
    wait_for("the minimised window shown by a click", 10,
             lambda: shown_window(env, btthermo.pid))
    click(env, icon, 1)
    wait_for("the window hidden by a click", 10,
             lambda: shown_window(env, btthermo.pid) is None)
    end_tray(env, trayer)
    back_minimised(env, btthermo, "by a click on the icon")
    trayer = start_tray(procs, env)
    icon = icon_in_tray(env)
    # Started again, from the menu say: the running copy comes out.
    later_start(procs, env, program)
    window_id = wait_for("the window out of the tray after a later start",
                         10, lambda: shown_window(env, btthermo.pid))
    wait_for("the window active", 10, lambda: run(
        ["xdotool", "getactivewindow"], env).stdout.strip() == window_id)
    print("later start: the window came out of the tray, active", flush=True)
    time.sleep(0.5)
    run(["xdotool", "windowminimize", window_id], env)
    wait_for("the window hidden in the tray again", 10,
             lambda: shown_window(env, btthermo.pid) is None)
    # With the session (the autostart entry): the window stays in the tray.
    later_start(procs, env, program, "--minimized")
    time.sleep(1)
    if shown_window(env, btthermo.pid):
        raise Failure("a later start with --minimized showed the window")
    print("later start --minimized: the window stays in the tray", flush=True)

    # The menu: its last item is "Выход"; Up from no selection reaches it.
    before = shown_windows(env, btthermo)
    click(env, icon, 3)
    wait_for("the icon's menu", 10,
             lambda: shown_windows(env, btthermo) - before)
    time.sleep(0.3)
    run(["xdotool", "key", "Up", "Return"], env)
    closed(btthermo, "\"Выход\"")
    print("menu, \"Выход\": the program ended with status 0", flush=True)

    # Started into the tray, never shown, then the tray ends.
    btthermo = start_program(procs, env, program, "--minimized",
                             accessible=False)
    icon_in_tray(env)
    if shown_window(env, btthermo.pid) or minimised_window(env, btthermo.pid):
        raise Failure("started --minimized with a tray: the window is out")
    end_tray(env, trayer)
    window_id = back_minimised(env, btthermo, "by the start into the tray")
    # Within reach: brought up as a task bar does, and closed.
    run(["xdotool", "windowactivate", window_id], env)
    wait_for("the window brought up from the task bar", 10,
             lambda: shown_window(env, btthermo.pid))
    close(env, btthermo, window_id)
    print("brought up from the task bar, closed: status 0", flush=True)


if __name__ == "__main__":
    report(main)
