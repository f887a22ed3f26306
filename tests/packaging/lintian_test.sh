#!/usr/bin/env bash
# Debian's package checker finds no error in the package.
#   lintian_test.sh OUT_DIR
set -euo pipefail
if ! command -v lintian >/dev/null; then
    echo "lintian is not installed (scripts/install-deps installs it): skipped"
    exit 77
fi
deb=$(echo "$1"/*.deb)
# Warnings are shown; errors fail. Root is warned about, not refused.
lintian --fail-on error --display-level '>=warning' "$deb" 2> >(grep -v 'root privileges' >&2)
