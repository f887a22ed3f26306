#!/usr/bin/env bash
# A device whose address lies outside the client's subnet is found by a
# broadcast search, given an address inside the subnet by broadcast, and then
# found at that address by a unicast search.
#   broadcast_set_ip_test.sh QUORVEL QUORVEL_SIM
set -euo pipefail
quorvel=$1
sim=$2
source "$(dirname "${BASH_SOURCE[0]}")/netns_lab.sh"

work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT
lab_secret "$work"
printf 'far-away\n' >"$work/password"
chmod 600 "$work/password"

fail() {
    echo "FAIL: $*" >&2
    cat "$work/dev.log" >&2
    exit 1
}

lab_start
lab_host client 10.77.0.1/24
lab_host dev 10.77.0.11/24

cat >"$work/dev.json" <<'JSON'
{"devices": [
  {"name": "Far Away", "position": "Other subnet", "ports": 8, "mac": "02-51-00-00-00-05",
   "ip": "192.168.77.5", "firmware": "2.2.0", "password": "far-away"}
]}
JSON
lab_spawn dev "$work/dev.log" "$sim" --config "$work/dev.json"

# Unicast cannot reach the device where it says it is.
set +e
lab_exec client "$quorvel" connect 192.168.77.5 >/dev/null 2>"$work/err.txt"
status=$?
set -e
[[ $status -eq 2 ]] || fail "connect 192.168.77.5 exited $status, expected 2"

# A real device cannot be moved to loopback: refused once it is found, nothing sent.
set +e
lab_exec client "$quorvel" set-ip 02:51:00:00:00:05 127.0.0.5 --seconds 1 \
    --password-file "$work/password" >/dev/null 2>"$work/err.txt"
status=$?
set -e
[[ $status -eq 64 ]] || fail "set-ip to loopback exited $status, expected 64"
grep -q 'No device can use the address \[127.0.0.5\]' "$work/err.txt" ||
    fail "unexpected message: $(cat "$work/err.txt")"
grep -q 'moves from' "$work/dev.log" && fail "a set-ip reached the device"

# Found by MAC address through a broadcast search, then given a new address by broadcast.
set +e
lab_exec client "$quorvel" set-ip 02:51:00:00:00:05 10.77.0.21 --seconds 2 \
    --password-file "$work/password" >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
cat "$work/out.txt"
cat "$work/err.txt" >&2
[[ $status -eq 0 ]] || fail "quorvel set-ip exited $status"
[[ $(cat "$work/out.txt") == "IP address changed OK!" ]] || fail "unexpected output"
grep -q 'set-ip from 10.77.0.1:[0-9]* to 255.255.255.255: .* moves from 192.168.77.5 to 10.77.0.21' \
    "$work/dev.log" || fail "the simulator did not see a broadcast set-ip"

# The device's interface answers at the new address too.
ip -n "${lab_prefix}dev" addr add 10.77.0.21/24 dev eth0
set +e
lab_exec client "$quorvel" connect 10.77.0.21 --json >"$work/out.json" 2>"$work/err.txt"
status=$?
set -e
cat "$work/out.json"
[[ $status -eq 0 ]] || fail "connect 10.77.0.21 exited $status: $(cat "$work/err.txt")"

python3 - "$work/out.json" <<'PY'
import json, sys
devices = json.load(open(sys.argv[1]))
assert len(devices) == 1, devices
d = devices[0]
assert (d["mac"], d["ip"], d["name"]) == ("02-51-00-00-00-05", "10.77.0.21", "Far Away"), d
print("PASS: the device was moved into the subnet by broadcast and found there")
PY
