#!/usr/bin/env bash
# Installs the project into a scratch folder and validates the desktop entry
# and the AppStream metainfo it puts there.
#   validate_desktop_files.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
id=com.quorvel.Utility
for file in bin/quorvel-utility share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$id.svg share/icons/hicolor/32x32/apps/$id.png; do
    [[ -f "$prefix/$file" ]] || { echo "FAIL: $file is not installed"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
echo "the desktop entry and the metainfo are installed and valid"
