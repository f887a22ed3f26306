#!/usr/bin/env bash
# The Ansible collection's tarball, built as the package step builds it into
# a fresh folder: named and versioned as the utility, holding the modules,
# and installed as the README says, every module documented by ansible-doc.
#   ansible_collection_test.sh COLLECTION_DIR OUT_DIR VERSION
set -euo pipefail
collection=$1 out=$2 version=$3
command -v ansible-galaxy >/dev/null || { echo "SKIP: ansible-galaxy (ansible-core) is missing" >&2; exit 77; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$out"
mkdir -p "$out"
export HOME="$out/home"
ansible-galaxy collection build --output-path "$out" "$collection" >"$out/build.log"
tarball="$out/quorvel-utility-$version.tar.gz"
[[ -f $tarball ]] || { cat "$out/build.log" >&2; echo "FAIL: no $tarball" >&2; exit 1; }

contents=$(tar tzf "$tarball")
for entry in MANIFEST.json FILES.json README.md LICENSE meta/runtime.yml \
    plugins/modules/quorvel_device_info.py plugins/modules/quorvel_firmware.py \
    plugins/modules/quorvel_command.py plugins/module_utils/quorvel.py \
    plugins/doc_fragments/common.py; do
    grep -qxF "$entry" <<<"$contents" || fail "not in the tarball: $entry"
done
if grep -E '__pycache__|\.pyc$|tests/output' <<<"$contents"; then
    fail "the tarball holds what a run of the tests left"
fi
manifest_version=$(tar xzf "$tarball" -O MANIFEST.json |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["collection_info"]["version"])')
[[ $manifest_version == "$version" ]] || fail "MANIFEST.json has version $manifest_version"

ansible-galaxy collection install -p "$out/installed" "$tarball" >"$out/install.log" 2>&1 ||
    { cat "$out/install.log" >&2; fail "ansible-galaxy collection install failed"; }
export ANSIBLE_COLLECTIONS_PATH="$out/installed"
listed=$(ansible-doc -t module -l quorvel.utility 2>/dev/null | awk '{ print $1 }' | sort | paste -sd' ')
[[ $listed == "quorvel.utility.quorvel_command quorvel.utility.quorvel_device_info quorvel.utility.quorvel_firmware" ]] ||
    fail "ansible-doc lists: $listed"
ansible-doc -t module quorvel.utility.quorvel_firmware 2>&1 | grep -q -- '- skip_version' ||
    fail "ansible-doc does not document quorvel_firmware's options"

[[ $failures -eq 0 ]] && echo "PASS: the collection's tarball, installed, documents its modules"
exit "$failures"
