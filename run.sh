#!/usr/bin/env bash
# Builds KivoDecode, then starts the window, or with arguments runs kivo-decode with them.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
# shellcheck disable=SC2086
kivo_install $KIVO_BUILD_PACKAGES $KIVO_RUN_PACKAGES
kivo_build >/dev/null

if [ $# -gt 0 ]; then
    exec build/bin/kivo-decode "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "KivoDecode: no display to open the window on; use the command line instead: ./run.sh -r FOLDER (see ./run.sh --help)" >&2
    exit 1
fi
if [ -x build/bin/KivoDecode ]; then
    exec build/bin/KivoDecode
fi
exec build/bin/kivo-decode --help
