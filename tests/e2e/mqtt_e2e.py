#!/usr/bin/python3
"""End-to-end test of the readings published over MQTT.

The real program in a private X server (Xvfb, openbox) with a private D-Bus
session, a private Mosquitto broker (tests/mqtt/test_broker.sh) and the
simulated sensor linked as COM3.  The settings file (0600) remembers COM3
and turns publishing on, with the broker's port, user and password (kept
in the file, as the program keeps it without a Secret Service).  Observers
are mosquitto_sub clients subscribed to btthermo/# and homeassistant/#;
the window's value is read through the accessibility tree.

  - started, the program connects to COM3 and to the broker by itself: the
    discovery document is retained on homeassistant/sensor/<id>/config and
    holds what Home Assistant's temperature sensor needs
    (tests/mqtt/check_discovery.py), "online" is retained on
    btthermo/<id>/status, and the values the window shows arrive on
    btthermo/<id>/temperature;
  - killed with SIGKILL, the program leaves "offline" behind (its will,
    retained at QoS 1) within the keep-alive and the broker's grace;
    started again, "online" and readings again;
  - the sensor gone (the simulator killed): "offline"; a sensor back at the
    same link: "online", and its new values arrive;
  - the broker stopped for 20 s: the window goes on showing the sensor's
    changing values; the broker started again on the same port, the program
    reconnects by itself: the discovery, "online" and readings again;
  - "Публиковать по MQTT" turned off in the settings dialog (through the
    accessibility tree) and "OK": the discovery entry is removed (an empty
    retained message, nothing retained left) and "offline" said;
  - a wrong password: the broker refuses, and the program tries no more
    than twice in 15 s, runs on and goes on showing the sensor's values.

Every wait is bounded; every process started here, the broker included,
is ended on exit.

Usage: mqtt_e2e.py --build-dir DIR
"""

import json
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from session import (  # noqa: E402  (the end-to-end tests' session)
    CONNECTED, Failure, arguments, close, connect_accessibility, in_session,
    open_context_menu, private_env, report, require_built, run, sensor_link,
    start_program, start_session_bus, start_simulator, start_window_manager,
    start_x_server, started, wait_focus, wait_for, window_id_of)

ROOT = pathlib.Path(__file__).resolve().parents[2]
BROKER_SCRIPT = ROOT / "tests/mqtt/test_broker.sh"
CHECK_DISCOVERY = ROOT / "tests/mqtt/check_discovery.py"
USER = "btthermo"
PASSWORD = "test-secret"
DEVICE_ID = "btthermo_e2e_com3"
SENSOR_NAME = "Кухня e2e"
STATE = f"btthermo/{DEVICE_ID}/temperature"
AVAILABILITY = f"btthermo/{DEVICE_ID}/status"
DISCOVERY = f"homeassistant/sensor/{DEVICE_ID}/config"
KEEP_ALIVE_S = 30
# The broker drops a silent client after 1.5 keep-alives.
WILL_BOUND_S = KEEP_ALIVE_S * 1.5 + 5
HOLD_S = 2              # each of the sensor's values
OUTAGE_S = 20           # the broker stopped
# After a loss the program tries again after 1, 2, 4, 8, 16, 32 … s: with
# the broker back after 20 s, the attempt 31 s after the loss connects.
RECONNECT_BOUND_S = 45
REFUSAL_WATCH_S = 15
SETTINGS_TITLE = "Настройки"
SETTINGS_ITEM_DOWNS = 3  # the context menu: "История…", the log, "Настройки…"
MQTT_ENABLED = "Публиковать по MQTT"
OK = "OK"


