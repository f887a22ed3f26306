#!/usr/bin/env bash
# Debian's Prometheus scrapes `quorvel exporter` searching a simulated fleet
# on loopback, with the shipped alert rules loaded. Its HTTP API is then
# asked what an operator asks: the devices that are up and how many run each
# firmware version; then, one device restarting, which is down, and whether
# the alert for it waits its five minutes; and the count once one device is
# upgraded.
#   prometheus_test.sh QUORVEL QUORVEL_SIM RULES_DIR
set -euo pipefail
quorvel=$1 sim=$2 rules=$(cd "$3" && pwd)

for program in prometheus curl python3; do
    command -v "$program" >/dev/null || { echo "SKIP: $program is missing" >&2; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    local log
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do
        echo "--- $log" >&2
        tail -n 40 "$log" >&2
    done
    exit 1
}

# started LOG SED_SCRIPT: what SED_SCRIPT prints of LOG once the program
# writing it says it, within a minute.
started() {
    local found=""
    for _ in $(seq 600); do
        found=$(sed -n "$2" "$1")
        [[ -n $found ]] && break
        sleep 0.1
    done
    [[ -n $found ]] || fail "nothing in $1 says where it listens"
    echo "$found"
}

(umask 077 && od -An -tx1 -N28 /dev/urandom | tr -d ' \n' >"$work/secret")
export QUORVEL_SECRET_FILE="$work/secret"
cat >"$work/fleet.json" <<'JSON'
{"devices": [
  {"name": "Dispatch desk", "position": "Ground floor", "ports": 16, "mac": "02-51-0D-00-00-01",
   "ip": "127.0.0.11", "firmware": "2.2.0", "password": ""},
  {"name": "Loading bay", "position": "Warehouse A", "ports": 8, "mac": "02-51-0D-00-00-02",
   "ip": "127.0.0.12", "firmware": "2.1.4", "password": ""},
  {"name": "Weighbridge \"north\"", "position": "Gate 2", "ports": 4, "mac": "02-51-0D-00-00-03",
   "ip": "127.0.0.13", "firmware": "2.2.0", "password": ""},
  {"name": "Lab bench", "position": "R&D", "ports": 16, "mac": "02-51-0D-00-00-04",
   "ip": "127.0.0.14", "firmware": "2.2.1b", "password": ""}
]}
JSON
# A restarted device stays silent for a minute: long enough to be seen down.
# An upgraded one comes back at once with 2.3.0.
"$sim" --config "$work/fleet.json" --port 0 --broadcast 127.255.255.255 --reboot-ms 60000 \
    --firmware-after-upload 2.3.0 --restart-after-upload-ms 0 --quiet >"$work/sim.log" 2>&1 &
pids+=($!)
sim_port=$(started "$work/sim.log" 's/^quorvel-sim: listening on .*:\([0-9]*\) with .*/\1/p')
devices=("$quorvel" --port "$sim_port" --broadcast 127.255.255.255)

"${devices[@]}" exporter --listen 127.0.0.1:0 --interval 2 --seconds 1 >"$work/exporter.log" 2>&1 &
pids+=($!)
exporter=$(started "$work/exporter.log" \
    's|^Serving metrics at http://\(127\.0\.0\.1:[0-9]*\)/metrics$|\1|p')

cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $rules/quorvel-alerts.yml
scrape_configs:
  - job_name: quorvel
    static_configs:
      - targets: ["$exporter"]
YAML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address=127.0.0.1:0 >"$work/prometheus.log" 2>&1 &
pids+=($!)
api=$(started "$work/prometheus.log" \
    's/.*msg="Listening on" address=\(127\.0\.0\.1:[0-9]*\).*/\1/p')

