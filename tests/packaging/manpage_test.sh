#!/usr/bin/env bash
# The manual pages render without a warning, say where the secret file is,
# the exit statuses and examples, and quorvel's page covers every command its
# --help lists, down to the commands of a command.
#   manpage_test.sh QUORVEL PAGE...
set -euo pipefail
quorvel=$1
shift
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

unbroken() { tr -d '\n -' <<<"$1" | sed 's/‐//g'; }
render() { MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>"$work/warnings"; }
work=$(mktemp -d)
# A pipe into grep reads all of its input (no -q): under pipefail, a grep
# that stops at its first match would fail the writer with SIGPIPE.
trap 'rm -rf "$work"' EXIT

commands() {
    "$@" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^  [a-z]/ { print $1; next } on { exit }'
}

for page in "$@"; do
    text=$(render "$page")
    [[ ! -s $work/warnings ]] || fail "$page: groff says: $(cat "$work/warnings")"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -qx "$section" <<<"$text" || fail "$page: no $section section"
    done
    for place in '$QUORVEL_SECRET_FILE' '$XDG_CONFIG_HOME/quorvel/protocol-secret' \
        '~/.config/quorvel/protocol-secret'; do
        # man breaks long words at their hyphens: compare without breaks.
        unbroken "$text" | grep -F -- "$(unbroken "$place")" >/dev/null ||
            fail "$page: does not name the secret file place $place"
    done

    [[ $(basename "$page") == quorvel.1* ]] || continue
    for command in $(commands "$quorvel"); do
        nested=$(commands "$quorvel" "$command")
        if [[ -n $nested ]]; then
            names=()
            for sub in $nested; do names+=("$command $sub"); done
        else
            names=("$command")
        fi
        for name in "${names[@]}"; do
            heading=$(grep -E "^   quorvel $name( |$)" <<<"$text" || true)
            [[ -n $heading ]] || { fail "$page: no section for 'quorvel $name'"; continue; }
            # Each command shows an example of its use.
            awk -v h="$heading" '$0 == h { on = 1; next } on && /^   [^ ]/ { exit } on' <<<"$text" |
                grep -E "^ +quorvel .*\b$name\b" >/dev/null ||
                fail "$page: no example of 'quorvel $name'"
        done
    done
done

[[ $failures -eq 0 ]] || exit 1
echo "manual pages: complete"