class Observer:
    """mosquitto_sub on the broker, subscribed to btthermo/# and
    homeassistant/#, recording each message with its time of arrival."""

    def __init__(self, procs, env, port, name):
        self.port = port
        self.env = env
        self.lock = threading.Lock()
        self.messages = []  # (monotonic time, retained, topic, payload)
        self.proc = procs.start(
            ["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p",
             str(port), "-u", USER, "-P", PASSWORD, "-i", name, "-q", "1",
             "-F", "%r\t%t\t%x", "-t", "btthermo/#", "-t", "homeassistant/#"],
            env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # Subscribed once a message of its own comes back.
        marker = f"btthermo/e2e-sync/{name}"
        wait_for(f"the observer {name}", 10, lambda: publish(
            env, port, marker, "sync") and self.seen(marker), interval=0.3)

    def _read(self):
        for line in self.proc.stdout:
            retained, topic, payload = line.decode().rstrip("\n").split("\t")
            with self.lock:
                self.messages.append((time.monotonic(), retained == "1", topic,
                                      bytes.fromhex(payload).decode("utf-8")))

    def mark(self):
        with self.lock:
            return len(self.messages)

    def on(self, topic, since=0):
        """(time, retained, payload) of every message on topic from since."""
        with self.lock:
            return [(t, r, p) for t, r, tp, p in self.messages[since:]
                    if tp == topic]

    def seen(self, topic, payload=None, since=0):
        return [m for m in self.on(topic, since)
                if payload is None or m[2] == payload]

    def wait(self, what, timeout, topic, payload=None, since=0):
        """The first message on topic (with payload) from since."""
        return wait_for(what, timeout,
                        lambda: self.seen(topic, payload, since))[0]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)


def publish(env, port, topic, payload):
    return run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-u",
                USER, "-P", PASSWORD, "-t", topic, "-m", payload],
               env).returncode == 0


def retained(env, port):
    """What the broker holds retained on the discovery and availability
    topics: {topic: payload}, from a subscriber of a moment."""
    out = run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-u", USER,
               "-P", PASSWORD, "--retained-only", "-W", "2", "-F",
               "%t\t%x", "-t", DISCOVERY, "-t", AVAILABILITY], env).stdout
    held = {}
    for line in out.splitlines():
        topic, payload = line.split("\t")
        held[topic] = bytes.fromhex(payload).decode("utf-8")
    return held


def retained_at_qos1(env, port, topic):
    """What a subscriber at QoS 1 is given retained on topic: (payload, the
    QoS it came at), or None."""
    out = run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-u", USER,
               "-P", PASSWORD, "--retained-only", "-W", "2", "-q", "1", "-F",
               "%q\t%x", "-t", topic], env).stdout
    for line in out.splitlines():
        qos, payload = line.split("\t")
        return bytes.fromhex(payload).decode("utf-8"), int(qos)
    return None


def check_discovery_document(document, version):
    problems = subprocess.run(
        [sys.executable, str(CHECK_DISCOVERY), SENSOR_NAME.encode().hex(),
         DEVICE_ID, version], input=document.encode(), capture_output=True,
        timeout=10)
    if problems.returncode != 0:
        raise Failure(f"the discovery document {document!r}: "
                      f"{problems.stderr.decode().strip()}")


