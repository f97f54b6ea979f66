#!/usr/bin/env bash
# Builds KivoDecode and runs every test through ctest: the normal build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short run of each fuzzer, and the Windows
# build cross-compiled with MinGW-w64 and tested under Wine.
# Usage: ./test.sh            everything (what CI runs)
#        ./test.sh --quick    the release build and its tests only, for a quick check while working
set -euo pipefail
cd "$(dirname "$0")"
quick=false
case "${1:-}" in
    --quick) quick=true ;;
    "") ;;
    *) echo "usage: ./test.sh [--quick]" >&2; exit 2 ;;
esac
. scripts/deps.sh
if $quick; then
    # shellcheck disable=SC2086
    kivo_install $KIVO_BUILD_PACKAGES $KIVO_RUN_PACKAGES $KIVO_TEST_PACKAGES
else
    # shellcheck disable=SC2086
    kivo_install $KIVO_BUILD_PACKAGES $KIVO_RUN_PACKAGES $KIVO_TEST_PACKAGES $KIVO_FUZZ_PACKAGES
fi

echo "== release build and tests"
kivo_build
ctest --preset release
$quick && exit 0

echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

echo "== fuzzers, briefly"
scripts/fuzz.sh "${KIVO_FUZZ_SECONDS:-8}"

echo "== the Windows build: both architectures, the 64-bit tests under Wine, byte-for-byte agreement with Linux"
scripts/windows-test.sh
