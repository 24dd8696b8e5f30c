#!/usr/bin/env bash
# Fuzzes the block collector and the reading of shared calls for a bounded time (libFuzzer with
# AddressSanitizer and UBSan; needs clang and its runtime, which `scripts/setup.sh --test` installs). Each
# starts from its committed seeds in fuzz/corpus/NAME and keeps what it learns in build/fuzz/corpus/NAME; an
# input that breaks an invariant is left in build/fuzz/artifacts and makes the script fail.
#   scripts/fuzz.sh [SECONDS]     default 60, two thirds for the collector, a third for the shared calls
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
log=build/fuzz.log
mkdir -p build
if ! { cmake --preset fuzz && cmake --build --preset fuzz -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz: the fuzz targets did not build" >&2
    exit 1
fi
mkdir -p build/fuzz/artifacts
# AddressSanitizer holds freed memory back to catch late uses; 64 MiB of it is plenty for inputs this
# size, where its default of 256 MiB makes the resident size climb for minutes.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}

# fuzz NAME SECONDS MAX_LEN
fuzz() {
    local name=$1 time=$2 max_len=$3
    mkdir -p "build/fuzz/corpus/$name"
    echo "fuzz: $name for ${time} s"
    if ! "build/fuzz/fuzz/fuzz_$name" -max_total_time="$time" -max_len="$max_len" -len_control=0 -timeout=10 \
            -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
            "build/fuzz/corpus/$name" "fuzz/corpus/$name" >"build/fuzz/$name.log" 2>&1; then
        tail -n 60 "build/fuzz/$name.log" >&2
        echo "fuzz: found a failing input, kept in build/fuzz/artifacts/ (replay: build/fuzz/fuzz/fuzz_$name FILE)" >&2
        exit 1
    fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
        "build/fuzz/$name.log" | sed "s/^/fuzz: $name: /"
}
# The collector: inputs of up to 1 KiB from the start: the target's buffers are 16 to 256 bytes (now and
# then 64 KiB), so that already holds many blocks and cuts, and a run's cost per input does not climb as
# lengths creep up. A shared call: a message of up to 4 KiB, a call of some hundred bytes in JSON.
collector=$((seconds * 2 / 3))
fuzz blockcollector "$((collector > 0 ? collector : 1))" 1024
fuzz sharedcall "$((seconds - collector > 0 ? seconds - collector : 1))" 4096
