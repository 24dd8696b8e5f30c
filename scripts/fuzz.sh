#!/usr/bin/env bash
# Fuzzes the block collector for a bounded time (libFuzzer with AddressSanitizer and UBSan; needs clang and
# its runtime, which `scripts/setup.sh --test` installs). Starts from the committed seeds in
# fuzz/corpus/blockcollector and keeps what it learns in build/fuzz/corpus; an input that breaks an
# invariant is left in build/fuzz/artifacts and makes the script fail.
#   scripts/fuzz.sh [SECONDS]     default 60
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
log=build/fuzz.log
mkdir -p build
if ! { cmake --preset fuzz && cmake --build --preset fuzz -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz: the fuzz target did not build" >&2
    exit 1
fi
mkdir -p build/fuzz/corpus build/fuzz/artifacts
echo "fuzz: block collector for ${seconds} s"
# Inputs of up to 1 KiB from the start: the target's buffers are 16 to 256 bytes (now and then 64 KiB), so
# that already holds many blocks and cuts, and a run's cost per input does not climb as lengths creep up.
# AddressSanitizer holds freed memory back to catch late uses; 64 MiB of it is plenty for inputs this
# size, where its default of 256 MiB makes the resident size climb for minutes.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
if ! build/fuzz/fuzz/fuzz_blockcollector -max_total_time="$seconds" -max_len=1024 -len_control=0 -timeout=10 \
        -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
        build/fuzz/corpus fuzz/corpus/blockcollector >build/fuzz/run.log 2>&1; then
    tail -n 60 build/fuzz/run.log >&2
    echo "fuzz: found a failing input, kept in build/fuzz/artifacts/ (replay: build/fuzz/fuzz/fuzz_blockcollector FILE)" >&2
    exit 1
fi
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' build/fuzz/run.log | sed 's/^/fuzz: /'