def broker(command, directory, *more):
    done = subprocess.run(["bash", str(BROKER_SCRIPT), command, str(directory),
                           *more], capture_output=True, text=True, timeout=30,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise Failure(f"test_broker.sh {command}: {done.stderr.strip()}")
    return done.stdout.strip()


def connections(log_path, since):
    """The connections the broker took ("New connection") since the log
    held `since` bytes."""
    text = log_path.read_bytes()[since:].decode("utf-8", "replace")
    return [line for line in text.splitlines() if "New connection" in line]


def write_settings(path, port, password, enabled=True):
    path.write_text(
        "port=COM3\n"
        f"mqtt_enabled={int(enabled)}\n"
        "mqtt_host=127.0.0.1\n"
        f"mqtt_port={port}\n"
        f"mqtt_user={USER}\n"
        f"mqtt_password={password}\n"
        f"mqtt_sensor_name={SENSOR_NAME}\n"
        f"mqtt_device_id={DEVICE_ID}\n", encoding="utf-8")
    path.chmod(0o600)


def start_sensor(procs, env, simulator, link, first):
    """The simulated sensor at link, sending first, first + 1 … each for
    HOLD_S seconds."""
    values = ",".join(str(first + i) for i in range(60))
    return start_simulator(procs, env, simulator, link, "--values", values,
                           "--hold", str(HOLD_S))


def shown(window):
    value = window.value()
    return int(value) if value and value.isdigit() else None


def watch(window, count, what, timeout=None):
    """The different values the window shows, in order, until count have
    been seen."""
    seen = []
    def enough():
        value = shown(window)
        if value is not None and (not seen or seen[-1] != value):
            seen.append(value)
        return len(seen) >= count
    wait_for(f"{count} values {what}", timeout or count * HOLD_S + 15, enough,
             interval=0.05)
    return seen


def states(observer, since=0):
    return [int(p) for _, _, p in observer.on(STATE, since)]


def check_window_published(window, observer, what):
    """The value the window shows now arrives on the state topic (within a
    reading's time), as published since the value appeared."""
    since = observer.mark()
    value = wait_for("a value in the window", 15, lambda: shown(window))
    # The reading that put it there may have gone out just before `since`;
    # the sensor repeats it every second, so it comes again.
    wait_for(f"{value} on {STATE} ({what})", HOLD_S + 3,
             lambda: value in states(observer, since) or
             shown(window) != value and shown(window) in states(observer, since))
    return value


def main():
    args, program, simulator = arguments(__doc__)
    require_built(program, simulator)
    for tool in ("mosquitto", "mosquitto_sub", "mosquitto_pub",
                 "mosquitto_passwd"):
        if shutil.which(tool) is None:
            raise Failure(f"{tool} is missing (apt-get install mosquitto "
                          "mosquitto-clients)")
    cache = (args.build_dir / "CMakeCache.txt").read_text(encoding="utf-8")
    version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache,
                        re.M)[1]

    in_session("btthermo-mqtt-e2e-", lambda tmp, procs: check(
        program, simulator, version, tmp, procs), stop_broker)


def stop_broker(tmp):
    try:
        broker("stop", tmp / "broker")
    except Failure as failure:
        print(f"stopping the broker: {failure}", file=sys.stderr)


# A session bus that can start the accessibility bus and nothing else: no
# keyring (a Secret Service) is started on demand, so the program keeps the
# password in its 0600 settings file, and no keyring prompt takes the focus.
BUS_CONFIG = pathlib.Path(__file__).resolve().parent.parent / "private_bus.conf.in"
A11Y_SERVICE = pathlib.Path("/usr/share/dbus-1/services/org.a11y.Bus.service")


def bus_config(tmp):
    """The configuration of that session bus, in a folder of its own."""
    folder = tmp / "bus"
    (folder / "services").mkdir(parents=True)
    shutil.copy(A11Y_SERVICE, folder / "services")
    config = folder / "session.conf"
    config.write_text(BUS_CONFIG.read_text(encoding="utf-8").replace("@FOLDER@", str(folder)),
                      encoding="utf-8")
    return config


