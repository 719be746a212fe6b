"""btthermo-bridge end to end, on simulated serial sensors (btthermo-sim
on pseudo-terminals), a paired Bluetooth sensor of the stand-in bluetoothd
(tests/bluez/fake_bluez.py, on the private system bus system_bus.sh runs
this in) and a fake systemd: a datagram socket as NOTIFY_SOCKET that the
test reads.

  - a table of bad configurations: each exits 2, naming the file and line;
    --check prints the sensors and exits 0;
  - two serial sensors and a Bluetooth one: each one's stages on stderr,
    one's alarm, another's drop and return, the readings in
    <state>/<sensor>/; Bluetooth sensors not paired or without the serial
    port: the window's text for each;
  - READY=1 once both started, WATCHDOG=1 pings that stop while the
    process is stopped (SIGSTOP) and come back after SIGCONT;
  - SIGHUP with one sensor removed and one added, the third untouched; a
    bad file on SIGHUP: its error logged and the old one kept;
  - SIGTERM: every sensor stopped, STOPPING=1, exit 0;
  - MQTT on a private Mosquitto broker (tests/mqtt/test_broker.sh) watched
    by mosquitto_sub, the password from $CREDENTIALS_DIRECTORY: the
    bridge's "online", each sensor's discovery, readings and alarm, and on
    SIGTERM every sensor's "offline" and the bridge's;
  - MQTT with three sensors (two serial, one Bluetooth): each one's
    discovery documents retained and valid (tests/mqtt/check_discovery.py),
    its state the simulator's value; the Bluetooth sensor's alarm ON and
    OFF, its drop making its status alone "offline"; SIGHUP with one sensor
    removed (its documents cleared) and one added; kill -9: the bridge's
    "offline" through its will.

Run by ctest (tests/bridge/CMakeLists.txt), under tests/bluez/system_bus.sh:
  bridge_e2e.py --bridge PATH --simulator PATH --broker-script PATH
                --check-discovery PATH --version VERSION
"""

import argparse
import datetime
import os
import pathlib
import queue
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

STARTED = "запущен"
STOPPED = "остановлен"
OPENED = "Порт открыт"
CONNECTED = "Соединение установлено"
TOO_HIGH = "Температура выше нормы"
# The stand-in's paired sensor with the serial port service.
BLUETOOTH_SENSOR = "98:D3:31:F5:12:34"
# Bluetooth sensors that cannot be reached, with the window's text for each
# (sensor_link/texts.h): not paired, and paired without the serial port.
BLUETOOTH_FAILURES = [
    ("porch", "66:77:88:99:AA:BB", "Датчик не сопряжён"),
    ("hall", "00:11:22:33:44:55", "Датчик не предоставляет последовательный порт"),
]
RELOADED = "конфигурация перечитана"
RESTARTED = "перезапущен с новыми настройками"
RELOAD_REFUSED = "новая конфигурация не принята, работает прежняя"


class Failure(Exception):
    pass


def fake_bluez(method, *args):
    """A call on the stand-in bluetoothd's control interface."""
    run = subprocess.run(["dbus-send", "--system", "--dest=org.bluez", "--print-reply",
                          "/org/btthermo/fake", f"org.btthermo.FakeBluez1.{method}", *args],
                         capture_output=True, timeout=10)
    if run.returncode != 0:
        raise Failure(f"the stand-in's {method}: {run.stderr.decode()}")
    return run.stdout.decode()


class Log:
    """A child's output (the bridge's stderr), line by line, read on a thread
    of its own."""

    def __init__(self, stream, label="bridge"):
        self.label = label
        self.lines = []
        self._queue = queue.Queue()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in stream:
            self._queue.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, line, timeout, after=0):
        """The index of the first line equal to `line` (or, if callable,
        for which it is true) at or after index `after`."""
        deadline = time.monotonic() + timeout
        match = line if callable(line) else (lambda text: text == line)
        while True:
            for i in range(after, len(self.lines)):
                if match(self.lines[i]):
                    return i
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"no line {line!r} within {timeout} s; the log:\n"
                              + "\n".join(self.lines))
            try:
                text = self._queue.get(timeout=left)
            except queue.Empty:
                continue
            if text is None:
                time.sleep(left)  # the stream ended: nothing more comes
                continue
            print(f"  {self.label}:", text, flush=True)
            self.lines.append(text)

    def drain(self, seconds=0.2):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                text = self._queue.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                break
            if text is not None:
                print(f"  {self.label}:", text, flush=True)
                self.lines.append(text)


