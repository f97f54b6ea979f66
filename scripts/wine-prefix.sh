#!/usr/bin/env bash
# Makes a Wine prefix for the Windows tests: created once, with a Chinese font standing in for the dialogs' fonts.
# Usage: scripts/wine-prefix.sh PREFIX_DIR   (prints nothing; the prefix is ready when it returns)
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh PREFIX_DIR}
wine=${KIVO_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
export WINEPREFIX=$(realpath -m "$prefix") WINEDEBUG=-all
# No Mono or Gecko installers: the tests need neither, and nothing may be downloaded.
export WINEDLLOVERRIDES="mscoree,mshtml="
stamp=$WINEPREFIX/.kivo-ready
[ -f "$stamp" ] && exit 0
mkdir -p "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
# The dialogs ask for "MS Shell Dlg" and message boxes use Tahoma; Wine's own
# fonts have no Chinese characters, so both are mapped to one that has.
# Windows draw their own captions and frames, as on Windows, with no window
# manager on the virtual display.
reg=$(mktemp --suffix=.reg)
cat >"$reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"MS Shell Dlg"="WenQuanYi Micro Hei"
"MS Shell Dlg 2"="WenQuanYi Micro Hei"
"Tahoma"="WenQuanYi Micro Hei"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Decorated"="N"
"Managed"="N"
REG
"$wine" regedit /S "$(WINEDEBUG=-all "$wine" winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1
rm -f "$reg"
"$wine"server -w 2>/dev/null || "${wine%64}server" -w 2>/dev/null || true
touch "$stamp"
