#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: as built for use (preset dev), under
# AddressSanitizer and UBSan (preset asan), and a 30-second fuzz run of the block collector when clang is
# there. A few minutes in all.
#   scripts/test.sh            the suite, as CI runs it
#   scripts/test.sh --stress   the dev suite ten times over in two build trees side by side, then once more
#                              on two cores only: a test that can fail by chance shows itself here
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stress() {
    scripts/build.sh dev
    # A second tree of the same preset, so that two runs of the suite meet as they would on a shared machine.
    local log=build/stress.log
    if ! { cmake --preset dev -B build/stress && cmake --build build/stress -j "$jobs"; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "test: the second tree did not build" >&2
        exit 1
    fi
    local start=$SECONDS status=0
    echo "stress: the dev suite ten times over in build/dev and build/stress side by side, $jobs jobs each"
    ctest --test-dir build/dev --output-on-failure --repeat until-fail:10 -j "$jobs" -LE package \
        >build/stress-dev.log 2>&1 &
    local first=$!
    ctest --test-dir build/stress --output-on-failure --repeat until-fail:10 -j "$jobs" -LE package \
        >build/stress-second.log 2>&1 &
    local second=$!
    wait "$first" || status=1
    wait "$second" || status=1
    echo "stress: side by side took $((SECONDS - start)) s"
    if [[ $status -ne 0 ]]; then
        grep -h -B2 -A30 -E 'FAIL!|\*\*\*Failed|\*\*\*Timeout|Exception' build/stress-dev.log build/stress-second.log >&2 || true
        echo "stress: failed (logs in build/stress-dev.log and build/stress-second.log)" >&2
        exit 1
    fi
    start=$SECONDS
    echo "stress: the dev suite once on two cores (taskset -c 0,1)"
    if ! taskset -c 0,1 ctest --test-dir build/dev --output-on-failure -j 2 >build/stress-two-cores.log 2>&1; then
        cat build/stress-two-cores.log >&2
        echo "stress: failed on two cores" >&2
        exit 1
    fi
    echo "stress: two cores took $((SECONDS - start)) s"
    echo "stress: passed"
}

case "${1:-}" in
    "") ;;
    --stress)
        scripts/setup.sh --test
        stress
        exit 0
        ;;
    *) echo "usage: scripts/test.sh [--stress]" >&2; exit 2 ;;
esac

# How many tests a preset's suite holds, as ctest counts them.
count_tests() {
    ctest --preset "$1" -N | awk '/^Total Tests:/ { print $3 }'
}

scripts/setup.sh --test
scripts/build.sh dev
echo "test: running the suite (preset dev)"
ctest --preset dev -j "$jobs"
scripts/build.sh asan
echo "test: running the suite under AddressSanitizer and UBSan (preset asan)"
ctest --preset asan -j "$jobs"
if command -v clang++ >/dev/null; then
    scripts/fuzz.sh 30
    fuzzed="fuzz 30 s, nothing found"
else
    echo "test: no clang++, the fuzz run is skipped"
    fuzzed="fuzz skipped (no clang++; scripts/setup.sh --test installs it)"
fi
echo "test: passed: dev $(count_tests dev) tests, asan $(count_tests asan) tests, $fuzzed"