def check(program, simulator, version, tmp, procs):
    env = private_env(tmp)
    start_x_server(procs, env)
    start_session_bus(procs, env, bus_config(tmp), quiet=True)
    pyatspi = connect_accessibility(env)
    start_window_manager(procs, env)

    broker_dir = tmp / "broker"
    port = broker("start", broker_dir)
    broker_log = broker_dir / "broker.log"
    print(f"broker on 127.0.0.1:{port}", flush=True)

    settings = tmp / "config/btthermo/settings.ini"
    settings.parent.mkdir(parents=True)
    write_settings(settings, port, PASSWORD)
    link = sensor_link(tmp)
    sensor = start_sensor(procs, env, simulator, link, 20)

    observer = Observer(procs, env, port, "observer1")
    # ---- Started: discovery, "online", the values shown.
    btthermo = start_program(procs, env, program)
    window = started(env, pyatspi, btthermo)
    observer.wait("\"online\"", 15, AVAILABILITY, "online")
    held = retained(env, port)
    if held.get(AVAILABILITY) != "online" or DISCOVERY not in held:
        raise Failure(f"retained after connecting: {held}")
    check_discovery_document(held[DISCOVERY], version)
    document = json.loads(held[DISCOVERY])
    print(f"retained: {AVAILABILITY} \"online\", {DISCOVERY} "
          f"{json.dumps(document, ensure_ascii=False)}", flush=True)
    shown_values = watch(window, 3, "shown")
    wait_for(f"every value shown ({shown_values}) on {STATE}", HOLD_S + 3,
             lambda: set(shown_values) <= set(states(observer)))
    value = check_window_published(window, observer, "after the start")
    print(f"the window showed {shown_values}, all published; now {value}",
          flush=True)

    # ---- kill -9: the will.
    since = observer.mark()
    killed_at = time.monotonic()
    btthermo.send_signal(signal.SIGKILL)
    btthermo.wait(timeout=10)
    arrived = observer.wait("\"offline\" (the will) after kill -9",
                            WILL_BOUND_S, AVAILABILITY, "offline", since)[0]
    print(f"killed with SIGKILL: \"offline\" after "
          f"{arrived - killed_at:.2f} s", flush=True)
    if retained(env, port).get(AVAILABILITY) != "offline":
        raise Failure("the will's \"offline\" is not retained")
    will = retained_at_qos1(env, port, AVAILABILITY)
    if will != ("offline", 1):
        raise Failure(f"the will at QoS 1: {will}, wanted (\"offline\", 1)")
    since = observer.mark()
    btthermo = start_program(procs, env, program)
    window = started(env, pyatspi, btthermo)
    observer.wait("\"online\" after the restart", 15, AVAILABILITY, "online",
                  since)
    value = check_window_published(window, observer, "after the restart")
    print(f"restarted: \"online\", {value} published", flush=True)

    # ---- The sensor gone and back.
    since = observer.mark()
    gone_at = time.monotonic()
    sensor.kill()
    sensor.wait(timeout=5)
    arrived = observer.wait("\"offline\" with the sensor gone", 15,
                            AVAILABILITY, "offline", since)[0]
    print(f"sensor gone: \"offline\" after {arrived - gone_at:.2f} s, "
          f"window status {window.status()!r}", flush=True)
    since = observer.mark()
    sensor = start_sensor(procs, env, simulator, link, 60)
    observer.wait("\"online\" with the sensor back", 30, AVAILABILITY,
                  "online", since)
    wait_for("a value of the returned sensor (60 or more) on the state "
             "topic and in the window", 10,
             lambda: any(v >= 60 for v in states(observer, since)) and
             (shown(window) or 0) >= 60)
    value = check_window_published(window, observer, "sensor back")
    print(f"sensor back: \"online\", {value} shown and published", flush=True)

    # ---- The broker away for OUTAGE_S: the window goes on.
    observer.stop()
    broker("stop", broker_dir)
    stopped_at = time.monotonic()
    during = []
    def outage_over():
        value = shown(window)
        if value is not None and (not during or during[-1] != value):
            during.append(value)
        return time.monotonic() - stopped_at >= OUTAGE_S
    wait_for("the outage", OUTAGE_S + 5, outage_over, interval=0.1)
    if len(during) < OUTAGE_S // HOLD_S - 3:
        raise Failure(f"with the broker stopped for {OUTAGE_S} s the window "
                      f"showed only {during}")
    if window.status() != CONNECTED:
        raise Failure(f"with the broker stopped the status reads "
                      f"{window.status()!r}")
    print(f"broker stopped {OUTAGE_S} s: the window showed {during}",
          flush=True)
    broker("start", broker_dir, USER, PASSWORD, port)
    back_at = time.monotonic()
    observer = Observer(procs, env, port, "observer2")
    document_seen = observer.wait("the discovery after the broker's return",
                                  RECONNECT_BOUND_S, DISCOVERY)
    check_discovery_document(document_seen[2], version)
    observer.wait("\"online\" after the broker's return", 10, AVAILABILITY,
                  "online")
    observer.wait("a reading after the broker's return", 10, STATE)
    value = check_window_published(window, observer, "broker back")
    print(f"broker back: reconnected {document_seen[0] - back_at:.1f} s "
          f"later; discovery, \"online\", {value} published", flush=True)

    # ---- Publishing turned off in the dialog: the entry goes.
    since = observer.mark()
    turned_off_at = time.monotonic()
    turn_publishing_off(env, btthermo, window)
    cleared = observer.wait("the discovery entry removed", 10, DISCOVERY,
                            "", since)
    observer.wait("\"offline\" with publishing off", 10, AVAILABILITY,
                  "offline", since)
    held = retained(env, port)
    if DISCOVERY in held or held.get(AVAILABILITY) != "offline":
        raise Failure(f"retained with publishing off: {held}")
    # Saved after the publisher was told (a keyring's prompt may come first).
    wait_for("publishing off kept in the settings file", 15,
             lambda: "mqtt_enabled=0" in settings.read_text(encoding="utf-8"))
    quiet = observer.mark()
    watch(window, 2, "shown with publishing off")
    if observer.on(STATE, quiet):
        raise Failure(f"readings published with publishing off: "
                      f"{observer.on(STATE, quiet)}")
    print(f"publishing off: the discovery emptied "
          f"{cleared[0] - turned_off_at:.1f} s after the dialog opened, nothing "
          "retained on it; \"offline\"; no readings", flush=True)
    close(env, btthermo)

    # ---- A wrong password: refused, and not tried again and again.
    write_settings(settings, port, "wrong-secret")
    since = observer.mark()
    log_mark = broker_log.stat().st_size
    started_at = time.monotonic()
    btthermo = start_program(procs, env, program)
    window = started(env, pyatspi, btthermo)
    wait_for("the refused attempt in the broker's log", 10,
             lambda: connections(broker_log, log_mark))
    time.sleep(max(0.0, REFUSAL_WATCH_S - (time.monotonic() - started_at)))
    attempts = connections(broker_log, log_mark)
    refusals = [line for line in broker_log.read_bytes()[log_mark:]
                .decode("utf-8", "replace").splitlines()
                if "not authorised" in line]
    if len(attempts) > 2 or not refusals:
        raise Failure(f"with a wrong password, {len(attempts)} connections "
                      f"in {REFUSAL_WATCH_S} s, refusals {refusals}")
    if btthermo.poll() is not None:
        raise Failure(f"the program ended ({btthermo.returncode}) after the "
                      "refusal")
    if observer.seen(AVAILABILITY, "online", since):
        raise Failure("\"online\" with a wrong password")
    after = watch(window, 2, "shown after the refusal")
    print(f"wrong password: {len(attempts)} connection(s) in "
          f"{REFUSAL_WATCH_S} s, refused; the window goes on ({after})",
          flush=True)
    close(env, btthermo)
    observer.stop()


