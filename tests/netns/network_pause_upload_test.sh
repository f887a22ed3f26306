#!/usr/bin/env bash
# A pause on the network near the end of an upload: the link from the tool's
# host goes down for 1.5 s while the last part of the body is on its way. The
# device's idle rule ends the body early, keeps the shorter image and signals
# completion. The tool must report the transfer as failed, not as an upgrade.
#   network_pause_upload_test.sh QUORVEL QUORVEL_SIM
set -euo pipefail
quorvel=$1
sim=$2
source "$(dirname "${BASH_SOURCE[0]}")/netns_lab.sh"

work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT
lab_secret "$work"

lab_start
lab_host client 10.77.0.1/24
lab_host dev 10.77.0.11/24
# A link of 10 Mbit/s: the 4 MiB body takes about 3.5 s on the wire.
lab_exec client tc qdisc add dev eth0 root tbf rate 10mbit burst 32kbit latency 400ms 2>/dev/null ||
    lab_skip "no token bucket queue (tc tbf) here"

cat >"$work/dev.json" <<'JSON'
{"devices": [
  {"name": "Far Shed", "position": "Yard", "ports": 8, "mac": "02-51-00-00-00-21",
   "ip": "10.77.0.11", "firmware": "2.2.0", "password": ""}
]}
JSON
mkdir "$work/bodies"
lab_spawn dev "$work/dev.log" "$sim" --config "$work/dev.json" --upload-dir "$work/bodies" \
    --upload-idle-ms 300

body_bytes=$((4 * 1024 * 1024))
head -c "$body_bytes" /dev/urandom >"$work/body.bin"
"$quorvel" image pack "$work/body.bin" "$work/fw.hex" >/dev/null

# Not a terminal, so progress comes as lines "upload: N%".
lab_exec client "$quorvel" upgrade --no-search 10.77.0.11 "$work/fw.hex" \
    >"$work/out.txt" 2>"$work/err.txt" &
upgrade=$!
lab_pids+=("$upgrade")

# Once most of the body has gone, the link goes down for 1.5 s.
for ((tries = 0; tries < 300; tries++)); do
    grep -Eq '^upload: (9[0-9])%' "$work/out.txt" && break
    kill -0 "$upgrade" 2>/dev/null || break
    sleep 0.02
done
grep -Eq '^upload: (9[0-9])%' "$work/out.txt" ||
    { cat "$work/out.txt" "$work/err.txt"; echo "FAIL: the upload never neared its end" >&2; exit 1; }
lab_exec client ip link set eth0 down
sleep 1.5
lab_exec client ip link set eth0 up

status=0
wait "$upgrade" || status=$?
cat "$work/err.txt" >&2
failures=0
if [[ $status -ne 7 ]] || ! grep -qx 'File tramsmit error or password error!' "$work/err.txt"; then
    echo "FAIL: the tool exited $status; want 7 and the transfer error" >&2
    tail -n 3 "$work/out.txt" >&2
    failures=1
fi
if grep -q 'successful' "$work/out.txt" "$work/err.txt"; then
    echo "FAIL: the tool called it an upgrade" >&2
    failures=1
fi

# What the device holds: the pause must really have cut the body short, or
# this run showed nothing.
stored="$work/bodies/02-51-00-00-00-21.bin"
for ((tries = 0; tries < 100; tries++)); do
    [[ -f "$stored" ]] && break
    sleep 0.05
done
held=$(stat -c %s "$stored" 2>/dev/null || echo 0)
echo "the device holds $held of $body_bytes bytes"
if [[ $held -ge $body_bytes ]]; then
    echo "FAIL: the device took the whole body; the pause did not cut it" >&2
    cat "$work/dev.log" >&2
    failures=1
fi
[[ $failures -eq 0 ]] || exit 1
echo "PASS: a body cut short by a network pause is a failed transfer"
