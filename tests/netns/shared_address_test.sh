#!/usr/bin/env bash
# Two devices on one LAN hold the same address, each behind its own
# interface, and a third answers from .13 while its record names .99. A
# unicast to the shared address reaches only the device ARP picked; the
# look-up by address also broadcasts on the LAN, so the tool hears both,
# lists both and uploads to neither. The third is listed and upgraded where it
# answers, and .99 is not found.
#   shared_address_test.sh QUORVEL QUORVEL_SIM
set -euo pipefail
quorvel=$1
sim=$2
source "$(dirname "${BASH_SOURCE[0]}")/netns_lab.sh"

work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT
lab_secret "$work"

lab_start
lab_host client 10.77.0.1/24
lab_host twin1 10.77.0.11/24
lab_host twin2 10.77.0.11/24
lab_host moved 10.77.0.13/24

device() {
    cat >"$work/$1.json" <<JSON
{"devices": [{"name": "$1", "position": "lab", "ports": 8, "mac": "$2", "ip": "$3",
              "firmware": "2.2.0", "password": ""$4}]}
JSON
    mkdir -p "$work/bodies-$1"
    lab_spawn "$1" "$work/$1.log" "$sim" --config "$work/$1.json" --upload-dir "$work/bodies-$1"
}
device twin1 02-51-00-00-00-31 10.77.0.11 ""
device twin2 02-51-00-00-00-32 10.77.0.11 ""
device moved 02-51-00-00-00-33 10.77.0.13 ', "faults": {"record_ip": "10.77.0.99"}'

fail() {
    echo "FAIL: $*" >&2
    cat "$work/out.txt" "$work/err.txt" >&2 || true
    lab_fail "$work" "$*"
}

head -c 4096 /dev/urandom >"$work/body.bin"
"$quorvel" image pack "$work/body.bin" "$work/fw.hex" >/dev/null

# Asked by address, both twins are listed, with the warning.
set +e
lab_exec client "$quorvel" connect 10.77.0.11 --json >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
[[ $status -eq 0 ]] || fail "connect exited $status"
grep -q '10.77.0.11 is answered by 2 devices' "$work/err.txt" || fail "no warning of the twins"
python3 - "$work/out.txt" <<'PY' || fail "connect did not list both twins"
import json, sys
listed = sorted((d["mac"], d["ip"]) for d in json.load(open(sys.argv[1])))
assert listed == [("02-51-00-00-00-31", "10.77.0.11"), ("02-51-00-00-00-32", "10.77.0.11")], listed
PY

# An upgrade by the shared address goes to neither.
set +e
lab_exec client "$quorvel" upgrade 10.77.0.11 "$work/fw.hex" >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
[[ $status -eq 9 ]] || fail "upgrade of the shared address exited $status, want 9"
grep -qx '10.77.0.11 is answered by 2 devices: not upgraded' "$work/err.txt" ||
    fail "upgrade of the shared address said something else"

# A reboot by the shared address goes to neither.
set +e
lab_exec client "$quorvel" reboot 10.77.0.11 >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
[[ $status -eq 64 ]] || fail "reboot of the shared address exited $status, want 64"
grep -q 'name the device by its MAC address' "$work/err.txt" || fail "no advice to name the MAC"

# The misrecorded device, named by where it answers and where its record says.
set +e
lab_exec client "$quorvel" upgrade 10.77.0.13 10.77.0.99 "$work/fw.hex" --parallel 2 --json \
    >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
[[ $status -eq 9 ]] || fail "upgrade of .13 and .99 exited $status, want 9"
python3 - "$work/out.txt" <<'PY' || fail "the report of .13 and .99 is wrong"
import json, sys
report = [(d["mac"], d["ip"], d["result"]) for d in json.load(open(sys.argv[1]))]
assert report == [("02-51-00-00-00-33", "10.77.0.13", "DEV_OK"),
                  (None, "10.77.0.99", "DEV_NO_ANSWER")], report
PY
grep -q '02-51-00-00-00-33 answers from 10.77.0.13, but its record gives 10.77.0.99' \
    "$work/err.txt" || fail "no warning of the record's address"

# What each device holds: the misrecorded one the body, the twins nothing.
cmp -s "$work/body.bin" "$work/bodies-moved/02-51-00-00-00-33.bin" ||
    fail "the device at .13 does not hold the body"
for twin in twin1 twin2; do
    [[ -z $(ls -A "$work/bodies-$twin") ]] || fail "$twin was sent a body"
done
echo "PASS: both devices of the shared address heard and left alone; .13 upgraded where it answers"
