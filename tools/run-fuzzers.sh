#!/bin/sh
# Builds the fuzz harnesses of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each in turn, one process at a time,
# for the given number of seconds (default 60) on its corpus: the inputs
# kept from earlier runs plus the seeds from data/ and the test fixtures.
# A finding (crash, sanitizer report, leak, timeout, memory blow-up) stops
# the script with a non-zero status; the input is left in build-fuzz/fuzz/
# as <harness>-crash-*, -leak-*, -timeout-* or -oom-*.
set -eu
cd "$(dirname "$0")/.."
SECONDS_PER_HARNESS=${1:-60}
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
    "$BUILD/fuzz/${name}_fuzzer" -max_total_time="$SECONDS_PER_HARNESS" -timeout=20 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$BUILD/fuzz/$name-" "$@"
done < "$BUILD/fuzz/fuzzers.txt"
