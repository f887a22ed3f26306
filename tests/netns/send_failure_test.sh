#!/usr/bin/env bash
# A host with no route: every request fails to leave it. The tool still keeps
# the send schedule and its exit status, and says why nothing answered.
#   send_failure_test.sh QUORVEL
set -euo pipefail
quorvel=$1
source "$(dirname "${BASH_SOURCE[0]}")/netns_lab.sh"

work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT
lab_secret "$work"

lab_start
lab_isolated lone

failures=0
# expect STATUS MESSAGE ARGS...: quorvel ARGS exits with STATUS and prints
# exactly MESSAGE on standard error.
expect() {
    local want_status=$1 want_message=$2 status=0
    shift 2
    lab_exec lone "$quorvel" "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
    local message
    message=$(cat "$work/err.txt")
    if [[ $status -ne $want_status || "$message" != "$want_message" ]]; then
        echo "FAIL: quorvel $*: status $status (want $want_status), said: $message" >&2
        failures=$((failures + 1))
    fi
    if [[ -s "$work/out.txt" ]]; then
        echo "FAIL: quorvel $*: printed a result: $(cat "$work/out.txt")" >&2
        failures=$((failures + 1))
    fi
}

reason="(sending failed: Network is unreachable)"
expect 2 "Quorvel device not found or no power! $reason" search --seconds 1
expect 2 "Device not found or no power! $reason" connect 10.1.2.3
expect 2 "Device not found or no power! $reason" reboot 02-51-00-00-00-01 --seconds 1
expect 2 "Quorvel device not found or no power! $reason" search --seconds 1 \
    --broadcast 10.1.2.255 --json

[[ $failures -eq 0 ]] || exit 1
echo "send failures are reported with their reason"
