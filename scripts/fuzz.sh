#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz preset) and runs each for SECONDS_EACH seconds: scripts/fuzz.sh [SECONDS_EACH]
# Exits non-zero as soon as a harness finds a crash, a leak, a hang or a difference
# from the plain algorithm; the input that did it is kept in build-fuzz/fuzz-artifacts/.
# Inputs that reach new code are kept in build-fuzz/fuzz-corpus/ and reused by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-8}
. scripts/deps.sh
# shellcheck disable=SC2086
kivo_install $KIVO_BUILD_PACKAGES $KIVO_FUZZ_PACKAGES
mkdir -p build-fuzz
if ! { cmake --preset fuzz && cmake --build --preset fuzz; } >build-fuzz/fuzz-build.log 2>&1; then
    tail -n 40 build-fuzz/fuzz-build.log >&2
    echo "fuzz: the build failed, see build-fuzz/fuzz-build.log" >&2
    exit 1
fi

bin=build-fuzz/bin
status=0
for entry in decode:16384 strict:65536 run:4096 path:256; do
    name=${entry%%:*}
    max_len=${entry#*:}
    corpus=build-fuzz/fuzz-corpus/$name
    artifacts=build-fuzz/fuzz-artifacts/$name
    log=build-fuzz/fuzz-$name.log
    mkdir -p "$corpus" "$artifacts"
    if "$bin/kivo_${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
        -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "build-fuzz/fuzz-seeds/$name" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz $name: ${runs:-?} runs in ${seconds}s, nothing found"
    else
        echo "fuzz $name: FAILED, see $log; the input is in $artifacts/" >&2
        tail -n 40 "$log" >&2
        status=1
    fi
done
exit $status
