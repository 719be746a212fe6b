#!/usr/bin/env bash
# A private Mosquitto broker for the tests: listens on a free port of
# 127.0.0.1 only, takes one user with a password and no anonymous client,
# keeps nothing on disk, and logs every connection to DIR/broker.log.
#
#   tests/mqtt/test_broker.sh start DIR [USER PASSWORD [PORT [CERT KEY]]]
#       starts it in the background (pid in DIR/broker.pid), waits until it
#       listens, prints its port; DIR is created.  PORT: restart on the
#       same port (a test that stops the broker and brings it back; empty:
#       a free one).  CERT KEY: the listener speaks TLS only, with this
#       certificate and its key (PEM files).
#   tests/mqtt/test_broker.sh stop DIR
#       ends the broker started in DIR, by its pid, and waits for it.
#
# The user defaults to "btthermo" with the password "test-secret".  As root
# the broker must stay root to read a password file of root's (user root).
set -euo pipefail

usage="usage: test_broker.sh start DIR [USER PASSWORD [PORT [CERT KEY]]] | stop DIR"
command=${1:-}; dir=${2:-}
[[ -n $command && -n $dir ]] || { echo "$usage" >&2; exit 2; }

case $command in
start)
  user=${3:-btthermo}; password=${4:-test-secret}; port=${5:-}
  cert=${6:-}; key=${7:-}
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [[ -z $port ]]; then
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  fi
  umask 077
  : >"$dir/passwords"
  mosquitto_passwd -b "$dir/passwords" "$user" "$password"
  cat >"$dir/mosquitto.conf" <<CONF
user $(id -un)
listener $port 127.0.0.1
allow_anonymous false
password_file $dir/passwords
persistence false
log_dest file $dir/broker.log
log_type all
connection_messages true
CONF
  if [[ -n $cert ]]; then
    printf 'certfile %s\nkeyfile %s\n' "$cert" "$key" >>"$dir/mosquitto.conf"
  fi
  mosquitto -c "$dir/mosquitto.conf" >>"$dir/broker.out" 2>&1 &
  echo $! >"$dir/broker.pid"
  for _ in $(seq 100); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null; then
      echo "$port"
      exit 0
    fi
    kill -0 "$(cat "$dir/broker.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "test_broker: mosquitto did not start on port $port:" >&2
  cat "$dir/broker.out" "$dir/broker.log" >&2 2>/dev/null || true
  exit 1
  ;;
stop)
  [[ -f $dir/broker.pid ]] || exit 0
  pid=$(cat "$dir/broker.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/broker.pid"
  ;;
*) echo "$usage" >&2; exit 2 ;;
esac
