#!/usr/bin/env bash
# The window's program refuses a bad command line with status 64 before any
# window shows, and its --help ends with the secret file's places, the exit
# statuses and examples.
#   command_line_test.sh QUORVEL_UTILITY
set -uo pipefail
program=$1
export QT_QPA_PLATFORM=offscreen
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

while IFS='|' read -r arguments message; do
    read -ra args <<<"$arguments"
    error=$(timeout 20 "$program" "${args[@]}" 2>&1 >/dev/null)
    status=$?
    [[ $status -eq 64 ]] || fail "$arguments: exit status $status, not 64"
    [[ $error == *"$message"* ]] || fail "$arguments: said '$error', not '$message'"
done <<'CASES'
--bogus|Unknown option 'bogus'.
--port|Missing value after '--port'.
--port 0|invalid --secret-file, --port or --broadcast value
--port 70000|invalid --secret-file, --port or --broadcast value
--broadcast 10.0.0|invalid --secret-file, --port or --broadcast value
--interface lo|lo
CASES

help=$(timeout 20 "$program" --help 2>/dev/null) || fail "--help: exit status $?"
for heading in "Usage:" "Options:" "Files:" "Exit status:" "Examples:" "--secret-file <PATH>"; do
    grep -qF -- "$heading" <<<"$help" || fail "--help does not show '$heading'"
done
version=$(timeout 20 "$program" --version 2>/dev/null) || fail "--version: exit status $?"
[[ $version =~ ^quorvel-utility\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version says '$version'"

[[ $failures -eq 0 ]] || exit 1
echo "command line: as expected"
