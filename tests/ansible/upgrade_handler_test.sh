#!/usr/bin/env bash
# upgrade_handler.yml against a simulated fleet on loopback, run on the
# controller itself: one device below the release, one on it. In check
# mode, then for real, then again, each run's recap read as an operator
# reads it: the firmware task shows "changed" and its handler runs while a
# device is upgraded, nothing reaches a device in check mode, and the last
# run changes nothing.
#   upgrade_handler_test.sh QUORVEL QUORVEL_SIM COLLECTIONS_DIR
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
cleanup() {
    [[ -z $sim_pid ]] || kill "$sim_pid" 2>/dev/null || true
    [[ -z $sim_pid ]] || wait "$sim_pid" 2>/dev/null || true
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
cat >"$work/fleet.json" <<JSON
{"devices": [
  {"name": "Dispatch desk", "position": "Ground floor", "ports": 16, "mac": "02-51-0D-00-00-01",
   "ip": "127.0.0.11", "firmware": "2.2.0", "password": "desk-secret"},
  {"name": "Loading bay", "position": "Warehouse A", "ports": 8, "mac": "02-51-0D-00-00-02",
   "ip": "127.0.0.12", "firmware": "2.3.0", "password": ""}
]}
JSON
mkdir "$work/uploads"
"$sim" --config "$work/fleet.json" --port 0 --upload-dir "$work/uploads" \
    --firmware-after-upload 2.3.0 --reboot-ms 300 >"$work/sim.log" 2>&1 &
sim_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/^quorvel-sim: listening on .*:\([0-9]*\) with .*/\1/p' "$work/sim.log")
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || fail "the simulator did not start"

head -c 100000 /dev/urandom >"$work/body.bin"
"$quorvel" image pack "$work/body.bin" "$work/fw.hex" >/dev/null
cat >"$work/inventory.yml" <<YAML
sites:
  hosts:
    depot:
      ansible_connection: local
      ansible_python_interpreter: /usr/bin/python3
      device_passwords:
        02-51-0D-00-00-01: desk-secret
  vars:
    quorvel_executable: $quorvel
    quorvel_secret_file: $QUORVEL_SECRET_FILE
    quorvel_port: $port
    firmware_image: $work/fw.hex
YAML

# play NAME [OPTIONS...]: ansible-playbook into NAME.log, which must end well.
play() {
    local name=$1 status=0
    shift
    env HOME="$work" ANSIBLE_COLLECTIONS_PATH="$collections" ANSIBLE_NOCOLOR=1 \
        ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_RETRY_FILES_ENABLED=0 \
        ansible-playbook -i "$work/inventory.yml" "$here/upgrade_handler.yml" "$@" \
        >"$work/$name.log" 2>&1 || status=$?
    [[ $status -eq 0 ]] || fail "ansible-playbook $* exited $status"
    ! grep -q 'desk-secret' "$work/$name.log" || fail "the device password shows in $name.log"
}
# shows NAME PATTERN...: each line is in NAME.log.
shows() {
    local name=$1 line
    shift
    for line in "$@"; do
        grep -qF -- "$line" "$work/$name.log" || fail "$name.log lacks: $line"
    done
}
# recap NAME OK CHANGED: the host's recap in NAME.log, nothing failed or skipped.
recap() {
    grep -qE "^depot +: ok=$2 +changed=$3 +unreachable=0 +failed=0 +skipped=0 " "$work/$1.log" ||
        fail "$1.log: no recap of ok=$2 changed=$3 with nothing failed or skipped"
}
reached() { grep -cE 'body stored|restarts' "$work/sim.log" || true; }

upgraded='changed: [depot] => (item=02-51-0D-00-00-01)'
play check --check
shows check 'TASK [Upgrade every device not yet on 2.3.0]' 'changed: [depot]' \
    'RUNNING HANDLER [Restart the upgraded devices]' "$upgraded"
recap check 2 2
[[ $(reached) -eq 0 && -z $(find "$work/uploads" -type f) ]] || fail "check mode reached a device"
echo "PASS: check mode foresaw the upgrade and the restart, and sent neither"

play first
shows first 'changed: [depot]' 'RUNNING HANDLER [Restart the upgraded devices]' "$upgraded"
recap first 2 2
cmp -s "$work/body.bin" "$work/uploads/02-51-0D-00-00-01.bin" ||
    fail "the device below the release does not hold the body"
[[ ! -e $work/uploads/02-51-0D-00-00-02.bin ]] || fail "the device on the release was upgraded"
grep -q 'Dispatch desk (02-51-0D-00-00-01) restarts' "$work/sim.log" ||
    fail "the handler did not restart the device upgraded"
echo "PASS: the upgrade showed changed and its handler restarted the device upgraded"

before=$(reached)
play second
shows second 'ok: [depot]'
recap second 1 0
! grep -q 'RUNNING HANDLER' "$work/second.log" || fail "the handler ran with nothing upgraded"
[[ $(reached) -eq $before ]] || fail "the second run reached a device"
echo "PASS: run again, nothing changed and no handler ran"
