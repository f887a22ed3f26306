# Helpers for tests that need a real LAN: network namespaces joined by a
# bridge, so that broadcasts to 255.255.255.255 stay inside the test.
# Source this file; every namespace and process it makes is removed on exit.

# Exit status ctest counts as "skipped".
readonly SKIP=77

lab_prefix="qv$$"
lab_namespaces=()
lab_pids=()

lab_skip() {
    echo "SKIP: $*" >&2
    exit "$SKIP"
}

# lab_fail DIR MESSAGE...: the failure, then every log in DIR, and exit 1.
lab_fail() {
    local dir=$1 log
    shift
    echo "FAIL: $*" >&2
    for log in "$dir"/*.log; do
        echo "--- $log" >&2
        cat "$log" >&2
    done
    exit 1
}

lab_cleanup() {
    local pid ns
    for pid in "${lab_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    for ns in "${lab_namespaces[@]}"; do
        ip netns delete "$ns" 2>/dev/null || true
    done
}
trap lab_cleanup EXIT

# lab_secret DIR: a throw-away protocol secret in DIR, exported for the
# client and the simulators alike.
lab_secret() {
    (umask 077 && od -An -tx1 -N28 /dev/urandom | tr -d ' \n' >"$1/secret")
    export QUORVEL_SECRET_FILE="$1/secret"
}

# Makes the bridge namespace, or skips when this machine cannot.
lab_start() {
    [[ $(id -u) -eq 0 ]] || lab_skip "network namespaces need root"
    command -v ip >/dev/null || lab_skip "the ip command (iproute2) is missing"
    local bridge="${lab_prefix}br"
    ip netns add "$bridge" 2>/dev/null || lab_skip "cannot create network namespaces here"
    lab_namespaces+=("$bridge")
    ip -n "$bridge" link add br0 type bridge || lab_skip "cannot create a bridge here"
    ip -n "$bridge" link set br0 up
    ip -n "$bridge" link set lo up
}

# lab_bridge BRIDGE: one more LAN, a bridge named BRIDGE beside br0 in the
# bridge namespace.
lab_bridge() {
    local bridge="${lab_prefix}br"
    ip -n "$bridge" link add "$1" type bridge
    ip -n "$bridge" link set "$1" up
}

# lab_host NAME ADDRESS/PREFIX [BRIDGE]: a namespace with one interface, eth0,
# on the bridge (br0 unless named) and a default route through it, so
# broadcasts leave on that interface.
lab_host() {
    local name="${lab_prefix}$1" address=$2 lan=${3:-br0} bridge="${lab_prefix}br"
    ip netns add "$name"
    lab_namespaces+=("$name")
    ip link add "${lab_prefix}$1" netns "$name" type veth peer name "p$1$$" netns "$bridge"
    ip -n "$bridge" link set "p$1$$" master "$lan" up
    ip -n "$name" link set lo up
    ip -n "$name" link set "${lab_prefix}$1" name eth0
    ip -n "$name" addr add "$address" dev eth0
    ip -n "$name" link set eth0 up
    ip -n "$name" route add default dev eth0
}

# lab_attach NAME IFNAME ADDRESS/PREFIX BRIDGE: one more interface of a
# host, on another bridge, reaching its own subnet only: the default route
# stays on eth0.
lab_attach() {
    local name="${lab_prefix}$1" interface=$2 address=$3 lan=$4 bridge="${lab_prefix}br"
    ip link add "$interface" netns "$name" type veth peer name "$1-$interface" netns "$bridge"
    ip -n "$bridge" link set "$1-$interface" master "$lan" up
    ip -n "$name" addr add "$address" dev "$interface"
    ip -n "$name" link set "$interface" up
}

# lab_exec NAME COMMAND...: runs a command in a host's namespace.
lab_exec() {
    local name="${lab_prefix}$1"
    shift
    ip netns exec "$name" "$@"
}

# lab_spawn NAME LOG COMMAND...: starts a command in a host's namespace in
# the background and waits for its first line of output in LOG.
lab_spawn() {
    local name="${lab_prefix}$1" log=$2
    shift 2
    ip netns exec "$name" "$@" >"$log" 2>&1 &
    lab_pids+=("$!")
    local tries=0
    until [[ -s "$log" ]]; do
        ((++tries < 100)) || { cat "$log"; echo "FAIL: $* did not start" >&2; exit 1; }
        sleep 0.1
    done
}

# lab_isolated NAME: a host with its loopback up and nothing else: no
# interface, no route, so every send off the host fails.
lab_isolated() {
    local name="${lab_prefix}$1"
    ip netns add "$name"
    lab_namespaces+=("$name")
    ip -n "$name" link set lo up
}