# ask PATH [QUERY]: the API's data, as compact JSON.
ask() {
    local answer
    if [[ $# -gt 1 ]]; then
        answer=$(curl -sf --max-time 10 "http://$api/api/v1/$1" --data-urlencode "query=$2") || return 1
    else
        answer=$(curl -sf --max-time 10 "http://$api/api/v1/$1") || return 1
    fi
    python3 -c 'import json, sys; r = json.load(sys.stdin); assert r["status"] == "success"
print(json.dumps(r["data"], sort_keys=True))' <<<"$answer"
}
# vector QUERY LABEL: each sample of an instant query as "LABEL's value=value",
# sorted, on one line.
vector() {
    ask query "$1" | python3 -c 'import json, sys
samples = json.load(sys.stdin)["result"]
print(" ".join(sorted(s["metric"].get(sys.argv[1], "") + "=" + s["value"][1] for s in samples)))' "$2"
}
# until WHAT EXPECTED COMMAND...: COMMAND's output becomes EXPECTED within two minutes.
until_shows() {
    local what=$1 expected=$2 seen=""
    shift 2
    for _ in $(seq 240); do
        seen=$("$@" 2>/dev/null) || seen=""
        [[ $seen == "$expected" ]] && return 0
        sleep 0.5
    done
    fail "$what: expected '$expected', Prometheus says '$seen'"
}

until_shows "the devices that are up" \
    'Dispatch desk=1 Lab bench=1 Loading bay=1 Weighbridge "north"=1' \
    vector 'quorvel_device_info * on (mac) group_left () (quorvel_device_up == 1)' name
until_shows "the devices by firmware version" '2.1.4=1 2.2.0=2 2.2.1b=1' \
    vector 'count by (firmware_version) (quorvel_device_info)' firmware_version
until_shows "the scrape's health" 'quorvel=1' vector 'up' job
until_shows "the last search" '127.0.0.1:'"${exporter#*:}"'=1' \
    vector 'quorvel_last_search_success' instance
rule_names=$(ask rules | python3 -c 'import json, sys
print(" ".join(sorted(r["name"] for g in json.load(sys.stdin)["groups"] for r in g["rules"])))')
[[ $rule_names == "QuorvelDeviceDown QuorvelDeviceListFull QuorvelExporterDown QuorvelFirmwareVersionsMixed QuorvelSearchFailing" ]] ||
    fail "the alert rules loaded are: $rule_names"

# Every metric the rules and the dashboard name is one the exporter serves,
# and each of the dashboard's queries gives an answer.
names=$(ask label/__name__/values | python3 -c 'import json, sys; print("\n".join(json.load(sys.stdin)))')
for name in $(grep -oh 'quorvel_[a-z_]*' "$rules/quorvel-alerts.yml" "$rules/quorvel-fleet-dashboard.json" |
    sort -u); do
    grep -qxF "$name" <<<"$names" || fail "the exporter serves no $name"
done
python3 -c 'import json, sys
def exprs(panel):
    for t in panel.get("targets", []):
        yield t["expr"]
    for p in panel.get("panels", []):
        yield from exprs(p)
for panel in json.load(open(sys.argv[1]))["panels"]:
    for e in exprs(panel):
        print(e.replace("$instance", ".*"))' "$rules/quorvel-fleet-dashboard.json" >"$work/dashboard-queries"
while IFS= read -r query; do
    [[ -n $(vector "$query" instance) ]] || fail "the dashboard's query has no answer: $query"
done <"$work/dashboard-queries"

"${devices[@]}" reboot 127.0.0.12 >"$work/reboot.log" 2>&1 || fail "the reboot of 127.0.0.12 failed"
until_shows "the devices down while one restarts" '02-51-0D-00-00-02=0' \
    vector 'quorvel_device_up == 0' mac
until_shows "the devices up while one restarts" \
    '02-51-0D-00-00-01=1 02-51-0D-00-00-03=1 02-51-0D-00-00-04=1' \
    vector 'quorvel_device_up == 1' mac
# pending ALERTNAME: the states of ALERTNAME's alerts, by device name.
pending() {
    ask alerts | python3 -c 'import json, sys
alerts = [a for a in json.load(sys.stdin)["alerts"] if a["labels"]["alertname"] == sys.argv[1]]
print(" ".join(sorted(a["labels"].get("name", "") + "=" + a["state"] for a in alerts)))' "$1"
}
until_shows "the alert for the device down" 'Loading bay=pending' pending QuorvelDeviceDown

# The versions counted include the device down, as last heard.
head -c 20000 /dev/urandom >"$work/body.bin"
"$quorvel" image pack "$work/body.bin" "$work/fw.hex" >/dev/null
"${devices[@]}" upgrade 127.0.0.11 "$work/fw.hex" >"$work/upgrade.log" 2>&1 ||
    fail "the upgrade of 127.0.0.11 failed"
until_shows "the devices by firmware version after an upgrade" '2.1.4=1 2.2.0=1 2.2.1b=1 2.3.0=1' \
    vector 'count by (firmware_version) (quorvel_device_info)' firmware_version
until_shows "the upgraded device" 'Dispatch desk=1' \
    vector 'quorvel_device_info{firmware_version="2.3.0"} * on (mac) group_left () quorvel_device_up' name

echo "PASS: Prometheus sees the fleet as the simulator plays it"