def turn_publishing_off(env, process, window):
    """The context menu's "Настройки…", "Публиковать по MQTT" unticked
    through the accessibility tree, "OK"."""
    pyatspi = window.pyatspi
    wait_focus(env, window_id_of(env, process))
    open_context_menu(env, process, SETTINGS_ITEM_DOWNS)
    dialog = wait_for(f"the dialog {SETTINGS_TITLE!r}", 10,
                      lambda: window.top_level_named(SETTINGS_TITLE))
    box = wait_for(f"the check box {MQTT_ENABLED!r}", 10,
                   lambda: window.find_named(pyatspi.ROLE_CHECK_BOX,
                                             MQTT_ENABLED, dialog))
    ticked = lambda: box.getState().contains(pyatspi.STATE_CHECKED)
    if not ticked():
        raise Failure(f"{MQTT_ENABLED!r} is not ticked in the dialog")
    actions = box.queryAction()
    actions.doAction(0)
    wait_for(f"{MQTT_ENABLED!r} unticked", 5, lambda: not ticked())
    ok = window.find_named(pyatspi.ROLE_PUSH_BUTTON, OK, dialog)
    if ok is None:
        raise Failure(f"no button {OK!r} in the dialog:\n{window.dump()}")
    ok.queryAction().doAction(0)
    wait_for("the dialog to close", 10,
             lambda: window.top_level_named(SETTINGS_TITLE) is None)


if __name__ == "__main__":
    report(main)
