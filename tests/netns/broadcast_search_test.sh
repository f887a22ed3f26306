#!/usr/bin/env bash
# A real broadcast search: the client in one namespace sends to
# 255.255.255.255 port 9000; two simulators, each in its own namespace on the
# same bridge, answer for their devices.
#   broadcast_search_test.sh QUORVEL QUORVEL_SIM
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
   "ip": "10.77.0.11", "firmware": "2.2.0", "password": ""},
  {"name": "Dock North B", "position": "Bay 1", "ports": 4, "mac": "02-51-00-00-00-03",
   "ip": "10.77.0.11", "firmware": "2.1.9", "password": "pw"}
]}
JSON
cat >"$work/dev2.json" <<'JSON'
{"devices": [
  {"name": "Dock South", "position": "Bay 2", "ports": 32, "mac": "02-51-00-00-00-02",
   "ip": "10.77.0.12", "firmware": "2.2.0", "password": ""}
]}
JSON
lab_spawn dev1 "$work/dev1.log" "$sim" --config "$work/dev1.json"
lab_spawn dev2 "$work/dev2.log" "$sim" --config "$work/dev2.json"

set +e
lab_exec client "$quorvel" search --seconds 2 --json >"$work/out.json" 2>"$work/err.txt"
status=$?
set -e
cat "$work/out.json"
cat "$work/err.txt" >&2
[[ $status -eq 0 ]] || { echo "FAIL: quorvel search exited $status" >&2; exit 1; }

python3 - "$work/out.json" <<'PY'
import json, sys
devices = {d["mac"]: d for d in json.load(open(sys.argv[1]))}
expected = {
    "02-51-00-00-00-01": ("Dock North", "10.77.0.11", 16, False),
    "02-51-00-00-00-02": ("Dock South", "10.77.0.12", 32, False),
    "02-51-00-00-00-03": ("Dock North B", "10.77.0.11", 4, True),
}
assert set(devices) == set(expected), f"found {sorted(devices)}"
for mac, (name, ip, ports, password) in expected.items():
    d = devices[mac]
    assert (d["name"], d["ip"], d["ports"], d["password"]) == (name, ip, ports, password), d
print("PASS: broadcast search found all three devices")
PY
# The simulators saw the request as a broadcast.
grep -q '255.255.255.255' "$work/dev1.log" || { cat "$work/dev1.log"; exit 1; }
