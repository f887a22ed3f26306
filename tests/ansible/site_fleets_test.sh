#!/usr/bin/env bash
# Two sites, each a host with an OpenSSH server and a simulated fleet on the
# host's own LAN, and a controller routed to both hosts but to none of the
# devices. ansible-playbook on the controller, with an inventory of the two
# hosts, runs site_upgrade.yml: in check mode first (nothing uploaded), then
# for real (the devices below the release get the image, byte for byte; one
# device has ports killed, another is rebooted), then again, which changes
# nothing.
#   site_fleets_test.sh QUORVEL QUORVEL_SIM COLLECTIONS_DIR
set -euo pipefail
quorvel=$1
sim=$2
collections=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../netns/netns_lab.sh"

command -v ansible-playbook >/dev/null || lab_skip "ansible-playbook (ansible-core) is missing"
[[ -x /usr/sbin/sshd ]] || lab_skip "sshd (openssh-server) is missing"

work=$(mktemp -d)
# Whatever a namespace still runs (an SSH session, a module's tool) ends
# with it; then the namespaces go, then the files.
end_namespaces() {
    local ns pid
    for ns in "${lab_namespaces[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill "$pid" 2>/dev/null || true
        done
    done
    lab_cleanup
    rm -rf "$work"
}
trap end_namespaces EXIT
lab_secret "$work"

fail() { lab_fail "$work" "$@"; }

lab_start
lab_bridge br1
# Each site's LAN: the host's eth0 and a namespace holding its devices'
# addresses, where one simulator plays them all.
lab_host sa 10.1.0.1/24
lab_host fa 10.1.0.11/24
lab_host sb 10.2.0.1/24 br1
lab_host fb 10.2.0.11/24 br1
for address in 10.1.0.12 10.1.0.13; do ip -n "${lab_prefix}fa" addr add "$address/24" dev eth0; done
for address in 10.2.0.12 10.2.0.13; do ip -n "${lab_prefix}fb" addr add "$address/24" dev eth0; done

# The controller: a routed link to each host and nothing else. Hosts do not
# forward, so the devices stay out of its reach.
lab_isolated ctl
ctl="${lab_prefix}ctl"
link() {
    local site=$1 net=$2
    ip link add "wan$site" netns "$ctl" type veth peer name wan netns "${lab_prefix}s$site"
    ip -n "$ctl" addr add "10.90.$net.1/30" dev "wan$site"
    ip -n "$ctl" link set "wan$site" up
    ip -n "${lab_prefix}s$site" addr add "10.90.$net.2/30" dev wan
    ip -n "${lab_prefix}s$site" link set wan up
}
link a 1
link b 2

# fleet SITE NAME:MAC:IP:FIRMWARE:PASSWORD...: the site's simulator.
fleet() {
    local site=$1 entry devices="" name mac ip firmware password
    shift
    for entry in "$@"; do
        IFS=: read -r name mac ip firmware password <<<"$entry"
        devices+="${devices:+,}{\"name\": \"$name\", \"position\": \"site $site\", \"ports\": 8,
            \"mac\": \"$mac\", \"ip\": \"$ip\", \"firmware\": \"$firmware\", \"password\": \"$password\"}"
    done
    echo "{\"devices\": [$devices]}" >"$work/fleet-$site.json"
    mkdir "$work/uploads-$site"
    lab_spawn "f$site" "$work/fleet-$site.log" "$sim" --config "$work/fleet-$site.json" \
        --upload-dir "$work/uploads-$site" --firmware-after-upload 2.3.0 --reboot-ms 300
}
fleet a "Till 1:02-51-0A-00-00-01:10.1.0.11:2.1.4:a1-secret" \
    "Till 2:02-51-0A-00-00-02:10.1.0.12:2.3.0:" \
    "Scales:02-51-0A-00-00-03:10.1.0.13:2.2.0:"
fleet b "Gate:02-51-0B-00-00-01:10.2.0.11:2.0.7:b1-secret" \
    "Dock 1:02-51-0B-00-00-02:10.2.0.12:2.3.1:" \
    "Dock 2:02-51-0B-00-00-03:10.2.0.13:2.2.1b:b3-secret"

# SSH: keys made here, one server per host on its routed address.
ssh-keygen -q -t ed25519 -N '' -C site-host -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -C controller -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
: >"$work/known_hosts"
# The privilege separation folder sshd insists on, as its package's service makes it.
mkdir -p /run/sshd
for site in a b; do
    address="10.90.$([[ $site == a ]] && echo 1 || echo 2).2"
    echo "$address $(cat "$work/host_key.pub")" >>"$work/known_hosts"
    cat >"$work/sshd-$site.conf" <<CONF
ListenAddress $address
HostKey $work/host_key
PidFile $work/sshd-$site.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp /usr/lib/openssh/sftp-server
CONF
    lab_spawn "s$site" "$work/sshd-$site.log" /usr/sbin/sshd -D -e -f "$work/sshd-$site.conf"
done

# The controller reaches the hosts only.
status=0
lab_exec ctl "$quorvel" --port 9000 connect 10.1.0.11 >"$work/out.txt" 2>&1 || status=$?
[[ $status -eq 2 ]] && grep -q "Network is unreachable" "$work/out.txt" ||
    fail "the controller reached a device (exit $status): $(cat "$work/out.txt")"

