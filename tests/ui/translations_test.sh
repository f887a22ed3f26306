#!/usr/bin/env bash
# The translation source a translator starts from holds the texts of every
# layer the operator reads, and a translation made from it is what the
# program says when it is put beside it.
#   translations_test.sh SOURCE_DIR PROGRAM
set -euo pipefail
source_dir=$1
program=$2
lrelease=$(command -v lrelease || echo /usr/lib/qt6/bin/lrelease)
[[ -x $lrelease ]] || { echo "SKIP: lrelease is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$source_dir/scripts/update-translations" de "$work/quorvel_de.ts" >/dev/null

expect_source() {
    grep -qF "<source>$1</source>" "$work/quorvel_de.ts" ||
        { echo "FAIL: the translation source lacks: $1"; exit 1; }
}
expect_source '&amp;Kill'                               # a form
expect_source 'Open firmware file'                      # the window's code
expect_source 'Invalid password!'                       # the front-end layer
expect_source 'Port %1 is outside 1 to %2'              # a message with values
expect_source 'Quorvel utility'                         # the caption
expect_source 'UDP and TCP port of the devices (9000).' # the command line's help
echo "every layer's texts are in the translation source"

# A translator's work: one text translated.
python3 - "$work/quorvel_de.ts" <<'PYTHON'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
source = "<source>Finds and maintains Quorvel terminal servers on the LAN.</source>"
at = text.index(source)
unfinished = '<translation type="unfinished"></translation>'
cut = text.index(unfinished, at)
text = (text[:cut] + "<translation>Findet und wartet Quorvel-Terminalserver im LAN.</translation>"
        + text[cut + len(unfinished):])
open(path, "w", encoding="utf-8").write(text)
PYTHON
mkdir "$work/translations"
"$lrelease" -silent "$work/quorvel_de.ts" -qm "$work/translations/quorvel_de.qm"
cp "$program" "$work/"
help=$(LC_ALL= LANGUAGE= LANG=de_DE.UTF-8 QT_QPA_PLATFORM=offscreen "$work/quorvel-utility" --help)
grep -qF "Findet und wartet Quorvel-Terminalserver im LAN." <<<"$help" ||
    { echo "FAIL: the German translation beside the program was not used:"; echo "$help"; exit 1; }
help=$(LC_ALL= LANGUAGE= LANG=en_GB.UTF-8 QT_QPA_PLATFORM=offscreen "$work/quorvel-utility" --help)
grep -qF "Finds and maintains Quorvel terminal servers on the LAN." <<<"$help" ||
    { echo "FAIL: another language did not stay in English"; exit 1; }
echo "a translation beside the program is used for its language only"
