#!/usr/bin/env bash
# Starts virtual-keyboard on a free port, runs a command with
# ZAPLOAD_VIRTUAL_HID pointing at it, stops the server, and exits with the
# command's status (77, "skipped", when there is no server program).
#   run-with-server.sh SERVER [server options...] -- COMMAND [args...]
set -u
server=$1; shift
opts=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
[ $# -gt 0 ] && shift
if [ ! -x "$server" ]; then
  echo "virtual-keyboard not found at $server (build the native preset first)"
  exit 77
fi
dir=$(mktemp -d)
# --lifetime keeps a forgotten server from outliving a crashed test run.
"$server" --port 0 --port-file "$dir/port" --lifetime 600000 "${opts[@]}" >"$dir/stdout" 2>"$dir/stderr" &
pid=$!
cleanup() { kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$dir/port" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "virtual-keyboard did not start:"; cat "$dir/stderr"; exit 1; }
  sleep 0.05
done
[ -s "$dir/port" ] || { echo "virtual-keyboard did not report its port"; exit 1; }
export ZAPLOAD_VIRTUAL_HID="127.0.0.1:$(cat "$dir/port")"
"$@"
