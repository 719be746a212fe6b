"""Checks a discovery document read from stdin: valid JSON, with the fields
Home Assistant's temperature sensor needs, the entity's name null and the
device's the sensor's.

    check_discovery.py NAME_HEX DEVICE_ID VERSION

NAME_HEX is the sensor (device) name given to the program, as hex bytes (it may hold
any byte); invalid UTF-8 in it must come back as U+FFFD.  Prints what is
wrong and exits 1, or exits 0 silently."""
import json
import sys

name_hex, device_id, version = sys.argv[1:4]
raw = sys.stdin.buffer.read()
try:
    doc = json.loads(raw.decode("utf-8"))
except (UnicodeDecodeError, ValueError) as error:
    sys.exit(f"not JSON: {error}: {raw!r}")

problems = []
def expect(what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: {got!r}, wanted {wanted!r}")

wanted_name = bytes.fromhex(name_hex).decode("utf-8", "replace")
# The entity's own name is null: Home Assistant then shows the device's name
# alone, rather than the device's name followed by the entity's.
if "name" not in doc or doc["name"] is not None:
    problems.append(f"name: {doc.get('name', '(missing)')!r}, wanted null")
device = doc.get("device") or {}
name = device.get("name")
if not isinstance(name, str):
    problems.append(f"device.name: {name!r}")
else:
    # Python may fold an invalid sequence into fewer replacement characters.
    expect("device.name without U+FFFD", name.replace("\ufffd", ""),
           wanted_name.replace("\ufffd", ""))
    expect("device.name has U+FFFD", "\ufffd" in name, "\ufffd" in wanted_name)
expect("unique_id", doc.get("unique_id"), device_id)
expect("device_class", doc.get("device_class"), "temperature")
expect("state_class", doc.get("state_class"), "measurement")
expect("unit_of_measurement", doc.get("unit_of_measurement"), "\u00b0C")
expect("state_topic", doc.get("state_topic"), f"btthermo/{device_id}/temperature")
expect("availability_topic", doc.get("availability_topic"), f"btthermo/{device_id}/status")
expire = doc.get("expire_after")
if not isinstance(expire, int) or isinstance(expire, bool) or expire < 2:
    problems.append(f"expire_after: {expire!r}")
expect("device.identifiers", device.get("identifiers"), [device_id])
expect("device.model", device.get("model"), "btthermo")
expect("device.sw_version", device.get("sw_version"), version)
expect("origin", doc.get("origin"), {"name": "btthermo", "sw_version": version})
if problems:
    sys.exit("; ".join(problems))
