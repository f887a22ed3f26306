#!/usr/bin/env bash
# Presses Tab, in effect, on quorvel command lines: sets COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT as bash does and runs the generated completion
# function. Checks what it offers against a table of lines and against what
# quorvel's own --help lists, so an option the completion misses fails here.
#   completion_test.sh QUORVEL COMPLETION_SCRIPT
set -uo pipefail
export LC_ALL=C
quorvel=$1
script=$2

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

bash -n "$script" || fail "$script is not valid bash"
# shellcheck source=/dev/null
source "$script" || { echo "FAIL: $script cannot be sourced" >&2; exit 1; }
[[ $(complete -p quorvel 2>/dev/null) == "complete -F _quorvel quorvel" ]] ||
    fail "quorvel has no completion function: $(complete -p quorvel 2>&1)"

# The builtin works only while bash completes; this records what is asked of it.
compopt_args=""
compopt() { compopt_args+=" $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir fw
touch body.bin "my image.hex" pw.txt -- -old.hex fw/v2.hex
files="-old.hex|body.bin|fw|my image.hex|pw.txt"

# press_tab WORD...: runs the completion with the cursor at the end of the last
# WORD (give '' for an empty one). Bash makes "=" and ":" words of their own,
# so they join their neighbours in COMP_LINE, and right after one the cursor
# is on it, not on an empty word. Sets offered to the sorted words offered,
# joined by "|", and filenames to whether readline is asked to treat them as
# file names.
press_tab() {
    local word prev=""
    if (($# > 1)) && [[ -z ${!#} && ${*: -2:1} == [=:] ]]; then
        set -- "${@:1:$#-1}"
    fi
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE=""
    for word in "$@"; do
        if [[ -n $prev && $word != [=:] && $prev != [=:] ]]; then
            COMP_LINE+=" "
        fi
        COMP_LINE+=$word
        prev=$word
    done
    COMP_POINT=${#COMP_LINE}
    run_completion
}

run_completion() {
    compopt_args=""
    COMPREPLY=(stale)
    _quorvel quorvel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]-}"
    offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
    filenames=no
    [[ $compopt_args == *"-o filenames"* ]] && filenames=yes
}

# offers WANT WORD...: completing after the words offers exactly WANT (words
# joined by "|"), none of them as file names.
offers() {
    local want=$1
    shift
    press_tab "$@"
    [[ $offered == "$want" ]] || fail "${*@Q}: offered '$offered', want '$want'"
    [[ $filenames == no ]] || fail "${*@Q}: offered its words as file names"
}

# offers_files WANT WORD...: the same, as file names (quoted, folders marked).
offers_files() {
    local want=$1
    shift
    press_tab "$@"
    [[ $offered == "$want" ]] || fail "${*@Q}: offered '$offered', want '$want'"
    [[ $filenames == yes ]] || fail "${*@Q}: offered files without -o filenames"
}

interfaces=""
[[ -d /sys/class/net ]] && interfaces=$(ls /sys/class/net | sort | paste -sd '|')

# Commands, from a prefix and after global options with their values.
offers "upgrade" quorvel up
offers "search|set-ip" quorvel se
offers "search|set-ip" quorvel --secret-file x --port 9001 se
offers "reboot" quorvel --secret-file = x --port = 9001 re
offers "image" quorvel --interface lo --broadcast 10.0.0.255 --version im
offers "pack|verify" quorvel image ''
offers "pack" quorvel --port 9001 image --port 9002 p
offers "" quorvel frobnicate ''
offers "" quorvel image frobnicate ''
offers "--parallel|--password-file|--password-map" quorvel upgrade --pa
offers "--password-file" quorvel upgrade 10.0.0.7 fw.hex --password-f

# File names: the operands that are files, and the options whose value is one.
offers_files "$files" quorvel upgrade ''
offers_files "$files" quorvel upgrade 10.0.0.7 ''
offers_files "$files" quorvel upgrade 10.0.0.7 10.0.0.8 --all --parallel 2 ''
offers_files "my image.hex" quorvel upgrade 02 : 51 : 0D : 00 : 00 : 0C 10.0.0.7 my
offers_files "fw/v2.hex" quorvel upgrade --no-search 10.0.0.7 fw/
offers_files "$files" quorvel image verify ''
offers_files "$files" quorvel image pack ''
offers_files "$files" quorvel image pack body.bin ''
offers_files "fw/v2.hex" quorvel image pack --header fw/v
offers_files "$files" quorvel reboot --password-file ''
offers_files "$files" quorvel --secret-file ''
offers_files "$files" quorvel search --secret-file ''
offers_files "pw.txt" quorvel set-ip --password-file = p
offers_files "$files" quorvel upgrade --password-map = ''
offers_files "-old.hex" quorvel image verify -- -
# Quoted and escaped names, as typed; readline quotes what it inserts.
offers_files "my image.hex" quorvel image verify '"my i'
offers_files "my image.hex" quorvel image verify "'my i"
offers_files "my image.hex" quorvel image verify 'my\ i'
offers_files "" quorvel image verify 'my\ x'

# Words the user types: nothing, and no file names.
offers "" quorvel --port ''
offers "" quorvel --broadcast ''
offers "" quorvel search --seconds ''
offers "" quorvel upgrade --parallel ''
offers "" quorvel upgrade --skip-firmware ''
offers "" quorvel upgrade 10.0.0.7 --port ''
offers "" quorvel upgrade --port = ''
offers "" quorvel connect ''
offers "" quorvel reboot ''
offers "" quorvel set-ip 10.0.0.7 ''
offers "" quorvel kill-ports 10.0.0.7 ''
offers "" quorvel reboot 10.0.0.7 ''
offers "" quorvel image verify fw.hex ''
offers "" quorvel image pack body.bin out.hex ''
offers "$interfaces" quorvel --interface ''
offers "$interfaces" quorvel search --interface ''
offers "$interfaces" quorvel upgrade --interface = ''

# The cursor inside the line: only the words before it count.
COMP_WORDS=(quorvel upgrade 10.0.0.7 fw.hex)
COMP_CWORD=1
COMP_LINE="quorvel upgrade 10.0.0.7 fw.hex"
COMP_POINT=10
run_completion
[[ $offered == upgrade ]] || fail "'quorvel up|grade 10.0.0.7 fw.hex': offered '$offered'"

# help_entries HELP SECTION: the name of each entry of a section of --help
# ("Options:", "Subcommands:"), then for an option its metavariable if any.
# The entry's first column ends at two spaces: "--port N:INT in [1 - 65535]=9000"
# has the metavariable N, "--json Excludes: --csv" none.
help_entries() {
    awk -v title="$2" '
        $0 == title { inside = 1; next }
        inside && /^$/ { exit }
        inside && /^  [^ ]/ {
            sub(/^  /, "")
            split($0, columns, /  +/)
            split(columns[1], words, " ")
            metavariable = words[2] ~ /^[A-Z]/ && words[2] !~ /:$/ ? words[2] : ""
            print words[1], (title == "Options:" ? metavariable : "")
        }
    ' <<<"$1"
}

# check_listed PATH...: what quorvel PATH --help lists is offered, and only that:
# its options (and the global ones, taken after any command), its commands.
# After each option that takes a value: files for FILE and PATH, interface names
# for --interface, nothing for others.
global_names=()
check_listed() {
    local help names=() name metavariable line want
    help=$("$quorvel" "$@" --help) || fail "quorvel $* --help failed"
    while read -r line metavariable; do
        for name in ${line//,/ }; do
            names+=("$name")
            case $name:$metavariable in
                *:) ;;
                --interface:*) offers "$interfaces" quorvel "$@" "$name" '' ;;
                *:FILE* | *:PATH*) offers_files "$files" quorvel "$@" "$name" '' ;;
                *) offers "" quorvel "$@" "$name" '' ;;
            esac
        done
    done < <(help_entries "$help" "Options:")
    (($# == 0)) && global_names=("${names[@]}")
    want=$(printf '%s\n' "${names[@]}" "${global_names[@]}" | sort -u | paste -sd '|')
    offers "$want" quorvel "$@" -

    local commands
    commands=$(help_entries "$help" "Subcommands:" | cut -d ' ' -f 1 | sort | paste -sd '|')
    [[ $# -gt 0 || -n $commands ]] || fail "quorvel --help lists no commands"
    if [[ -n $commands ]]; then
        offers "$commands" quorvel "$@" ''
        local command
        for command in ${commands//|/ }; do
            check_listed "$@" "$command"
        done
    fi
}
check_listed

if ((failures > 0)); then
    echo "$failures failures" >&2
    exit 1
fi
echo "the completion offers what quorvel takes"
