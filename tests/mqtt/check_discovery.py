"""Checks a discovery document read from stdin: valid JSON, with the fields
Home Assistant's temperature sensor needs, the entity's name null and the
device's the sensor's.

    check_discovery.py NAME_HEX DEVICE_ID VERSION [BRIDGE_ID [ENTITY]]

NAME_HEX is the sensor (device) name given to the program, as hex bytes (it may hold
any byte); invalid UTF-8 in it must come back as U+FFFD.  With BRIDGE_ID the
document is a bridge's: its availability is the list of the bridge's status
and the sensor's, both needed ("all"); ENTITY "problem" checks the
sensor's problem entity (a binary_sensor) instead of its temperature.
Prints what is wrong and exits 1, or exits 0 silently."""
import json
import sys

name_hex, device_id, version = sys.argv[1:4]
bridge_id = sys.argv[4] if len(sys.argv) > 4 else None
entity = sys.argv[5] if len(sys.argv) > 5 else "temperature"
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
if entity == "problem":
    # Unnamed: Home Assistant names it after its class, in its own language.
    if "name" in doc:
        problems.append(f"name: {doc['name']!r}, wanted none")
elif "name" not in doc or doc["name"] is not None:
    # The entity's own name is null: Home Assistant then shows the device's
    # name alone, rather than the device's name followed by the entity's.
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
if entity == "problem":
    expect("unique_id", doc.get("unique_id"), f"{device_id}_problem")
    expect("device_class", doc.get("device_class"), "problem")
    expect("state_topic", doc.get("state_topic"), f"btthermo/{device_id}/problem")
    expect("payload_on", doc.get("payload_on", "ON"), "ON")
    expect("payload_off", doc.get("payload_off", "OFF"), "OFF")
    expect("json_attributes_topic", doc.get("json_attributes_topic"),
           f"btthermo/{device_id}/alarm")
    for field in ("unit_of_measurement", "state_class", "expire_after"):
        if field in doc:
            problems.append(f"{field} in a binary_sensor")
else:
    expect("unique_id", doc.get("unique_id"), device_id)
    expect("device_class", doc.get("device_class"), "temperature")
    expect("state_class", doc.get("state_class"), "measurement")
    expect("unit_of_measurement", doc.get("unit_of_measurement"), "\u00b0C")
    expect("state_topic", doc.get("state_topic"), f"btthermo/{device_id}/temperature")
    expire = doc.get("expire_after")
    if not isinstance(expire, int) or isinstance(expire, bool) or expire < 2:
        problems.append(f"expire_after: {expire!r}")
if bridge_id is None:
    expect("availability_topic", doc.get("availability_topic"), f"btthermo/{device_id}/status")
else:
    # Both must say "online": a bridge gone or a sensor silent is unavailable.
    if "availability_topic" in doc:
        problems.append("availability_topic beside the availability list")
    expect("availability", doc.get("availability"),
           [{"topic": f"btthermo/{bridge_id}/status"}, {"topic": f"btthermo/{device_id}/status"}])
    expect("availability_mode", doc.get("availability_mode"), "all")
expect("device.identifiers", device.get("identifiers"), [device_id])
expect("device.model", device.get("model"), "btthermo")
expect("device.sw_version", device.get("sw_version"), version)
expect("origin", doc.get("origin"), {"name": "btthermo", "sw_version": version})
if problems:
    sys.exit("; ".join(problems))
