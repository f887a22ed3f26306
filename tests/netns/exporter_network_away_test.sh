#!/usr/bin/env bash
# quorvel exporter while its host's link goes down and up: the failed
# searches count in the errors metric, the network's going and coming back
# are said once each on stderr, /metrics is served throughout, and a SIGTERM
# ends it with status 0. search --prometheus with the link down writes a
# failed search's metrics.
#   exporter_network_away_test.sh QUORVEL QUORVEL_SIM
set -euo pipefail
quorvel=$1
sim=$2
source "$(dirname "${BASH_SOURCE[0]}")/netns_lab.sh"

work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT
lab_secret "$work"
command -v curl >/dev/null || lab_skip "curl is missing"

lab_start
lab_host client 10.78.0.1/24
lab_host dev1 10.78.0.11/24

cat >"$work/dev1.json" <<'JSON'
{"devices": [
  {"name": "Dock North", "position": "Bay 1", "ports": 16, "mac": "02-51-00-00-00-01",
   "ip": "10.78.0.11", "firmware": "2.2.0", "password": ""}
]}
JSON
lab_spawn dev1 "$work/dev1.log" "$sim" --config "$work/dev1.json"

# Not through lab_exec: $! must be the exporter itself (ip execs it), which
# the signal at the end is for.
ip netns exec "${lab_prefix}client" "$quorvel" exporter --listen 127.0.0.1:0 --interval 1 \
    --seconds 1 2>"$work/exporter.log" &
exporter=$!
lab_pids+=("$exporter")

url=
for ((tries = 0; tries < 100; tries++)); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/metrics' "$work/exporter.log" || true)
    [[ -z $url ]] || break
    sleep 0.1
done
[[ -n $url ]] || lab_fail "$work" "the exporter never said where it serves"

# wait_for LINE: waits (60 s at most) until /metrics has that line.
wait_for() {
    for ((tries = 0; tries < 600; tries++)); do
        lab_exec client curl -sf --max-time 5 "$url" >"$work/metrics.txt" &&
            grep -qxF "$1" "$work/metrics.txt" && return 0
        kill -0 "$exporter" 2>/dev/null || lab_fail "$work" "the exporter ended before: $1"
        sleep 0.1
    done
    cat "$work/metrics.txt" >&2
    lab_fail "$work" "the metrics never showed: $1"
}

wait_for 'quorvel_device_up{mac="02-51-00-00-00-01"} 1'
wait_for 'quorvel_search_errors_total 0'

lab_exec client ip link set eth0 down
wait_for 'quorvel_last_search_success 0'
# Long enough for several searches to fail.
sleep 3
wait_for 'quorvel_last_search_success 0'
errors=$(sed -n 's/^quorvel_search_errors_total //p' "$work/metrics.txt")
((errors >= 2)) || lab_fail "$work" "$errors failed searches counted; want 2 or more"

lab_exec client "$quorvel" search --seconds 1 --prometheus "$work/once.prom" \
    >/dev/null 2>"$work/search.log" || true
for line in 'quorvel_last_search_success 0' 'quorvel_search_errors_total 1'; do
    grep -qxF "$line" "$work/once.prom" || lab_fail "$work" "search --prometheus lacks: $line"
done

lab_exec client ip link set eth0 up
lab_exec client ip route add default dev eth0 2>/dev/null || true
wait_for 'quorvel_last_search_success 1'
wait_for 'quorvel_device_up{mac="02-51-00-00-00-01"} 1'

kill -TERM "$exporter"
status=0
wait "$exporter" || status=$?
[[ $status -eq 0 ]] || lab_fail "$work" "the exporter exited $status after SIGTERM; want 0"

away=$(grep -c '^The network went away' "$work/exporter.log" || true)
back=$(grep -c '^The network is back' "$work/exporter.log" || true)
if [[ $away -ne 1 || $back -ne 1 ]]; then
    lab_fail "$work" "the network's going said $away times and its return $back; want once each"
fi
grep -q 'Network is unreachable' "$work/exporter.log" ||
    lab_fail "$work" "the exporter did not say why the network went away"
echo "PASS: failed searches counted, the network's going and return said once each"
