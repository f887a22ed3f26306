#!/usr/bin/env bash
# ansible-test sanity of the collection, every test on Python 3.11, without
# the network: the tests that want a virtual environment of pinned packages
# from PyPI (ansible-doc, import, pep8, pylint, runtime-metadata,
# validate-modules, yamllint, changelog) get one from Debian's packages
# instead (pylint, pycodestyle, yamllint, python3-voluptuous), made once in
# WORK_DIR and kept. It runs on a copy of the collection outside the git
# tree (inside it, ansible-test takes only the files git holds, and none of
# a build folder's), as ansible-test also writes its output beside the tests.
#   sanity_test.sh COLLECTION_DIR WORK_DIR
set -euo pipefail
collection=$1
work=$2

command -v ansible-test >/dev/null || { echo "SKIP: ansible-test (ansible-core) is missing" >&2; exit 77; }

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
copy="$tree/ansible_collections/quorvel/utility"
mkdir -p "$(dirname "$copy")"
cp -a "$collection" "$copy"
rm -rf "$copy/tests/output"
find "$copy" -name __pycache__ -prune -exec rm -rf {} +
cd "$copy"
# ansible-test keeps its environments under ~/.ansible/test.
mkdir -p "$work"
export HOME="$work/home"

# Each environment ansible-test cannot make (it would fetch pip) is named
# by its failure; made here from the system's packages, it is taken as made.
for _ in $(seq 20); do
    status=0
    out=$(ansible-test sanity --python 3.11 --prime-venvs 2>&1) || status=$?
    [[ $status -ne 0 ]] || break
    venv=$(sed -n 's/.*at "\(.*\)\/bin\/python" does not have pip available.*/\1/p' <<<"$out")
    [[ -n $venv ]] || { echo "$out" >&2; exit 1; }
    rm -rf "$venv"
    /usr/bin/python3 -m venv --system-site-packages --without-pip "$venv"
    echo '[]' >"$venv/meta.install.json"
    echo true >"$venv/meta.yaml.json"
    touch "$venv/marker.txt"
done

ansible-test sanity --python 3.11 --color no
