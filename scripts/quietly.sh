# Sourced by the scripts: runs a step with its output kept aside, shown only
# when the step fails, so that a broken build tells why.
#   quietly COMMAND [ARGS...]
quietly() {
    local log status=0
    log=$(mktemp)
    "$@" >"$log" 2>&1 || status=$?
    if [[ $status -ne 0 ]]; then
        cat "$log" >&2
        echo "$(basename "$0"): failed ($status): $*" >&2
    fi
    rm -f "$log"
    return "$status"
}
