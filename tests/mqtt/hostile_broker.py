"""A fake MQTT 3.1.1 broker on 127.0.0.1 that misbehaves on purpose, for the
tests of the clients' defences (Linux: tests/mqtt/hostile_broker_test.cpp;
Windows, under Wine: tests/wine/mqtt_hostile_broker_test.cpp).

    hostile_broker.py PORT_FILE LOG_FILE [LIFETIME_S]

Writes the port it listens on to PORT_FILE once it listens, and one line per
event to LOG_FILE; ends by itself after LIFETIME_S seconds (120 by default).
Every connection is answered CONNACK (accepted), SUBSCRIBE with SUBACK,
PINGREQ with PINGRESP and a QoS 1 PUBLISH with PUBACK.  Once the client has
subscribed, the client id ("_" read as "-") says what it is sent next:

  oversize        a PUBLISH announcing 268,435,455 bytes, then its body in
                  64 KiB pieces, 16 MiB at most, until the client closes;
                  logs "oversize closed after N" (N: body bytes sent) or
                  "oversize sent N" when it gave up with the client there,
                  and then is silent as below ("oversize stalled after N":
                  the client stopped reading)
  unsubscribed    a PUBLISH on "elsewhere/not-subscribed" ("not-for-you"),
                  then one on the filter subscribed to ("for-you")
  endless-length  a PUBLISH's first byte and three continuation bytes of
                  its length, then silence: pings are read and not answered
  anything else   nothing more: a broker that behaves
"""
import os
import socket
import sys
import threading
import time

OVERSIZE_HEADER = bytes([0x30, 0xFF, 0xFF, 0xFF, 0x7F])  # 268,435,455
CHUNK = 64 * 1024
MOST_SENT = 16 * 1024 * 1024

log_lock = threading.Lock()


def log(path, line):
    with log_lock, open(path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        piece = conn.recv(count - len(data))
        if not piece:
            raise ConnectionError("closed")
        data += piece
    return data


def read_packet(conn):
    first = read_exact(conn, 1)[0]
    length, multiplier = 0, 1
    for _ in range(4):
        digit = read_exact(conn, 1)[0]
        length += (digit & 0x7F) * multiplier
        multiplier *= 128
        if not digit & 0x80:
            break
    return first, read_exact(conn, length)


def string_at(body, at):
    size = int.from_bytes(body[at:at + 2], "big")
    return body[at + 2:at + 2 + size].decode("utf-8", "replace"), at + 2 + size


def publish(topic, payload):
    name = topic.encode()
    body = len(name).to_bytes(2, "big") + name + payload
    assert len(body) < 128
    return bytes([0x30, len(body)]) + body


def send_oversize(conn, log_path):
    sent = 0
    try:
        conn.sendall(OVERSIZE_HEADER)
        conn.settimeout(2)
        piece = b"x" * CHUNK
        while sent < MOST_SENT:
            conn.sendall(piece)
            sent += CHUNK
            time.sleep(0.01)
    except socket.timeout:
        log(log_path, f"oversize stalled after {sent}")
        return False
    except OSError:
        log(log_path, f"oversize closed after {sent}")
        return False
    finally:
        conn.settimeout(None)
    log(log_path, f"oversize sent {sent}")
    return True


def serve(conn, log_path):
    client_id = "?"
    silent = False
    try:
        first, body = read_packet(conn)
        if first >> 4 != 1:
            return
        _, at = string_at(body, 0)           # "MQTT"
        at += 4                              # level, flags, keep-alive
        client_id, _ = string_at(body, at)
        log(log_path, f"connected {client_id}")
        conn.sendall(bytes([0x20, 0x02, 0x00, 0x00]))
        while True:
            first, body = read_packet(conn)
            kind = first >> 4
            if kind == 8:                    # SUBSCRIBE
                packet_id = body[:2]
                topic, _ = string_at(body, 2)
                conn.sendall(bytes([0x90, 0x03]) + packet_id + b"\x00")
                log(log_path, f"subscribed {client_id} {topic}")
                # A device id folds "-" into "_": either names the act.
                scenario = client_id.replace("_", "-")
                if scenario == "oversize":
                    if not send_oversize(conn, log_path):
                        return
                    silent = True
                if scenario == "unsubscribed":
                    conn.sendall(publish("elsewhere/not-subscribed", b"not-for-you"))
                    conn.sendall(publish(topic, b"for-you"))
                if scenario == "endless-length":
                    conn.sendall(bytes([0x30, 0xFF, 0xFF, 0xFF]))
                    silent = True
            elif kind == 12 and not silent:  # PINGREQ
                conn.sendall(bytes([0xD0, 0x00]))
            elif kind == 3 and (first >> 1) & 3 == 1:  # PUBLISH at QoS 1
                topic, at = string_at(body, 0)
                conn.sendall(bytes([0x40, 0x02]) + body[at:at + 2])
            elif kind == 14:                 # DISCONNECT
                return
    except (OSError, ConnectionError):
        pass
    finally:
        log(log_path, f"closed {client_id}")
        conn.close()


def main():
    port_file, log_path = sys.argv[1], sys.argv[2]
    lifetime = float(sys.argv[3]) if len(sys.argv) > 3 else 120
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.5)
    with open(port_file + ".new", "w", encoding="utf-8") as out:
        out.write(str(listener.getsockname()[1]))
    os.replace(port_file + ".new", port_file)
    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(lifetime)
        threading.Thread(target=serve, args=(conn, log_path), daemon=True).start()


if __name__ == "__main__":
    main()
