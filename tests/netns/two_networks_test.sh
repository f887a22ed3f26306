#!/usr/bin/env bash
# A client with two network cards: its default route leads to net A only,
# yet a broadcast search finds the devices on both nets, one of them outside
# both subnets, and one cabled to both is listed once. A command by MAC
# address reaches the device on net B; --interface narrows the broadcasts to
# the nets named, and a name that leads nowhere is refused before anything
# is sent.
#   two_networks_test.sh QUORVEL QUORVEL_SIM
set -euo pipefail
quorvel=$1
sim=$2
source "$(dirname "${BASH_SOURCE[0]}")/netns_lab.sh"

work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT
lab_secret "$work"
printf 'far-away\n' >"$work/password"
chmod 600 "$work/password"

fail() { lab_fail "$work" "$@"; }

lab_start
lab_bridge br1
lab_host client 10.1.0.1/24
lab_attach client eth1 10.2.0.1/24 br1
lab_host north 10.1.0.11/24
lab_host south 10.2.0.12/24 br1
lab_host far 172.16.5.5/16 br1
lab_host both 10.1.0.14/24
lab_attach both eth1 10.2.0.14/24 br1

# device NAME MAC IP [PASSWORD]: a simulator in namespace NAME playing one device.
device() {
    cat >"$work/$1.json" <<JSON
{"devices": [{"name": "$1", "position": "lab", "ports": 8, "mac": "$2", "ip": "$3",
              "firmware": "2.2.0", "password": "${4:-}"}]}
JSON
    lab_spawn "$1" "$work/$1.log" "$sim" --config "$work/$1.json"
}
device north 02-51-00-00-0a-11 10.1.0.11
device south 02-51-00-00-0b-12 10.2.0.12
device far 02-51-00-00-0b-05 172.16.5.5 far-away
device both 02-51-00-00-0c-14 10.1.0.14

# search OUT ARGS...: a search of the client into OUT (JSON); fails unless it exits 0.
search() {
    local out=$1 status=0
    shift
    lab_exec client "$quorvel" "$@" search --seconds 2 --json >"$out" 2>"$work/err.txt" ||
        status=$?
    [[ $status -eq 0 ]] || fail "quorvel $* search exited $status: $(cat "$work/err.txt")"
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

search "$work/all.json"
expect_devices "$work/all.json" north south far both
# One copy left by each card, from its own address; the device on both nets
# heard both and answered both.
grep -q 'search from 10.1.0.1:[0-9]* to 255.255.255.255' "$work/north.log" || fail "nothing on net A"
grep -q 'search from 10.2.0.1:[0-9]* to 255.255.255.255' "$work/far.log" || fail "nothing on net B"
grep -q 'search from 10.1.0.1:' "$work/both.log" && grep -q 'search from 10.2.0.1:' "$work/both.log" ||
    fail "the device on both nets did not hear both cards"
echo "PASS: one search found the devices on both nets, each once"

search "$work/b.json" --interface eth1
expect_devices "$work/b.json" south far both
search "$work/a.json" --interface eth0
expect_devices "$work/a.json" north both
search "$work/ab.json" --interface eth1 --interface eth0
expect_devices "$work/ab.json" north south far both
echo "PASS: --interface narrows the search to its nets"

# Found by MAC address behind the second card, given an address on net B by broadcast.
status=0
lab_exec client "$quorvel" set-ip 02:51:00:00:0b:05 10.2.0.21 --seconds 2 \
    --password-file "$work/password" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[[ $status -eq 0 ]] || fail "set-ip exited $status: $(cat "$work/err.txt")"
[[ $(cat "$work/out.txt") == "IP address changed OK!" ]] || fail "set-ip said $(cat "$work/out.txt")"
grep -q 'set-ip from 10.2.0.1:[0-9]* to 255.255.255.255: .* moves from 172.16.5.5 to 10.2.0.21' \
    "$work/far.log" || fail "the device on net B did not get the set-ip by broadcast"
echo "PASS: set-ip by MAC reached the device on the second net"

# Names that lead nowhere are usage errors, told before anything is sent.
before=$(grep -c 'search from' "$work/north.log")
for name in eth7 lo; do
    status=0
    lab_exec client "$quorvel" --interface "$name" search --seconds 1 \
        >"$work/out.txt" 2>"$work/err.txt" || status=$?
    [[ $status -eq 64 ]] || fail "--interface $name exited $status, expected 64"
    grep -q -- "--interface $name: .*(usable: eth0, eth1)" "$work/err.txt" ||
        fail "unexpected message: $(cat "$work/err.txt")"
done
[[ $(grep -c 'search from' "$work/north.log") -eq $before ]] || fail "a refused search was sent"
echo "PASS: an interface that leads nowhere exits 64"
