#!/usr/bin/env bash
# Devices beyond a router: a client network and a device network joined by a
# router namespace. A broadcast search finds the device on the client's LAN
# only; a search with --range also asks each address of the device network
# by unicast, once, and lists the devices there beside the LAN's, the LAN's
# device once though a range holds it too.
#   routed_range_test.sh QUORVEL QUORVEL_SIM
set -euo pipefail
quorvel=$1
sim=$2
source "$(dirname "${BASH_SOURCE[0]}")/netns_lab.sh"

work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT
lab_secret "$work"

fail() { lab_fail "$work" "$@"; }

# gateway NAME ADDRESS: the host's default route goes through the router.
gateway() {
    lab_exec "$1" ip route replace default via "$2" dev eth0
}

lab_start
lab_bridge br1
# The client's LAN, 10.1.0.0/24, on br0; the device network, 10.20.0.0/22, on br1.
lab_host client 10.1.0.1/24
lab_host router 10.1.0.254/24
lab_attach router eth1 10.20.0.254/22 br1
lab_exec router sysctl -qw net.ipv4.ip_forward=1
gateway client 10.1.0.254
lab_host near 10.1.0.11/24
lab_host farlow 10.20.0.11/22 br1
gateway farlow 10.20.0.254
lab_host farhigh 10.20.3.200/22 br1
gateway farhigh 10.20.0.254

# device NAME MAC IP: a simulator in namespace NAME playing one device.
device() {
    cat >"$work/$1.json" <<JSON
{"devices": [{"name": "$1", "position": "lab", "ports": 8, "mac": "$2", "ip": "$3",
              "firmware": "2.2.0"}]}
JSON
    lab_spawn "$1" "$work/$1.log" "$sim" --config "$work/$1.json"
}
device near 02-51-00-00-0a-11 10.1.0.11
device farlow 02-51-00-00-0b-11 10.20.0.11
device farhigh 02-51-00-00-0b-c8 10.20.3.200

# search OUT ARGS...: a search of the client into OUT (JSON), stderr into
# OUT.err; fails unless it exits 0.
search() {
    local out=$1 status=0
    shift
    lab_exec client "$quorvel" search --seconds 2 --json "$@" >"$out" 2>"$out.err" ||
        status=$?
    [[ $status -eq 0 ]] || fail "quorvel search $* exited $status: $(cat "$out.err")"
}

# expect_devices FILE NAME...: FILE lists exactly these devices, each once.
expect_devices() {
    local file=$1
    shift
    python3 - "$file" "$@" <<'PY' || fail "unexpected list in $file: $(cat "$file")"
import json, sys
names = [d["name"] for d in json.load(open(sys.argv[1]))]
assert sorted(names) == sorted(sys.argv[2:]), names
PY
}

search "$work/broadcast.json"
expect_devices "$work/broadcast.json" near
grep -q 'search from' "$work/farlow.log" && fail "a broadcast crossed the router"
echo "PASS: the broadcast search finds the LAN's device only"

started=$(date +%s%N)
search "$work/ranges.json" --range 10.20.0.0/22 --range 10.1.0.0/24
took_ms=$((($(date +%s%N) - started) / 1000000))
expect_devices "$work/ranges.json" near farlow farhigh
python3 - "$work/ranges.json" <<'PY' || fail "unexpected addresses: $(cat "$work/ranges.json")"
import json, sys
ips = {d["name"]: d["ip"] for d in json.load(open(sys.argv[1]))}
assert ips == {"near": "10.1.0.11", "farlow": "10.20.0.11", "farhigh": "10.20.3.200"}, ips
PY
grep -q 'Asking 1276 addresses of 10.20.0.0/22, 10.1.0.0/24 by unicast, 250 a second' \
    "$work/ranges.json.err" || fail "unexpected stderr: $(cat "$work/ranges.json.err")"
# Each far device was asked by unicast from the client, once.
for far in farlow:10.20.0.11 farhigh:10.20.3.200; do
    name=${far%%:*}
    count=$(grep -c "search from 10.1.0.1:[0-9]* to ${far#*:}" "$work/$name.log" || true)
    [[ $count -eq 1 ]] || fail "$name was asked $count times"
done
# 1276 requests at 250 a second take 5.1 s, then 2 s of grace, after the
# broadcast's 2 s: the pace held, with room for a busy machine.
((took_ms >= 9000)) || fail "the search took $took_ms ms: faster than its pace"
echo "PASS: --range finds the devices beyond the router, the LAN's device once ($took_ms ms)"
