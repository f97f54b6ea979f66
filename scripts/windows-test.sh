#!/usr/bin/env bash
# Builds KivoDecode for 32- and 64-bit Windows with MinGW-w64, makes both zips, and runs the 64-bit tests under Wine.
# Usage: scripts/windows-test.sh   (installs what is missing; the Wine prefix lives in build-windows-x64/wine-test-prefix)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# shellcheck disable=SC2086
kivo_install $KIVO_WINDOWS_PACKAGES $KIVO_BUILD_PACKAGES

for arch in x86 x64; do
    cmake --preset "windows-$arch" >/dev/null
    cmake --build --preset "windows-$arch"
    (cd "build-windows-$arch" && cpack >/dev/null && ls KivoDecode-*.zip)
done

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export KIVO_WINE=$wine
export WINEPREFIX=$PWD/build-windows-x64/wine-test-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns Windows file names into Unix ones through the locale: without a
# UTF-8 one (a bare environment has none set) Chinese names cannot be made.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
scripts/wine-prefix.sh "$WINEPREFIX"

# The core tests and the window's, one virtual display for all; Wine's server
# is stopped afterwards so nothing of it outlives the run.
status=0
xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset windows-x64 || status=$?

# The Windows command line must decode exactly as the Linux one does.
[ -x build/bin/kivo-decode ] || kivo_build
scripts/windows-compare.sh build/bin build-windows-x64/bin || status=$?

"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
exit $status
