#!/bin/sh
# Builds the fuzz harnesses of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each in turn, one process at a time,
# for the given number of seconds (default 60) on its corpus: the inputs
# kept from earlier runs plus the seeds from data/ and the test fixtures.
# A finding (crash, sanitizer report, leak, timeout, memory blow-up) stops
# the script with a non-zero status; the input is left in build-fuzz/fuzz/
# as <harness>-crash-*, -leak-*, -timeout-* or -oom-*.
# The mutations follow a fixed seed (FUZZ_SEED, default 1), so a run from a
# clean checkout takes the same path wherever it runs and a finding can be
# replayed; another seed explores elsewhere.
set -eu
cd "$(dirname "$0")/.."
SECONDS_PER_HARNESS=${1:-60}
FUZZ_SEED=${FUZZ_SEED:-1}
BUILD=build-fuzz
cmake -S . -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORIN_SANITIZE=ON -DQUORIN_FUZZ=ON -DQUORIN_TESTS=OFF
cmake --build "$BUILD" -j "$(nproc)" --target fuzzers
while read -r name dict; do
    corpus="$BUILD/fuzz/corpus/$name"
    mkdir -p "$corpus"
    set -- "$corpus" "$BUILD/fuzz/seeds/$name"
    [ "$dict" != "-" ] && set -- -dict="$dict" "$@"
    echo "Fuzzing $name for $SECONDS_PER_HARNESS s"
    "$BUILD/fuzz/${name}_fuzzer" -max_total_time="$SECONDS_PER_HARNESS" -seed="$FUZZ_SEED" -timeout=20 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$BUILD/fuzz/$name-" "$@"
done < "$BUILD/fuzz/fuzzers.txt"
