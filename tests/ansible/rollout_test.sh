#!/usr/bin/env bash
# rollout.yml against a simulated fleet on loopback, run on the controller
# itself, each run's recap and messages read as an operator reads them. The
# first device of the first wave takes the image and comes back running its
# old firmware: the task fails with the tool's words and nothing reaches the
# devices of the later waves. A retry from the kept report, with nothing
# fixed, fails the same way. Once the device boots the image, the retry
# upgrades every device, verified, and shows changed; the rollout run again
# then skips every device and changes nothing.
#   rollout_test.sh QUORVEL QUORVEL_SIM COLLECTIONS_DIR
set -euo pipefail
quorvel=$1
sim=$2
collections=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if ! command -v ansible-playbook >/dev/null; then
    echo "SKIP: ansible-playbook (ansible-core) is missing"
    exit 77
fi

work=$(mktemp -d)
sim_pid=""
stop_simulator() {
    [[ -z $sim_pid ]] || kill "$sim_pid" 2>/dev/null || true
    [[ -z $sim_pid ]] || wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    local log
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do
        echo "--- $log" >&2
        cat "$log" >&2
    done
    exit 1
}

(umask 077 && od -An -tx1 -N28 /dev/urandom | tr -d ' \n' >"$work/secret")
export QUORVEL_SECRET_FILE="$work/secret"
mkdir "$work/uploads"

# simulator FAULTS: the fleet, Till 1's faults a JSON object, on a port of
# its own; every device takes 2.3.0 and restarts after an upload.
simulator() {
    local port=""
    stop_simulator
    cat >"$work/fleet.json" <<JSON
{"devices": [
  {"name": "Till 1", "position": "Front", "ports": 8, "mac": "02-51-0E-00-00-01",
   "ip": "127.0.0.31", "firmware": "2.2.0", "password": "", "faults": $1},
  {"name": "Till 2", "position": "Front", "ports": 8, "mac": "02-51-0E-00-00-02",
   "ip": "127.0.0.32", "firmware": "2.2.0", "password": ""},
  {"name": "Dispatch desk", "position": "Office", "ports": 16, "mac": "02-51-0E-00-00-03",
   "ip": "127.0.0.33", "firmware": "2.1.4", "password": "desk-secret"},
  {"name": "Scales", "position": "Back", "ports": 4, "mac": "02-51-0E-00-00-04",
   "ip": "127.0.0.34", "firmware": "2.2.0", "password": ""}
]}
JSON
    "$sim" --config "$work/fleet.json" --port 0 --upload-dir "$work/uploads" \
        --firmware-after-upload 2.3.0 --restart-after-upload-ms 500 >>"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        port=$(sed -n 's/^quorvel-sim: listening on .*:\([0-9]*\) with .*/\1/p' "$work/sim.log" |
            tail -n 1)
        [[ -n $port && $port != "${sim_port:-}" ]] && break
        port=""
        sleep 0.1
    done
    [[ -n $port ]] || fail "the simulator did not start"
    sim_port=$port
    cat >"$work/inventory.yml" <<YAML
sites:
  hosts:
    depot:
      ansible_connection: local
      ansible_python_interpreter: /usr/bin/python3
      device_passwords:
        02-51-0E-00-00-03: desk-secret
      rollout_devices: [02-51-0E-00-00-01, 02-51-0E-00-00-02, 02-51-0E-00-00-03, 02-51-0E-00-00-04]
  vars:
    quorvel_executable: $quorvel
    quorvel_secret_file: $QUORVEL_SECRET_FILE
    quorvel_port: $port
    firmware_image: $work/fw.hex
    rollout_report: $work/rollout-report.json
    # Time for a restart of half a second and the searches that then find
    # the device, on a loaded machine.
    verify_timeout: 20
YAML
}

head -c 100000 /dev/urandom >"$work/body.bin"
"$quorvel" image pack "$work/body.bin" "$work/fw.hex" >/dev/null