class Notifications:
    """The fake systemd's side of NOTIFY_SOCKET, read all the time on a
    thread of its own, as systemd reads it (a sender blocks on a full
    socket)."""

    def __init__(self, path):
        self.path = str(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self._queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            self._queue.put(self.sock.recv(4096).decode())

    def receive(self, timeout):
        """Every message that comes within timeout seconds."""
        messages = []
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return messages
            try:
                messages.append(self._queue.get(timeout=left))
            except queue.Empty:
                pass

    def wait_for(self, message, timeout):
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"no {message} within {timeout} s; seen {seen}")
            try:
                text = self._queue.get(timeout=left)
            except queue.Empty:
                continue
            seen.append(text)
            if message in text.split("\n"):
                return seen


def start_simulator(processes, simulator, link, *options):
    sim = subprocess.Popen([simulator, "--link", str(link), "--interval", "250", *options],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    processes.append(sim)
    ready, _, _ = select.select([sim.stdout], [], [], 10)
    line = sim.stdout.readline().decode() if ready else ""
    if not line.startswith("ready "):
        raise Failure(f"the simulator at {link} said {line!r}")
    return sim


def bad_configurations(bridge, tmp):
    """Each configuration mistake: exit 2, every line "FILE:LINE: ..."."""
    cases = [
        ("unknown key", "[mqtt]\nhost=broker\nhots=x\n", [3]),
        ("bad number", "[sensor a]\nport=/dev/ttyUSB0\nupper_limit=thirty\n", [3]),
        ("out of range", "[sensor a]\nport=/dev/ttyUSB0\nkeep_days=0\n", [3]),
        ("no port", "# a sensor\n[sensor a]\nname=A\n", [2]),
        ("one port twice", "[sensor a]\nport=/dev/ttyUSB0\n[sensor b]\nport=/dev/ttyUSB0\n", [4]),
        ("section twice", "[sensor a]\nport=COM1\n[sensor a]\nport=COM2\n", [3]),
        ("password in the file", "[mqtt]\nhost=b\npassword=x\n", [3]),
        ("two mistakes", "[mqtt]\nport=0\n[sensor a]\nport=COM1\nlimit=1\n", [2, 5]),
    ]
    for name, text, lines in cases:
        config = tmp / "bad.conf"
        config.write_text(text, encoding="utf-8")
        run = subprocess.run([bridge, "--config", str(config), "--state", str(tmp / "none")],
                             capture_output=True, timeout=10)
        errors = run.stderr.decode().splitlines()
        if run.returncode != 2:
            raise Failure(f"{name}: exit {run.returncode}, not 2: {errors}")
        if [e.split(": ", 1)[0] for e in errors] != [f"{config}:{n}" for n in lines]:
            raise Failure(f"{name}: {errors}, not lines {lines} of {config}")
        print(f"  {name}: {errors}", flush=True)
    # A password file that others may read.
    password = tmp / "password"
    password.write_text("secret\n")
    password.chmod(0o644)
    config = tmp / "bad.conf"
    config.write_text(f"[mqtt]\nhost=b\npassword_file={password}\n", encoding="utf-8")
    run = subprocess.run([bridge, "--config", str(config)], capture_output=True, timeout=10)
    error = run.stderr.decode()
    if run.returncode != 2 or not error.startswith(f"{config}:3: {password} (0644): "):
        raise Failure(f"an open password file: exit {run.returncode}, {error!r}")
    print(f"  an open password file: {error.strip()}")
    if tmp.joinpath("none").exists():
        raise Failure("a refused configuration made the state folder")


def check_mode(bridge, config, state):
    run = subprocess.run([bridge, "--config", str(config), "--state", str(state), "--check"],
                         capture_output=True, timeout=10)
    out = run.stdout.decode()
    if run.returncode != 0 or f"датчик kitchen: " not in out or \
            f"хранилище {state}/cellar/" not in out:
        raise Failure(f"--check: exit {run.returncode}: {out!r} {run.stderr!r}")
    print("  --check:", out.replace("\n", " | "))
    if state.exists():
        raise Failure("--check started something: the state folder was made")


class Subscriber:
    """mosquitto_sub on every topic: "topic payload" lines, read on a
    thread of its own."""

    def __init__(self, port, user, password):
        self.proc = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-u", user, "-P", password,
             "-q", "1", "-v", "-t", "#"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.log = Log(self.proc.stdout, "broker")

    def wait_for(self, topic, payload, timeout, after=0):
        def match(line):
            got_topic, _, got_payload = line.partition(" ")
            if got_topic != topic:
                return False
            return payload(got_payload) if callable(payload) else got_payload == payload
        return self.log.wait_for(match, timeout, after)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def retained(port, user, password, topic):
    """What the broker holds retained on topic ("" for nothing)."""
    run = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-u", user,
                          "-P", password, "--retained-only", "-W", "2", "-C", "1", "-t", topic],
                         capture_output=True, timeout=10)
    return run.stdout.decode().rstrip("\n")


