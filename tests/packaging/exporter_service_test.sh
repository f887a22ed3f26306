#!/usr/bin/env bash
# The exporter's service as the package installs it: systemd accepts the
# unit and finds it well confined, the maintainer scripts make its user and
# leave it disabled until the operator enables it, and the options file sets
# what the unit reads, empty by default.
#   exporter_service_test.sh OUT_DIR
set -euo pipefail
deb=$(echo "$1"/*.deb)
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is missing" >&2; exit 77; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"
unit=$root/usr/lib/systemd/system/quorvel-exporter.service

# Checked with the package's program in place of the installed one.
sed "s|^ExecStart=/usr/bin/quorvel |ExecStart=$root/usr/bin/quorvel |" "$unit" \
    >"$root/quorvel-exporter.service"
systemd-analyze verify --man=no "$root/quorvel-exporter.service" 2>"$root/verify.log" ||
    { cat "$root/verify.log" >&2; fail "systemd-analyze verify refuses the unit"; }
[[ ! -s $root/verify.log ]] || fail "systemd-analyze verify says: $(cat "$root/verify.log")"
# Its exposure as systemd rates it (1.3 of 10) stays at 2.0 or below: a
# hardening option lost shows here.
systemd-analyze security --offline=yes --threshold=20 "$unit" >"$root/security.log" 2>&1 ||
    { tail -n 3 "$root/security.log" >&2; fail "the unit's exposure is above 2.0"; }
grep -q '^\[Install\]' "$unit" || fail "the unit cannot be enabled: no [Install] section"

# The maintainer scripts, run as dpkg runs them but on the package's tree:
# installed, the service has its user and is not enabled; an upgrade keeps
# an operator's enablement; removal masks the unit, purge forgets it.
if command -v systemd-sysusers >/dev/null && command -v deb-systemd-helper >/dev/null &&
    [[ $(id -u) -eq 0 ]]; then
    dpkg-deb --control "$deb" "$root/DEBIAN"
    mkdir -p "$root/etc"
    : >"$root/etc/passwd"
    : >"$root/etc/group"
    run() {
        DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=quorvel-utility DPKG_MAINTSCRIPT_NAME=$1 \
            sh "$root/DEBIAN/$1" "${@:2}" >>"$root/scripts.log" 2>&1 ||
            { cat "$root/scripts.log" >&2; fail "$* ended with an error"; }
    }
    links() { (cd "$root/etc" && find systemd -type l -printf '%p -> %l\n' 2>/dev/null | sort); }
    wants=systemd/system/multi-user.target.wants/quorvel-exporter.service
    unit_path=/usr/lib/systemd/system/quorvel-exporter.service

    run postinst configure
    IFS=: read -r name _ uid gid _ home shell < <(grep '^quorvel-exporter:' "$root/etc/passwd") || true
    [[ ${name:-} == quorvel-exporter ]] || fail "no user quorvel-exporter in: $(cat "$root/etc/passwd")"
    ((${uid:-0} > 0 && ${uid:-0} < 1000)) || fail "quorvel-exporter's uid ${uid:-} is not a system user's"
    grep -q "^quorvel-exporter:x:${gid:-}:" "$root/etc/group" || fail "no group of its own"
    [[ ${home:-} == /nonexistent && ${shell:-} == /usr/sbin/nologin ]] ||
        fail "quorvel-exporter has home '${home:-}' and shell '${shell:-}'"
    [[ -z $(links) ]] || fail "installing enables the service: $(links)"
    run postinst configure 2.2.0
    [[ -z $(links) ]] || fail "an upgrade enables the service: $(links)"

    # As systemctl enable does it.
    mkdir -p "$(dirname "$root/etc/$wants")"
    ln -s "$unit_path" "$root/etc/$wants"
    run postinst configure 2.2.0
    [[ $(links) == "$wants -> $unit_path" ]] || fail "an upgrade loses the operator's enablement: $(links)"
    run prerm remove
    run postrm remove
    [[ $(links) == "$wants -> $unit_path"$'\n'"systemd/system/quorvel-exporter.service -> /dev/null" ]] ||
        fail "removal does not mask the unit: $(links)"
    run postrm purge
    [[ -z $(links) ]] || fail "purge leaves: $(links)"
    grep -q '^quorvel-exporter:' "$root/etc/passwd" || fail "purge removes the user"
else
    echo "SKIP (in part): the maintainer scripts need root, systemd-sysusers and deb-systemd-helper" >&2
fi

# The options file sets each variable ExecStart names, empty, and nothing else.
defaults=$root/etc/default/quorvel-exporter
read_vars=$(grep '^ExecStart=' "$unit" | grep -o '\$[A-Z_]*' | tr -d '$' | sort | paste -sd' ')
set_vars=$(sed -n 's/^\([A-Z_]*\)=.*/\1/p' "$defaults" | sort | paste -sd' ')
[[ -n $read_vars && $read_vars == "$set_vars" ]] ||
    fail "ExecStart reads '$read_vars', /etc/default/quorvel-exporter sets '$set_vars'"
values=$(env -i sh -c ". '$defaults' && echo \"\$QUORVEL_OPTIONS\$EXPORTER_OPTIONS\"")
[[ -z $values ]] || fail "the options file is not empty by default: $values"

[[ $failures -eq 0 ]] || exit 1
echo "exporter service: sound"
