#!/usr/bin/env bash
# The package holds the three programs and everything the desktop, man and
# bash need of them, depends on the Qt and OpenSSL runtime, and carries the
# project's version.
#   package_contents_test.sh OUT_DIR VERSION
set -euo pipefail
out=$1 version=$2
deb=$(echo "$out"/*.deb)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

contents=$(dpkg-deb --contents "$deb" | awk '{ print $1, $NF }')
expected=(
    "-rwxr-xr-x ./usr/bin/quorvel-utility"
    "-rwxr-xr-x ./usr/bin/quorvel"
    "-rwxr-xr-x ./usr/bin/quorvel-sim"
    "-rw-r--r-- ./usr/share/applications/com.quorvel.Utility.desktop"
    "-rw-r--r-- ./usr/share/metainfo/com.quorvel.Utility.metainfo.xml"
    "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/com.quorvel.Utility.svg"
    "-rw-r--r-- ./usr/share/icons/hicolor/32x32/apps/com.quorvel.Utility.png"
    "-rw-r--r-- ./usr/share/man/man1/quorvel.1.gz"
    "-rw-r--r-- ./usr/share/man/man1/quorvel-sim.1.gz"
    "-rw-r--r-- ./usr/share/man/man1/quorvel-utility.1.gz"
    "-rw-r--r-- ./usr/share/bash-completion/completions/quorvel"
    "-rw-r--r-- ./usr/share/doc/quorvel-utility/copyright"
    "-rw-r--r-- ./usr/share/doc/quorvel-utility/changelog.gz"
    "-rw-r--r-- ./usr/share/quorvel/translations/quorvel_de.qm"
    "-rw-r--r-- ./usr/lib/systemd/system/quorvel-exporter.service"
    "-rw-r--r-- ./usr/lib/sysusers.d/quorvel-exporter.conf"
    "-rw-r--r-- ./etc/default/quorvel-exporter"
    "-rw-r--r-- ./usr/share/quorvel/prometheus/quorvel-alerts.yml"
    "-rw-r--r-- ./usr/share/quorvel/prometheus/quorvel-alerts-test.yml"
    "-rw-r--r-- ./usr/share/quorvel/prometheus/quorvel-fleet-dashboard.json"
)
for entry in "${expected[@]}"; do
    grep -qxF -- "$entry" <<<"$contents" || fail "not in the package: $entry"
done
# Nothing outside /usr but the exporter's options, which are a conffile; the
# service is not enabled (no link in /etc/systemd), and nothing others could
# write to.
outside=$(awk '$2 != "./" && $2 !~ /^\.\/usr\// { print $2 }' <<<"$contents" | paste -sd' ')
[[ $outside == "./etc/ ./etc/default/ ./etc/default/quorvel-exporter" ]] ||
    fail "outside /usr: $outside"
[[ $(dpkg-deb --info "$deb" conffiles) == /etc/default/quorvel-exporter ]] ||
    fail "the conffiles are: $(dpkg-deb --info "$deb" conffiles)"
writable=$(awk '$1 ~ /^.{8}w/ { print $2 }' <<<"$contents")
[[ -z $writable ]] || fail "others can write to: $writable"

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == quorvel-utility ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not $version"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ $(field Description) == *$'\n'* ]] || fail "no long description"
depends=$(field Depends)
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libssl3; do
    [[ ",$depends," =~ [,\ ]$package[\ \(,] ]] || fail "Depends does not name $package: $depends"
done
[[ ",$(field Recommends)," =~ [,\ ]qt6-translations-l10n[\ \(,] ]] ||
    fail "Recommends does not name qt6-translations-l10n: $(field Recommends)"

# The compressed pages and changelog open, and are compressed as Debian wants.
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
dpkg-deb --extract "$deb" "$data"
for page in "$data"/usr/share/man/man1/*.gz "$data"/usr/share/doc/quorvel-utility/changelog.gz; do
    gzip -t "$page" || fail "$page is not a sound gzip file"
done
grep -q "^quorvel-utility ($version) " < <(gzip -dc "$data/usr/share/doc/quorvel-utility/changelog.gz") ||
    fail "the changelog has no entry for $version"
# Software centres show the newest release the metadata names.
newest=$(grep -o '<release version="[^"]*"' "$data/usr/share/metainfo/com.quorvel.Utility.metainfo.xml" |
    head -1 | cut -d'"' -f2)
[[ $newest == "$version" ]] || fail "the metadata's newest release is '$newest', not $version"
# The program, where the package puts it, speaks the language it is shipped in.
help=$(LC_ALL= LANGUAGE= LANG=de_DE.UTF-8 QT_QPA_PLATFORM=offscreen "$data/usr/bin/quorvel-utility" --help)
grep -qF "Findet und wartet Quorvel-Terminalserver im LAN." <<<"$help" ||
    fail "the packaged program does not load its German translation: $help"

[[ $failures -eq 0 ]] || exit 1
echo "package contents: all present"
