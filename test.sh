#!/usr/bin/env bash
# Builds KivoDecode and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
# shellcheck disable=SC2086
kivo_install $KIVO_BUILD_PACKAGES $KIVO_RUN_PACKAGES $KIVO_TEST_PACKAGES
kivo_build
ctest --preset release