head -c 200000 /dev/urandom >"$work/body.bin"
"$quorvel" image pack "$work/body.bin" "$work/fw.hex" >/dev/null

cat >"$work/inventory.yml" <<YAML
sites:
  hosts:
    site-a:
      ansible_host: 10.90.1.2
      device_passwords:
        02-51-0A-00-00-01: a1-secret
      reboot_after_upgrade: [02-51-0A-00-00-01, 02-51-0A-00-00-02]
      kill_ports_after_upgrade: {}
    site-b:
      ansible_host: 10.90.2.2
      device_passwords:
        02-51-0B-00-00-01: b1-secret
        02-51-0B-00-00-03: b3-secret
      reboot_after_upgrade: []
      kill_ports_after_upgrade:
        02-51-0B-00-00-01: [1, 2, 8]
  vars:
    ansible_user: root
    ansible_ssh_private_key_file: $work/user_key
    ansible_python_interpreter: /usr/bin/python3
    quorvel_executable: $quorvel
    quorvel_secret_file: $QUORVEL_SECRET_FILE
    quorvel_interfaces: [eth0]
    firmware_image: $work/fw.hex
YAML
cat >"$work/ansible.cfg" <<CFG
[defaults]
forks = 2
local_tmp = $work/ansible-local
remote_tmp = $work/ansible-remote
retry_files_enabled = False
nocolor = True
[ssh_connection]
pipelining = True
ssh_args = -F /dev/null -o ControlMaster=no -o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes
CFG

# play NAME [OPTIONS...]: ansible-playbook on the controller into NAME.log,
# which must end well; the recap's changed count of each host into NAME.changed.
play() {
    local name=$1 status=0 start=$SECONDS
    shift
    lab_exec ctl env HOME="$work" ANSIBLE_CONFIG="$work/ansible.cfg" \
        ANSIBLE_COLLECTIONS_PATH="$collections" \
        ansible-playbook -i "$work/inventory.yml" "$here/site_upgrade.yml" "$@" \
        >"$work/$name.log" 2>&1 || status=$?
    [[ $status -eq 0 ]] || fail "ansible-playbook $* exited $status"
    sed -n 's/^\(site-[ab]\) *: .*changed=\([0-9]*\).*/\1 \2/p' "$work/$name.log" >"$work/$name.changed"
    [[ $(wc -l <"$work/$name.changed") -eq 2 ]] || fail "no recap of both hosts in $name.log"
    if grep -qE 'a1-secret|b1-secret|b3-secret' "$work/$name.log"; then
        fail "a device password shows in $name.log"
    fi
    echo "ansible-playbook $*: $((SECONDS - start)) s"
}

started=$SECONDS
play check --check
[[ -z $(find "$work"/uploads-* -type f) ]] || fail "check mode uploaded"
grep -q '^site-a [1-9]' "$work/check.changed" && grep -q '^site-b [1-9]' "$work/check.changed" ||
    fail "check mode foresaw no change: $(cat "$work/check.changed")"
if grep -qE 'kills ports|restarts' "$work"/fleet-*.log; then
    fail "check mode sent a command"
fi
echo "PASS: check mode foresaw the upgrades and changed nothing"

play first
for upload in a/02-51-0A-00-00-01 a/02-51-0A-00-00-03 b/02-51-0B-00-00-01 b/02-51-0B-00-00-03; do
    cmp -s "$work/body.bin" "$work/uploads-${upload%%/*}/${upload#*/}.bin" ||
        fail "device ${upload#*/} of site ${upload%%/*} does not hold the body"
done
[[ $(find "$work"/uploads-* -type f | wc -l) -eq 4 ]] ||
    fail "devices at the release were upgraded: $(find "$work"/uploads-* -type f)"
grep -q 'Gate (02-51-0B-00-00-01) kills ports 1,2,8' "$work/fleet-b.log" ||
    fail "site b's gate did not have its ports killed"
grep -q 'Till 1 (02-51-0A-00-00-01) restarts' "$work/fleet-a.log" ||
    fail "site a's till 1 did not restart"
[[ $(cat "$work"/fleet-*.log | grep -cE 'kills ports|restarts') -eq 2 ]] ||
    fail "commands went to devices not upgraded"
grep -q '^site-a [1-9]' "$work/first.changed" && grep -q '^site-b [1-9]' "$work/first.changed" ||
    fail "the upgrade reported no change: $(cat "$work/first.changed")"
[[ $(cat "$work/check.changed") == $(cat "$work/first.changed") ]] ||
    fail "check mode foresaw other changes ($(cat "$work/check.changed")) than the run made" \
        "($(cat "$work/first.changed"))"
echo "PASS: the devices below 2.3.0 at both sites hold the image; one had ports killed, one restarted"

# What reached the devices: uploads and commands, counted in the simulators' logs.
reached() { cat "$work"/fleet-*.log | grep -cE 'body stored|kills ports|restarts'; }
before=$(reached)
play second
[[ $(cat "$work/second.changed") == $'site-a 0\nsite-b 0' ]] ||
    fail "the second run changed something: $(cat "$work/second.changed")"
[[ $(reached) -eq $before ]] || fail "the second run sent uploads or commands"
echo "PASS: the second run changed nothing (changed=0 on both hosts)"
echo "the three runs took $((SECONDS - started)) s"
