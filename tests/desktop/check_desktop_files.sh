#!/usr/bin/env bash
# Checks the installed desktop integration: the file type of *.kivo is known to shared-mime-info,
# and the menu entry opens such files with the window ("Open with").
# Usage: check_desktop_files.sh MIME_XML DESKTOP_FILE
set -euo pipefail
mime_xml=$1 desktop=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/packages"
cp "$mime_xml" "$work/packages/kivodecode.xml"
update-mime-database "$work" >/dev/null
grep -qx '50:application/x-kivo-log:\*\.kivo:cs' "$work/globs2" || { echo "*.kivo is not application/x-kivo-log, case-sensitive:"; cat "$work/globs2"; exit 1; }
grep -qx 'Exec=KivoDecode %F' "$desktop" || { echo "the menu entry does not pass the files: $(grep ^Exec= "$desktop")"; exit 1; }
grep -qx 'MimeType=application/x-kivo-log;' "$desktop" || { echo "the menu entry does not list the file type"; exit 1; }
echo "desktop files: ok"