def check_discovery(args, port, user, password, sensor, name):
    """The sensor's two discovery documents, retained, as Home Assistant
    needs them."""
    device = f"e2e_bridge_{sensor}"
    for entity, component in (("temperature", "sensor"), ("problem", "binary_sensor")):
        document = retained(port, user, password, f"homeassistant/{component}/{device}/config")
        run = subprocess.run([sys.executable, str(args.check_discovery), name.encode().hex(),
                              device, args.version, "e2e_bridge", entity],
                             input=document.encode(), capture_output=True, timeout=10)
        if run.returncode != 0:
            raise Failure(f"{sensor}'s {entity} document {document!r}: "
                          f"{run.stdout.decode()}{run.stderr.decode()}")
    print(f"  {sensor}: both discovery documents retained and valid", flush=True)


def mqtt_config(port, user, sensors):
    return f"""[mqtt]
host=127.0.0.1
port={port}
user={user}
id=e2e_bridge
""" + "".join(f"\n[sensor {sensor}]\n{body}" for sensor, body in sensors)


def mqtt_case(args, tmp, processes, kitchen, garage):
    """Three sensors, two serial and one Bluetooth, published through one
    connection."""
    broker_dir = tmp / "broker"
    user, password = "btthermo", "test-secret"
    port = subprocess.run(["bash", str(args.broker_script), "start", str(broker_dir), user, password],
                          capture_output=True, check=True, timeout=30).stdout.decode().strip()
    subscriber = None
    bridge_proc = None
    try:
        subscriber = Subscriber(port, user, password)
        credentials = tmp / "credentials"
        credentials.mkdir()
        (credentials / "mqtt-password").write_text(password + "\n")
        attic = tmp / "attic-dev"
        start_simulator(processes, args.simulator, attic, "--values", "8")
        # The shed: 30 (above its limit) for 14 s, then 20 (1 °C inside).
        shed_script = tmp / "shed-values"
        shed_script.write_text("30 14\n20 1\n")
        fake_bluez("SetSimArgs", f"string:{BLUETOOTH_SENSOR}",
                   f"array:string:--script,{shed_script},--interval,250")
        three = [("kitchen", f"port={kitchen}\nname=Кухня\nupper_limit=25\n"),
                 ("garage", f"port={garage}\n"),
                 ("shed", f"bluetooth={BLUETOOTH_SENSOR}\nupper_limit=25\n")]
        config = tmp / "mqtt.conf"
        config.write_text(mqtt_config(port, user, three), encoding="utf-8")
        env = dict(os.environ, CREDENTIALS_DIRECTORY=str(credentials))
        for name in ("NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"):
            env.pop(name, None)
        command = [args.bridge, "--config", str(config), "--state", str(tmp / "mqtt-state")]
        bridge_proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
        log = Log(bridge_proc.stderr)
        log.wait_for("MQTT: подключено", 15)
        subscriber.wait_for("btthermo/e2e_bridge/status", "online", 10)
        subscriber.wait_for("homeassistant/sensor/e2e_bridge_kitchen/config",
                            lambda p: '"Кухня"' in p, 10)
        subscriber.wait_for("homeassistant/sensor/e2e_bridge_garage/config",
                            lambda p: '"garage"' in p, 10)
        subscriber.wait_for("homeassistant/sensor/e2e_bridge_shed/config",
                            lambda p: '"shed"' in p, 10)
        for sensor, value in (("kitchen", "30"), ("garage", "5"), ("shed", "30")):
            subscriber.wait_for(f"btthermo/e2e_bridge_{sensor}/temperature", value, 10)
            subscriber.wait_for(f"btthermo/e2e_bridge_{sensor}/status", "online", 10)
        for sensor, name in (("kitchen", "Кухня"), ("garage", "garage"), ("shed", "shed")):
            check_discovery(args, port, user, password, sensor, name)
        print("== MQTT: the kitchen's alarm", flush=True)
        subscriber.wait_for("btthermo/e2e_bridge_kitchen/problem", "ON", 20)
        print("== MQTT: the Bluetooth sensor's alarm, on and off", flush=True)
        on = subscriber.wait_for("btthermo/e2e_bridge_shed/problem", "ON", 20)
        subscriber.wait_for("btthermo/e2e_bridge_shed/temperature", "20", 20, on)
        subscriber.wait_for("btthermo/e2e_bridge_shed/problem", "OFF", 10, on)

        print("== MQTT: the Bluetooth sensor hangs up, the others go on", flush=True)
        fake_bluez("SetSimArgs", f"string:{BLUETOOTH_SENSOR}",
                   "array:string:--values,21,--interval,250")
        before = len(subscriber.log.lines)
        fake_bluez("Drop", f"string:{BLUETOOTH_SENSOR}")
        offline = subscriber.wait_for("btthermo/e2e_bridge_shed/status", "offline", 15, before)
        for sensor, value in (("kitchen", "30"), ("garage", "5")):
            subscriber.wait_for(f"btthermo/e2e_bridge_{sensor}/temperature", value, 5, offline)
        subscriber.wait_for("btthermo/e2e_bridge_shed/status", "online", 30, offline)
        subscriber.wait_for("btthermo/e2e_bridge_shed/temperature", "21", 10, offline)
        gone = [line for line in subscriber.log.lines[before:]
                if line.endswith(" offline") and "e2e_bridge_shed/" not in line]
        if gone:
            raise Failure(f"the shed's drop took others offline: {gone}")

        print("== MQTT: SIGHUP, the garage removed, the attic added", flush=True)
        before = len(subscriber.log.lines)
        three[1] = ("attic", f"port={attic}\n")
        config.write_text(mqtt_config(port, user, three), encoding="utf-8")
        bridge_proc.send_signal(signal.SIGHUP)
        # mosquitto_sub -v shows an empty payload as "(null)".
        for component in ("sensor", "binary_sensor"):
            subscriber.wait_for(f"homeassistant/{component}/e2e_bridge_garage/config",
                                lambda p: p in ("", "(null)"), 10, before)
        subscriber.wait_for("btthermo/e2e_bridge_garage/status", "offline", 10, before)
        subscriber.wait_for("btthermo/e2e_bridge_attic/temperature", "8", 15, before)
        check_discovery(args, port, user, password, "attic", "attic")
        for component in ("sensor", "binary_sensor"):
            left = retained(port, user, password, f"homeassistant/{component}/e2e_bridge_garage/config")
            if left:
                raise Failure(f"the garage's {component} document is still retained: {left!r}")

        print("== MQTT: SIGTERM", flush=True)
        before = len(subscriber.log.lines)
        bridge_proc.send_signal(signal.SIGTERM)
        try:
            code = bridge_proc.wait(timeout=2)  # a bound on waiting
        except subprocess.TimeoutExpired:
            raise Failure("the publishing bridge was still running 2 s after SIGTERM")
        if code != 0:
            raise Failure(f"the publishing bridge ended with {code} on SIGTERM")
        bridge_proc = None
        for sensor in ("kitchen", "attic", "shed"):
            subscriber.wait_for(f"btthermo/e2e_bridge_{sensor}/status", "offline", 5, before)
        subscriber.wait_for("btthermo/e2e_bridge/status", "offline", 5, before)

        print("== MQTT: kill -9, the bridge's will", flush=True)
        before = len(subscriber.log.lines)
        bridge_proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
        log = Log(bridge_proc.stderr)
        subscriber.wait_for("btthermo/e2e_bridge/status", "online", 15, before)
        subscriber.wait_for("btthermo/e2e_bridge_shed/status", "online", 15, before)
        before = len(subscriber.log.lines)
        bridge_proc.kill()
        bridge_proc.wait()
        bridge_proc = None
        subscriber.wait_for("btthermo/e2e_bridge/status", "offline", 10, before)
        if retained(port, user, password, "btthermo/e2e_bridge/status") != "offline":
            raise Failure("the will's offline is not retained")
    finally:
        if bridge_proc is not None and bridge_proc.poll() is None:
            bridge_proc.kill()
            bridge_proc.wait()
        if subscriber is not None:
            subscriber.stop()
        subprocess.run(["bash", str(args.broker_script), "stop", str(broker_dir)], timeout=30)


