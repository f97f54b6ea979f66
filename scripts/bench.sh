#!/usr/bin/env bash
# Builds KivoDecode and runs the benchmark: bare zlib, the literal pass loop, libdeflate and kivo-decode, side by side.
# Usage: scripts/bench.sh [REPETITIONS]   (the corpus is made once, in build/bench-corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# shellcheck disable=SC2086
kivo_install $KIVO_BUILD_PACKAGES $KIVO_BENCH_PACKAGES
kivo_build >/dev/null
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
exec build/bin/kivo-bench build/bench-corpus "${1:-5}"
