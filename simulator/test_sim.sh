#!/usr/bin/env bash
# Checks btthermo-sim's command line and the bytes it sends over the pty.
# Usage: test_sim.sh PATH-TO-btthermo-sim        (exits nonzero on failure)
set -u
sim=${1:?usage: test_sim.sh PATH-TO-btthermo-sim}
command -v python3 >/dev/null || { echo "test_sim.sh: python3 is needed" >&2; exit 1; }

tmp=$(mktemp -d)
pid= reader=
cleanup() {
    [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
    [[ -n $reader ]] && kill -KILL "$reader" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# --- help -------------------------------------------------------------------
out=$(timeout 5 "$sim" --help 2>"$tmp/err"); rc=$?
if [[ $rc -eq 0 && $out == Usage:* && $out == *--values* && ! -s $tmp/err ]]; then
    ok "--help"
else
    fail "--help: rc=$rc, stdout starts '${out:0:40}', stderr '$(<"$tmp/err")'"
fi

# --- bad arguments: exit 2, nothing on stdout, one matching line on stderr ----
printf '20 1\n# comment\n\n25 abc\n' >"$tmp/bad-script"
touch "$tmp/plain-file"
bad_cases=(
    "--bogus|unknown option '--bogus'.*--help"
    "--values 256|--values: bad value '256'.*--help"
    "--values abc|--values: bad value 'abc'.*--help"
    "--values|--values needs a value.*--help"
    "--interval 0|--interval: bad value '0'.*--help"
    "--silent --flood|--silent and --flood cannot be combined.*--help"
    "--script $tmp/no-such-file|cannot open '$tmp/no-such-file'.*--help"
    "--script $tmp/bad-script|bad-script line 4: bad duration 'abc'.*--help"
    "--link $tmp/plain-file|refusing to replace '$tmp/plain-file'"
    "--return-after 1|--return-after needs --hangup-after.*--help"
    "--hangup-after 1 --return-after 0|--return-after: bad duration '0'.*--help"
    "--hangup-after 1 --cycles 2|--cycles needs --return-after.*--help"
    "--hangup-after 1 --return-after 1 --cycles 0|--cycles: bad value '0'.*--help"
)
for case in "${bad_cases[@]}"; do
    IFS='|' read -r args pattern <<<"$case"
    read -ra argv <<<"$args"
    out=$(timeout 5 "$sim" "${argv[@]}" 2>"$tmp/err"); rc=$?
    err=$(<"$tmp/err")
    if [[ $rc -eq 2 && -z $out && $err =~ $pattern ]]; then
        ok "rejects: $args"
    else
        fail "'$args': rc=$rc (want 2), stdout '$out', stderr '$err' (want /$pattern/)"
    fi
done
[[ -f $tmp/plain-file && ! -L $tmp/plain-file ]] || fail "--link replaced a regular file"

# --- pty behaviour --------------------------------------------------------
# reader.py PATH COUNT SECONDS FLAG [DEVICES]: creates FLAG once running,
# waits up to 5 s for PATH to open, then reads until COUNT bytes, SECONDS
# pass or a hang-up; prints the bytes as hex, then "HUP" on a hang-up.  With
# DEVICES > 1 it opens PATH again after each hang-up, up to DEVICES times in
# all, as a program that reconnects does, and prints what each device sent,
# separated by spaces.  Each simulator starts only after its reader is up,
# so a slow reader cannot miss the first values.  The reader leaves the
# terminal settings alone: data only arrives untranslated and unbuffered if
# the simulator has put the pty in raw mode.
cat >"$tmp/reader.py" <<'EOF'
import errno, os, select, sys, time
path, want, limit = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
devices = int(sys.argv[5]) if len(sys.argv) > 5 else 1
open(sys.argv[4], "w").close()

def open_when_there():
    give_up = time.monotonic() + 5
    while True:
        try:
            return os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        except FileNotFoundError:
            if time.monotonic() > give_up:
                sys.exit("reader: " + path + " never appeared")
            time.sleep(0.01)

segments, total, end = [], 0, None
for _ in range(devices):
    fd = open_when_there()
    if end is None:
        end = time.monotonic() + limit
    data, tail = bytearray(), ""
    while total + len(data) < want and (left := end - time.monotonic()) > 0:
        if not select.select([fd], [], [], left)[0]:
            continue
        try:
            chunk = os.read(fd, want - total - len(data))
        except BlockingIOError:
            continue
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            chunk = b""
        if not chunk:
            tail = "HUP"
            break
        data += chunk
    os.close(fd)
    segments.append(data.hex() + tail)
    total += len(data)
    if not tail:
        break
print(" ".join(segments))
EOF
printf '# value seconds\n5 1\n\n6 1  # then 6 forever\n' >"$tmp/script"

# args | bytes to read | seconds | devices to read from (default 1) |
# stdout lines, by their first word (default "ready") | expected hex (regex)
pty_cases=(
    "--values 23 --order zero-first --interval 50|8|3|||(0017){4}"
    "--values 200 --order value-first --interval 50|8|3|||(c800){4}"
    "--values 9 --order alternate --interval 50|8|3|||(00090900){2}|(09000009){2}"
    "--script $tmp/script --interval 50|60|5|||(0005)+(0006)+"
    "--values 5,6 --hold 1 --interval 50|60|5|||(0005)+(0006)+"
    "--values 5,6 --hold 0.3 --loop --interval 50|60|5|||(0005)+(0006)+(0005)+(0006|0005)*"
    "--silent|2|0.5|||"
    "--stray --values 7|2|0.5|||07"
    "--flood|1024|3|||(0017){512}"
    "--hangup-after 0.3 --interval 50|100000|3||ready gone|(0017)*HUP"
    # Present 0.4 s, away 0.3 s, twice, then present for good; one value per
    # appearance.
    "--values 5,6,7 --hold 0.7 --hangup-after 0.4 --return-after 0.3 --cycles 2 --interval 50|100000|2.5|3|ready gone ready gone ready|(0005)+HUP (0006)+HUP (0007)+"
)
n=0
for case in "${pty_cases[@]}"; do
    IFS='|' read -r args count seconds devices lines expected <<<"$case"
    read -ra argv <<<"$args"
    n=$((n + 1))
    link=$tmp/case$n/dev/COM3
    [[ $n -eq 1 ]] && { mkdir -p -m 700 "${link%/*}"; ln -s /nonexistent "$link"; }  # must be replaced
    rm -f "$tmp/reader-up"
    python3 "$tmp/reader.py" "$link" "$count" "$seconds" "$tmp/reader-up" "${devices:-1}" >"$tmp/got" &
    reader=$!
    for _ in $(seq 100); do [[ -e $tmp/reader-up ]] && break; sleep 0.05; done
    # Started directly, not under `timeout`: that one follows a forwarded signal
    # with SIGCONTs to the whole group, which can wedge a sanitizer build exiting.
    "$sim" --link "$link" "${argv[@]}" >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    for _ in $(seq 100); do
        grep -q '^ready ' "$tmp/out" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    ready=$(head -n 1 "$tmp/out")
    slave=${ready#ready }
    if [[ $ready != "ready /dev/"* ]]; then
        fail "'$args': no ready line (stdout '$(<"$tmp/out")', stderr '$(<"$tmp/err")')"
    elif [[ $(readlink "$link") != "$slave" || $(stat -c %a "${link%/*}") != 700 ]]; then
        fail "'$args': link $link -> '$(readlink "$link")' (want $slave, parent mode 700)"
    else
        wait "$reader"
        got=$(<"$tmp/got")
        if [[ $got =~ ^($expected)$ ]]; then
            ok "sends /$expected/: $args"
        else
            fail "'$args': read '${got:0:80}' (want /$expected/)"
        fi
    fi
    kill -KILL "$reader" 2>/dev/null  # if it was not waited for above
    # A device that stays (last said "ready") has its link pointing to it.
    if [[ ${lines:-ready} == *ready ]]; then
        last=$(tail -n 1 "$tmp/out")
        if [[ $last != "ready /dev/"* || $(readlink "$link") != "${last#ready }" ]]; then
            fail "'$args': last said '$last', link -> '$(readlink "$link")'"
        fi
    fi
    [[ $args == *--hangup-after* && $args != *--return-after* ]] || kill -TERM "$pid" 2>/dev/null
    timeout 5 tail --pid="$pid" -f /dev/null || kill -KILL "$pid" 2>/dev/null
    wait "$pid"; rc=$?
    pid=
    if [[ $rc -ne 0 || -e $link || -L $link ]]; then
        fail "'$args': exit status $rc (want 0, 137 = did not end within 5 s), link left: $([[ -L $link ]] && echo yes || echo no)"
    else
        ok "ends with status 0 and removes the link: $args"
    fi
    # One "ready" line per device and a "gone" line, naming the same device,
    # for each hang-up.
    said=() named=() prev=
    while read -r word device; do
        said+=("$word")
        [[ $word == gone && $device != "$prev" ]] && named+=("$device")
        prev=$device
    done <"$tmp/out"
    if [[ "${said[*]}" == "${lines:-ready}" && ${#named[@]} -eq 0 ]]; then
        ok "says '${lines:-ready}': $args"
    else
        fail "'$args': said '${said[*]}' (want '${lines:-ready}'), stdout '$(<"$tmp/out")'"
    fi
done

# --- --fd: pairs over an inherited socket; the simulator ends when the other
# end closes it, or closes it itself after --hangup-after -----------------------
fd_check() {
    /usr/bin/python3 - "$sim" "$@" <<'PY'
import socket, subprocess, sys
sim, mode = sys.argv[1], sys.argv[2]
ours, theirs = socket.socketpair()
n = str(theirs.fileno())
args = [sim, "--fd", str(theirs.fileno()), "--values", "37", "--interval", "20"]
if mode == "hangup":
    args += ["--hangup-after", "0.3"]
p = subprocess.Popen(args, pass_fds=(theirs.fileno(),), stdout=subprocess.PIPE, text=True)
theirs.close()
ours.settimeout(5)
data = b""
while len(data) < 4:
    chunk = ours.recv(4)
    if not chunk:
        break
    data += chunk
if data[:4] != bytes([0, 37, 0, 37]):
    sys.exit("pairs: %r" % data)
if mode == "close":
    ours.close()
else:
    while ours.recv(64):
        pass  # until the simulator's own hang-up
out, _ = p.communicate(timeout=5)
if p.returncode != 0 or out.split() != ["ready", "fd", n, "gone", "fd", n]:
    sys.exit("exit %d, said %r" % (p.returncode, out))
PY
}
for mode in close hangup; do
    if fd_check "$mode" 2>"$tmp/err"; then
        ok "--fd: pairs, then the end ($mode)"
    else
        fail "--fd ($mode): $(<"$tmp/err")"
    fi
done
if out=$(timeout 5 "$sim" --fd 9 9</dev/null --link "$tmp/x" 2>&1); then
    fail "--fd with --link accepted"
elif [[ $out == *"--fd cannot be used with --link"* ]]; then
    ok "--fd refuses --link"
else
    fail "--fd with --link: '$out'"
fi

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