def run(args):
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="btthermo-bridge-e2e-"))
    processes = []
    bridge_proc = None
    try:
        print("== bad configurations", flush=True)
        bad_configurations(args.bridge, tmp)

        print("== two sensors", flush=True)
        kitchen = tmp / "kitchen-dev"
        cellar = tmp / "cellar-dev"
        garage = tmp / "garage-dev"
        start_simulator(processes, args.simulator, kitchen, "--values", "30")
        # The cellar's sensor goes away after 4 s and comes back a second later.
        start_simulator(processes, args.simulator, cellar, "--values", "12",
                        "--hangup-after", "4", "--return-after", "1")
        start_simulator(processes, args.simulator, garage, "--values", "5")
        config = tmp / "bridge.conf"
        state = tmp / "state"
        config.write_text(f"""# two sensors
[sensor kitchen]
port={kitchen}
upper_limit=25

[sensor cellar]
port={cellar}
keep_days=7

# The stand-in's paired sensor, written in lower case.
[sensor shed]
bluetooth={BLUETOOTH_SENSOR.lower()}
""" + "".join(f"\n[sensor {sensor}]\nbluetooth={address}\n"
              for sensor, address, _ in BLUETOOTH_FAILURES), encoding="utf-8")
        check_mode(args.bridge, config, state)
        fake_bluez("SetSimArgs", f"string:{BLUETOOTH_SENSOR}",
                   "array:string:--values,17,--interval,250")

        notify = Notifications(tmp / "notify")
        env = dict(os.environ, NOTIFY_SOCKET=notify.path, WATCHDOG_USEC="1000000")
        env.pop("WATCHDOG_PID", None)
        bridge_proc = subprocess.Popen([args.bridge, "--config", str(config), "--state", str(state)],
                                       env=env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        log = Log(bridge_proc.stderr)
        for sensor in ("kitchen", "cellar", "shed"):
            started = log.wait_for(f"{sensor}: {STARTED}", 10)
            opened = log.wait_for(f"{sensor}: {OPENED}", 10, started)
            log.wait_for(f"{sensor}: {CONNECTED}", 10, opened)
        for sensor, _, text in BLUETOOTH_FAILURES:
            started = log.wait_for(f"{sensor}: {STARTED}", 10)
            log.wait_for(lambda t, s=sensor, x=text: t.startswith(f"{s}: ") and x in t, 10, started)
        calls = fake_bluez("Calls")
        if calls.count("RegisterProfile") != 1 or f"ConnectProfile {BLUETOOTH_SENSOR}" not in calls:
            raise Failure(f"the profile not registered once, or no ConnectProfile: {calls}")
        notify.wait_for("READY=1", 10)
        pings = [m for m in notify.receive(2.5) if m == "WATCHDOG=1"]
        if len(pings) < 2:
            raise Failure(f"{len(pings)} watchdog pings in 2.5 s with WATCHDOG_USEC=1000000")
        print(f"  READY=1, then {len(pings)} pings in 2.5 s", flush=True)

        print("== the cellar's drop and return", flush=True)
        first = log.wait_for(f"cellar: {CONNECTED}", 1)
        dropped = log.wait_for(lambda t: t.startswith("cellar: ") and
                               t not in (f"cellar: {CONNECTED}", f"cellar: {OPENED}"),
                               15, first + 1)
        log.wait_for(f"cellar: {CONNECTED}", 15, dropped)

        print("== the kitchen's alarm (its limit 25, the sensor 30)", flush=True)
        log.wait_for(lambda t: t.startswith(f"kitchen: {TOO_HIGH}"), 20)

        print("== the watchdog while stopped", flush=True)
        notify.receive(0.1)  # the pings so far
        bridge_proc.send_signal(signal.SIGSTOP)
        notify.receive(0.3)  # a ping sent before the stop took
        quiet = notify.receive(2.5)
        if quiet:
            raise Failure(f"a stopped bridge pinged: {quiet}")
        bridge_proc.send_signal(signal.SIGCONT)
        notify.wait_for("WATCHDOG=1", 3)
        print("  no ping while stopped; pings again after SIGCONT", flush=True)

        print("== the readings on disk", flush=True)
        for sensor in ("kitchen", "cellar", "shed"):
            days = list((state / sensor).glob("*.csv"))
            if not days or not any(day.read_text().strip() for day in days):
                raise Failure(f"no readings in {state / sensor}: {list((state / sensor).iterdir())}")
        shed = [line for day in (state / "shed").glob("*.csv")
                for line in day.read_text().splitlines() if line[:1].isdigit()]
        if not shed or not all(line.endswith(",17") for line in shed):
            raise Failure(f"the Bluetooth sensor's readings are not its 17: {shed}")
        today = datetime.date.today().isoformat()
        print(f"  {sorted(p.name for p in (state / 'kitchen').iterdir())} (today {today})")

        print("== SIGHUP: the cellar removed, the garage added", flush=True)
        before = len(log.lines)
        config.write_text(f"""[sensor kitchen]
port={kitchen}
upper_limit=25

[sensor shed]
bluetooth={BLUETOOTH_SENSOR}

[sensor garage]
port={garage}
""", encoding="utf-8")
        bridge_proc.send_signal(signal.SIGHUP)
        reloaded = log.wait_for(RELOADED, 10, before)
        for sensor in ["cellar"] + [sensor for sensor, _, _ in BLUETOOTH_FAILURES]:
            log.wait_for(f"{sensor}: {STOPPED}", 10, reloaded)
        log.wait_for(f"garage: {STARTED}", 10, reloaded)
        log.wait_for(f"garage: {CONNECTED}", 10, reloaded)
        log.drain(1.5)
        touched = [t for t in log.lines[before:] if t.startswith(("kitchen: ", "shed: ")) and
                   not t.startswith(f"kitchen: {TOO_HIGH}")]
        if touched:
            raise Failure(f"the kitchen, unchanged, was touched: {touched}")

        print("== SIGHUP with a bad file: the running one kept", flush=True)
        before = len(log.lines)
        good = config.read_text(encoding="utf-8")
        config.write_text(good + "keep_days=1000\n", encoding="utf-8")
        bad_line = good.count("\n") + 1
        bridge_proc.send_signal(signal.SIGHUP)
        log.wait_for(lambda t: t.startswith(f"{config}:{bad_line}: keep_days"), 10, before)
        log.wait_for(RELOAD_REFUSED, 10, before)
        log.drain(1.5)
        if bridge_proc.poll() is not None:
            raise Failure(f"a bad file on SIGHUP ended the bridge ({bridge_proc.returncode})")
        stopped = [t for t in log.lines[before:] if t.endswith(f": {STOPPED}")]
        if stopped:
            raise Failure(f"a refused file stopped sensors: {stopped}")

        print("== SIGHUP with the garage changed: it alone restarts", flush=True)
        before = len(log.lines)
        config.write_text(good + "upper_limit=40\n", encoding="utf-8")
        bridge_proc.send_signal(signal.SIGHUP)
        reloaded = log.wait_for(RELOADED, 10, before)
        log.wait_for(f"garage: {RESTARTED}", 10, reloaded)
        log.wait_for(f"garage: {CONNECTED}", 10, reloaded)
        log.drain(1.5)
        touched = [t for t in log.lines[before:] if t.startswith(("kitchen: ", "shed: ")) and
                   not t.startswith(f"kitchen: {TOO_HIGH}")]
        if touched:
            raise Failure(f"the kitchen, unchanged, was touched: {touched}")

        print("== SIGTERM", flush=True)
        before = len(log.lines)
        bridge_proc.send_signal(signal.SIGTERM)
        try:
            code = bridge_proc.wait(timeout=2)  # a bound on waiting
        except subprocess.TimeoutExpired:
            raise Failure("the bridge was still running 2 s after SIGTERM")
        if code != 0:
            raise Failure(f"the bridge ended with {code} on SIGTERM")
        for sensor in ("kitchen", "garage", "shed"):
            log.wait_for(f"{sensor}: {STOPPED}", 2, before)
        notify.wait_for("STOPPING=1", 1)
        bridge_proc = None

        print("== MQTT", flush=True)
        mqtt_case(args, tmp, processes, kitchen, garage)
        print("bridge_e2e: passed", flush=True)
    finally:
        if bridge_proc is not None and bridge_proc.poll() is None:
            bridge_proc.kill()
            bridge_proc.wait()
        for proc in processes:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    proc.kill()
        subprocess.run(["rm", "-rf", str(tmp)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--broker-script", required=True, type=pathlib.Path)
    parser.add_argument("--check-discovery", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    try:
        run(args)
    except Failure as failure:
        print(f"bridge_e2e: FAILED: {failure}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
