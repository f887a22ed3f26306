#!/usr/bin/env bash
# The translation source holds the texts of every layer the operator reads;
# each shipped translation translates every one of them, keeping what the
# program fills in and the access keys; and the program speaks a shipped
# language, Qt's standard texts included, and English for any other.
#   translations_test.sh SOURCE_DIR PROGRAM
set -euo pipefail
source_dir=$1
program=$2
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
[[ -x $lupdate ]] || { echo "SKIP: lupdate is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$source_dir/scripts/update-translations" de "$work/fresh_de.ts" >/dev/null

expect_source() {
    grep -qF "<source>$1</source>" "$work/fresh_de.ts" ||
        { echo "FAIL: the translation source lacks: $1"; exit 1; }
}
expect_source '&amp;Kill'                               # a form
expect_source 'Open firmware file'                      # the window's code
expect_source 'Invalid password!'                       # the front-end layer
expect_source 'Port %1 is outside 1 to %2'              # a message with values
expect_source 'Quorvel utility'                         # the caption
expect_source 'UDP and TCP port of the devices (9000).' # the command line's help
echo "every layer's texts are in the translation source"

# Each shipped translation, brought up to the current sources as a translator
# would: every text translated, nothing new, nothing left over.
shipped=("$source_dir"/translations/quorvel_*.ts)
[[ -f ${shipped[0]} ]] || { echo "FAIL: no translation is shipped"; exit 1; }
for ts in "${shipped[@]}"; do
    name=$(basename "$ts" .ts)
    language=${name#quorvel_}
    cp "$ts" "$work/$name.ts"
    "$source_dir/scripts/update-translations" "$language" "$work/$name.ts" >/dev/null
    python3 - "$ts" "$work/$name.ts" <<'PYTHON'
import re, sys, xml.etree.ElementTree as ET

shipped, updated = sys.argv[1], sys.argv[2]
faults = []

def messages(path):
    for context in ET.parse(path).getroot().iter("context"):
        for message in context.iter("message"):
            yield context.findtext("name"), message

def marks(text):
    """What the program fills in (%1, %n) and the access key (&x, not &&)."""
    places = sorted(set(re.findall(r"%(?:\d+|n)", text)))
    key = re.search(r"&(?!&)(.)", text.replace("&&", ""))
    return places, bool(key)

current = {(context, m.findtext("source")) for context, m in messages(updated)}
left_over = [f"{context}: {m.findtext('source')!r}" for context, m in messages(shipped)
             if (context, m.findtext("source")) not in current
             or m.find("translation").get("type") in ("vanished", "obsolete")]
if left_over:
    faults.append("texts no longer in the sources (run scripts/update-translations):")
    faults += ["  " + text for text in left_over]

for context, message in messages(updated):
    source = message.findtext("source")
    translation = message.find("translation")
    where = f"{context}: {source!r}"
    if translation.get("type") in ("unfinished", "vanished", "obsolete"):
        faults.append(f"untranslated or new: {where}")
        continue
    forms = ([form.text or "" for form in translation.iter("numerusform")]
             if message.get("numerus") == "yes" else [translation.text or ""])
    for form in forms:
        if not form.strip():
            faults.append(f"empty translation: {where}")
        elif marks(form) != marks(source):
            faults.append(f"placeholders or access key differ: {where} -> {form!r}")

if faults:
    print(f"FAIL: {shipped}:")
    print("\n".join(faults))
    sys.exit(1)
PYTHON
    echo "$name translates every text of the sources"
done

# The program with its translations beside it, as the build leaves it.
[[ -f $(dirname "$program")/translations/quorvel_de.qm ]] ||
    { echo "FAIL: no quorvel_de.qm beside $program"; exit 1; }
qt_help='Displays help on commandline options.' # Qt's own text, under --help
help_in() {
    LC_ALL= LANGUAGE=$1 LANG=$2 QT_QPA_PLATFORM=offscreen "$program" --help 2>/dev/null
}
check() { # LANGUAGE LANG OWN_TEXT QT_ENGLISH(yes/no)
    local help
    help=$(help_in "$1" "$2")
    grep -qF "$3" <<<"$help" ||
        { echo "FAIL: LANGUAGE=$1 LANG=$2 does not show \"$3\":"; echo "$help"; exit 1; }
    if [[ $4 == yes ]]; then
        grep -qF "$qt_help" <<<"$help" ||
            { echo "FAIL: LANGUAGE=$1 LANG=$2: Qt's texts are not in English:"; echo "$help"; exit 1; }
    elif [[ $qt_german == yes ]]; then
        ! grep -qF "$qt_help" <<<"$help" ||
            { echo "FAIL: LANGUAGE=$1 LANG=$2: Qt's texts stay in English:"; echo "$help"; exit 1; }
    fi
}
german='Findet und wartet Quorvel-Terminalserver im LAN.'
english='Finds and maintains Quorvel terminal servers on the LAN.'
qt_translations=$("$(dirname "$lupdate")/qtpaths6" -query QT_INSTALL_TRANSLATIONS 2>/dev/null ||
    echo /usr/share/qt6/translations)
qt_german=no
[[ -f $qt_translations/qtbase_de.qm ]] && qt_german=yes
check "" de_DE.UTF-8 "$german" no
check "fr:de" fr_FR.UTF-8 "$german" no   # the first language the program has
check "" fr_FR.UTF-8 "$english" yes      # none the program has: Qt's stay English too
check "" en_GB.UTF-8 "$english" yes
echo "the program speaks German for German (Qt's texts too: $qt_german), English for French"
