"""btthermo-bridge's figures, on simulated serial sensors (btthermo-sim, a
reading a second each) and one private Mosquitto on 127.0.0.1:

  1. memory (VmRSS) of a bridge with 1 sensor and of one with 8, each
     sensor with a year's store (bench/store_bench --generate: 31 days of
     readings, 12 months of minute summaries), after start-up and after a
     minute;
  2. the 8-sensor bridge's CPU (user+sys from /proc) over that minute;
  3. 50 bridges of 8 sensors (400 readings a second) against one broker:
     the broker's CPU over 60 s, and the readings lost, from what a
     subscriber on btthermo/+/temperature received against what the
     simulators sent (each simulator steps through the values 20..119, one
     a second, so a subscriber sees every missing reading as a gap),
     counted in the 60 s window, all bridges started; then
     the broker is stopped for DOWN_S seconds and started again, and the
     times at which the 50 bridges are connected again (the broker's
     "New client connected" lines, stamped as they come) are printed, for
     the program and for bench/bridge_fixed_pauses (the same bridge with
     no random part in its reconnection pauses).

Figures only, nothing judged.  Run by scripts/bench.sh:
  bridge_bench.py BUILD_DIR
"""

import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SENSORS = 8
BRIDGES = 50
WINDOW_S = 60
DOWN_S = 5
VALUES = list(range(20, 120))  # one a second, over and over
CONNECTED = "Соединение установлено"


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """user + sys of a process, from /proc/PID/stat, in seconds."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise Failure(f"no VmRSS for {pid}")


class Broker:
    """Mosquitto on a fixed port, its log on stdout read line by line, each
    line stamped with time.monotonic() as it comes."""

    def __init__(self, tmp, port):
        self.port = port
        self.conf = tmp / "mosquitto.conf"
        self.conf.write_text(f"""listener {port} 127.0.0.1
allow_anonymous true
persistence false
max_queued_messages 10000
log_dest stdout
log_type error
log_type warning
log_type notice
log_type information
connection_messages true
""")
        self.lines = []
        self.proc = None

    def start(self):
        """Returns the time it was started (a client may connect before
        the first probe here does)."""
        self.lines = []
        launched = time.monotonic()
        # Line-buffered, so that each line is stamped as it is written.
        self.proc = subprocess.Popen(["stdbuf", "-oL", "mosquitto", "-c", str(self.conf)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        threading.Thread(target=self._read, args=(self.proc, self.lines), daemon=True).start()
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return launched
            except OSError:
                time.sleep(0.05)
        raise Failure(f"mosquitto did not listen on {self.port}: {self.lines}")

    @staticmethod
    def _read(proc, lines):
        for raw in proc.stdout:
            lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))

    def connections(self, after=0.0):
        """The times of "New client connected" lines at or after `after`,
        but the subscriber's."""
        return [t for t, line in list(self.lines)
                if t >= after and "New client connected" in line and "bench_sub" not in line]

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc = None


