#!/usr/bin/env bash
# quorvel watch while its host's link goes down and up: "network away", then
# back, and no device vanished meanwhile, since a watch that cannot send
# cannot tell who is gone. Then a device that falls silent for a while on
# another host vanishes and comes back. The watch goes on through all of it
# and a SIGTERM ends it with status 0.
#   watch_network_away_test.sh QUORVEL QUORVEL_SIM
set -euo pipefail
quorvel=$1
sim=$2
source "$(dirname "${BASH_SOURCE[0]}")/netns_lab.sh"

work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT
lab_secret "$work"

lab_start
lab_host client 10.77.0.1/24
lab_host dev1 10.77.0.11/24
lab_host dev2 10.77.0.12/24

cat >"$work/dev1.json" <<'JSON'
{"devices": [
  {"name": "Dock North", "position": "Bay 1", "ports": 16, "mac": "02-51-00-00-00-01",
   "ip": "10.77.0.11", "firmware": "2.2.0", "password": ""}
]}
JSON
# Silent from 3 s after its start for 8 s: three searches of a second miss it.
cat >"$work/dev2.json" <<'JSON'
{"devices": [
  {"name": "Dock South", "position": "Bay 2", "ports": 32, "mac": "02-51-00-00-00-02",
   "ip": "10.77.0.12", "firmware": "2.2.0", "password": "",
   "faults": {"silent_after_ms": 3000, "silent_for_ms": 8000}}
]}
JSON
lab_spawn dev1 "$work/dev1.log" "$sim" --config "$work/dev1.json"

# Not through lab_exec: $! must be the watch itself (ip execs it), which the
# signal at the end is for.
ip netns exec "${lab_prefix}client" "$quorvel" watch --interval 1 --seconds 1 --json \
    >"$work/events.jsonl" 2>"$work/watch.log" &
watch=$!
lab_pids+=("$watch")

# wait_for EVENT [MAC]: waits (60 s at most) for the watch to tell it.
wait_for() {
    local pattern="\"event\":\"$1\""
    [[ $# -lt 2 ]] || pattern="$pattern,\"mac\":\"$2\""
    for ((tries = 0; tries < 600; tries++)); do
        grep -q "$pattern" "$work/events.jsonl" && return 0
        kill -0 "$watch" 2>/dev/null || lab_fail "$work" "the watch ended before $1 $*"
        sleep 0.1
    done
    cat "$work/events.jsonl" >&2
    lab_fail "$work" "the watch never told $*"
}

wait_for appeared 02-51-00-00-00-01
lab_exec client ip link set eth0 down
wait_for network_away
# Long enough for several searches to fail.
sleep 5
lab_exec client ip link set eth0 up
lab_exec client ip route add default dev eth0 2>/dev/null || true
wait_for network_back
if grep -q '"event":"vanished"' "$work/events.jsonl"; then
    cat "$work/events.jsonl" >&2
    lab_fail "$work" "a device vanished while the network was away"
fi

lab_spawn dev2 "$work/dev2.log" "$sim" --config "$work/dev2.json"
wait_for appeared 02-51-00-00-00-02
wait_for vanished 02-51-00-00-00-02
wait_for came_back 02-51-00-00-00-02

kill -TERM "$watch"
status=0
wait "$watch" || status=$?
cat "$work/events.jsonl"
[[ $status -eq 0 ]] || lab_fail "$work" "the watch exited $status after SIGTERM; want 0"

python3 - "$work/events.jsonl" <<'PY'
import json, sys
events = [json.loads(line) for line in open(sys.argv[1])]
told = [(e["event"], e["mac"]) for e in events]
expected = [
    ("appeared", "02-51-00-00-00-01"),
    ("network_away", None),
    ("network_back", None),
    ("appeared", "02-51-00-00-00-02"),
    ("vanished", "02-51-00-00-00-02"),
    ("came_back", "02-51-00-00-00-02"),
]
assert told == expected, f"told {told}"
away = events[1]
assert "Network is unreachable" in away["reason"], away
print("PASS: the network went away and came back with no device vanished;",
      "a silent device vanished and came back")
PY