# play NAME STATUS [OPTIONS...]: ansible-playbook into NAME.log, which must
# end with STATUS.
play() {
    local name=$1 expected=$2 status=0
    shift 2
    env HOME="$work" ANSIBLE_COLLECTIONS_PATH="$collections" ANSIBLE_NOCOLOR=1 \
        ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_RETRY_FILES_ENABLED=0 \
        ansible-playbook -i "$work/inventory.yml" "$here/rollout.yml" "$@" \
        >"$work/$name.log" 2>&1 || status=$?
    [[ $status -eq $expected ]] || fail "ansible-playbook $* exited $status, not $expected"
    ! grep -q 'desk-secret' "$work/$name.log" || fail "the device password shows in $name.log"
}
# shows NAME LINE...: each line is in NAME.log.
shows() {
    local name=$1 line
    shift
    for line in "$@"; do
        grep -qF -- "$line" "$work/$name.log" || fail "$name.log lacks: $line"
    done
}
# rollout_shows NAME RESULT: the rollout task's line in NAME.log begins with RESULT.
rollout_shows() {
    local line
    line=$(sed -n '/^TASK \[Roll out 2.3.0 in waves\]/{n;p;q}' "$work/$1.log")
    [[ $line == "$2"* ]] || fail "$1.log: the rollout task shows \"$line\", not $2"
}
# recap NAME OK CHANGED FAILED SKIPPED: the host's recap in NAME.log.
recap() {
    grep -qE "^depot +: ok=$2 +changed=$3 +unreachable=0 +failed=$4 +skipped=$5 " "$work/$1.log" ||
        fail "$1.log: no recap of ok=$2 changed=$3 failed=$4 skipped=$5"
}
# stored MAC: how many bodies the device took.
stored() { grep -c "($1): completed.*body stored" "$work/sim.log" || true; }

fallback='Not verified: took the image but reports 2.2.0, not 2.3.0, after 20 s'
left_out='02-51-0E-00-00-02, 02-51-0E-00-00-03, 02-51-0E-00-00-04: Left out: the rollout stopped'
left_out+=' in wave 1, where 1 of 1 failed (more than 0 allowed)'
# The first wave's device falls back to the firmware it had.
simulator '{"fallback_after_upload": true}'
play fallback 2
rollout_shows fallback 'fatal: [depot]: FAILED!'
shows fallback \
    "\"msg\": \"1 of 4 devices failed: 02-51-0E-00-00-01 (127.0.0.31): $fallback; $left_out\"" \
    'TASK [Keep the report of a rollout that failed]' \
    '"msg": "02-51-0E-00-00-01 wave 1: 2.2.0 -> 2.2.0, OTHER_VERSION"' \
    '"msg": "02-51-0E-00-00-04 wave 3: 2.2.0 -> -, LEFT_OUT"'
recap fallback 2 1 1 0
[[ $(stored 02-51-0E-00-00-01) -eq 1 ]] || fail "the first wave's device did not take the image"
[[ $(find "$work/uploads" -type f) == "$work/uploads/02-51-0E-00-00-01.bin" ]] ||
    fail "the rollout went beyond its first wave: $(find "$work/uploads" -type f)"
echo "PASS: the device that fell back failed the task with the tool's words; the later waves" \
    "got nothing"

play retry_unfixed 2 -e retry=true
rollout_shows retry_unfixed 'fatal: [depot]: FAILED!'
shows retry_unfixed "\"msg\": \"1 of 4 devices failed: 02-51-0E-00-00-01 (127.0.0.31): $fallback; $left_out\""
recap retry_unfixed 2 1 1 0
[[ $(stored 02-51-0E-00-00-01) -eq 2 ]] || fail "the retry did not upload to the device that failed"
[[ $(find "$work/uploads" -type f | wc -l) -eq 1 ]] || fail "the retry went beyond its first wave"
echo "PASS: a retry from the report with nothing fixed failed the same way"

# The device boots the image from now on.
simulator '{}'
play retry_fixed 0 -e retry=true
rollout_shows retry_fixed 'changed: [depot]'
shows retry_fixed \
    '"msg": "02-51-0E-00-00-01 wave 1: 2.2.0 -> 2.3.0, VERIFIED"' \
    '"msg": "02-51-0E-00-00-02 wave 2: 2.2.0 -> 2.3.0, VERIFIED"' \
    '"msg": "02-51-0E-00-00-03 wave 3: 2.1.4 -> 2.3.0, VERIFIED"' \
    '"msg": "02-51-0E-00-00-04 wave 3: 2.2.0 -> 2.3.0, VERIFIED"'
recap retry_fixed 2 1 0 1
for n in 1 2 3 4; do
    cmp -s "$work/body.bin" "$work/uploads/02-51-0E-00-00-0$n.bin" ||
        fail "device 02-51-0E-00-00-0$n does not hold the body"
done
echo "PASS: the retry upgraded every device, each verified running 2.3.0, and showed changed"

before=$(grep -c 'body stored' "$work/sim.log")
play again 0
rollout_shows again 'ok: [depot]'
shows again '"msg": "02-51-0E-00-00-02 wave -: 2.3.0 -> -, SKIPPED"'
recap again 2 0 0 1
[[ $(grep -c 'body stored' "$work/sim.log") -eq $before ]] || fail "the run again uploaded"
echo "PASS: the rollout run again skipped every device on 2.3.0 and changed nothing"
