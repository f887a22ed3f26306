#!/usr/bin/env bash
# The shipped alert rules are sound and fire as their tests say.
#   alert_rules_test.sh RULES_DIR
set -euo pipefail
command -v promtool >/dev/null || { echo "SKIP: promtool (package prometheus) is missing" >&2; exit 77; }
cd "$1"
promtool check rules quorvel-alerts.yml
promtool test rules quorvel-alerts-test.yml