class Subscriber:
    """mosquitto_sub on every sensor's temperature: the values per topic."""

    def __init__(self, port):
        self.values = {}
        self.proc = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-i", "bench_sub", "-v",
             "-t", "btthermo/+/temperature"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            topic, _, payload = raw.decode("utf-8", "replace").strip().partition(" ")
            try:
                self.values.setdefault(topic, []).append((time.monotonic(), int(payload)))
            except ValueError:
                pass

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def start_simulators(procs, simulator, links):
    started = []
    for link in links:
        started.append(subprocess.Popen(
            [simulator, "--link", str(link), "--interval", "1000", "--hold", "1", "--loop",
             "--values", ",".join(map(str, VALUES))],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    procs.extend(started)
    for sim, link in zip(started, links):
        line = sim.stdout.readline().decode()
        if not line.startswith("ready "):
            raise Failure(f"the simulator at {link} said {line!r}")


def start_bridge(procs, program, tmp, name, links, broker_port):
    config = tmp / f"{name}.conf"
    text = f"[mqtt]\nhost=127.0.0.1\nport={broker_port}\nid={name}\n"
    for i, link in enumerate(links):
        text += f"\n[sensor s{i}]\nport={link}\n"
    config.write_text(text, encoding="utf-8")
    env = {k: v for k, v in os.environ.items()
           if k not in ("NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "CREDENTIALS_DIRECTORY")}
    log = tmp / f"{name}.log"
    with open(log, "wb") as out:
        bridge = subprocess.Popen([str(program), "--config", str(config),
                                   "--state", str(tmp / name)],
                                  env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    procs.append(bridge)
    return bridge, log


def wait_connected(log, count, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if log.read_text("utf-8", "replace").count(CONNECTED) >= count:
            return
        time.sleep(0.1)
    raise Failure(f"not {count} sensors connected in {log}:\n" + log.read_text("utf-8", "replace"))


def stop_all(procs):
    for p in procs:
        if p.poll() is None:
            p.terminate()
    for p in procs:
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    procs.clear()


def memory_and_cpu(build, tmp, broker):
    year = tmp / "year"
    made = subprocess.run([str(build / "bench/store_bench"), "--generate", str(year)],
                          capture_output=True, text=True, timeout=600)
    if made.returncode != 0:
        raise Failure(f"store_bench --generate: {made.stderr}")
    procs = []
    try:
        bridges = {}
        for count in (1, SENSORS):
            name = f"mem{count}"
            for i in range(count):
                shutil.copytree(year, tmp / name / f"s{i}")
            links = [tmp / "dev" / f"{name}-s{i}" for i in range(count)]
            start_simulators(procs, build / "simulator/btthermo-sim", links)
            bridges[count] = start_bridge(procs, build / "bridge/btthermo-bridge", tmp, name,
                                          links, broker.port)
        for count, (_, log) in bridges.items():
            wait_connected(log, count)
        time.sleep(1)
        start = {count: (rss_mb(b.pid), cpu_seconds(b.pid)) for count, (b, _) in bridges.items()}
        t0 = time.monotonic()
        time.sleep(WINDOW_S)
        elapsed = time.monotonic() - t0
        for count, (bridge, _) in bridges.items():
            rss0, cpu0 = start[count]
            rss1, cpu1 = rss_mb(bridge.pid), cpu_seconds(bridge.pid)
            print(f"bridge, {count} sensor(s) with a year's store each: RSS {rss0:.1f} MB "
                  f"after start-up, {rss1:.1f} MB after a minute")
            if count == SENSORS:
                cpu = cpu1 - cpu0
                print(f"bridge, {count} sensors: CPU (user+sys) {cpu:.2f} s over {elapsed:.0f} s "
                      f"= {100 * cpu / elapsed:.2f} % of a core, {1000 * cpu / count:.0f} ms "
                      f"per sensor ({100 * cpu / elapsed / count:.3f} % of a core per sensor)",
                      flush=True)
    finally:
        stop_all(procs)


def losses(values, start, end):
    """Per topic: (sent, received) between its first and last reading
    received from start to end, the values being one step a second through
    VALUES."""
    result = {}
    period = len(VALUES)
    for topic, seen in values.items():
        steps = [VALUES.index(v) for t, v in seen if start <= t < end and v in VALUES]
        if not steps:
            continue
        sent = 1
        for a, b in zip(steps, steps[1:]):
            sent += (b - a) % period or period
        result[topic] = (sent, len(steps))
    return result


def restart_spread(broker, label, bridges):
    """Stops the broker for DOWN_S s and prints when the bridges are back."""
    time.sleep(8)  # every connection well past its steady time
    broker.stop()
    time.sleep(DOWN_S)
    back = broker.start()
    deadline = time.monotonic() + 120
    while len(broker.connections(back)) < bridges and time.monotonic() < deadline:
        time.sleep(0.2)
    times = sorted(t - back for t in broker.connections(back))
    if len(times) < bridges:
        print(f"broker restart, {label}: only {len(times)} of {bridges} bridges back in 120 s")
        return
    gaps = [b - a for a, b in zip(times, times[1:])]
    in_one = max(sum(1 for t in times if s <= t < s + 0.1) for s in times)
    print(f"broker restart after {DOWN_S} s down, {label}: the {bridges} bridges back "
          f"{times[0]:.2f} s to {times[-1]:.2f} s after it was started again (spread "
          f"{times[-1] - times[0]:.2f} s, most within 100 ms: {in_one}, median "
          f"{times[len(times) // 2]:.2f} s, largest gap {max(gaps):.2f} s)")
    print("  back at (s): " + " ".join(f"{t:.2f}" for t in times), flush=True)


def load(build, tmp, broker):
    procs = []
    try:
        links = [[tmp / "dev" / f"b{b:02}-s{i}" for i in range(SENSORS)] for b in range(BRIDGES)]
        start_simulators(procs, build / "simulator/btthermo-sim", sum(links, []))
        subscriber = Subscriber(broker.port)
        time.sleep(0.5)
        bridges = [start_bridge(procs, build / "bridge/btthermo-bridge", tmp, f"b{b:02}",
                                links[b], broker.port) for b in range(BRIDGES)]
        for _, log in bridges:
            wait_connected(log, SENSORS)
        deadline = time.monotonic() + 30
        while len(subscriber.values) < BRIDGES * SENSORS and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(2)
        cpu0, t0 = cpu_seconds(broker.proc.pid), time.monotonic()
        time.sleep(WINDOW_S)
        cpu1, t1 = cpu_seconds(broker.proc.pid), time.monotonic()
        # Counted between each sensor's first and last reading received, so
        # what is still on its way when the subscriber stops is not a loss.
        subscriber.stop()
        cpu = cpu1 - cpu0
        print(f"load: {BRIDGES} bridges x {SENSORS} sensors, a reading a second each, one broker: "
              f"broker CPU (user+sys) {cpu:.2f} s over {t1 - t0:.0f} s = "
              f"{100 * cpu / (t1 - t0):.1f} % of a core")
        counted = losses(subscriber.values, t0, t1)
        sent = sum(s for s, _ in counted.values())
        received = sum(r for _, r in counted.values())
        lost = {t: s - r for t, (s, r) in counted.items() if s != r}
        silent = BRIDGES * SENSORS - len(counted)
        print(f"load: {len(counted)} of {BRIDGES * SENSORS} sensors heard on "
              f"btthermo/+/temperature; between each one's first and last reading "
              f"received in those {t1 - t0:.0f} s, "
              f"the simulators sent {sent}, the subscriber received {received}: lost "
              f"{sent - received} ({(sent - received) / max(1, len(counted)):.2f} per sensor; "
              f"sensors with a loss: {len(lost)}; sensors never heard: {silent})", flush=True)
        for topic, n in sorted(lost.items())[:10]:
            print(f"  {topic}: {n} lost")
        restart_spread(broker, "with the jitter (btthermo-bridge)", BRIDGES)
        # The same bridges, their pauses without the random part.
        for bridge, _ in bridges:
            bridge.terminate()
        for bridge, _ in bridges:
            bridge.wait(10)
        procs = [p for p in procs if p.poll() is None]
        before = time.monotonic()
        for b in range(BRIDGES):
            start_bridge(procs, build / "bench/bridge_fixed_pauses", tmp, f"f{b:02}",
                         links[b], broker.port)
        deadline = time.monotonic() + 60
        while len(broker.connections(before)) < BRIDGES and time.monotonic() < deadline:
            time.sleep(0.2)
        restart_spread(broker, "without it (bench/bridge_fixed_pauses)", BRIDGES)
    finally:
        stop_all(procs)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="btthermo-bridge-bench-"))
    broker = Broker(tmp, free_port())
    print(f"bridge bench on {os.cpu_count()} cores, "
          f"{os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE') / 2**30:.0f} GiB",
          flush=True)
    try:
        broker.start()
        memory_and_cpu(build, tmp, broker)
        load(build, tmp, broker)
    except Failure as failure:
        print(f"bridge_bench: {failure}", file=sys.stderr)
        return 1
    finally:
        broker.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
