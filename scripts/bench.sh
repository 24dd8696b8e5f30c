#!/usr/bin/env bash
# Builds the release preset and prints every benchmark figure, B1 to B9, each with its goal. Figures are
# ratios measured within one run; nothing here passes or fails (the exit status says only whether the
# benchmarks ran). Takes about 45 minutes, ten of them B6's stream of text without a marker and a quarter
# of an hour B7's runs. The
# CPU figures (B3, B4) come on the offscreen platform and on xcb under Xvfb. On a shared machine, pin the
# run to a few cores: taskset -c 4-7 scripts/bench.sh.
#   scripts/bench.sh            all of them
#   scripts/bench.sh B1 B4 ...  only those
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
scripts/build.sh release
bin=build/release/bench
export QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96 LC_ALL=C.UTF-8
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    export XDG_RUNTIME_DIR=$PWD/build/runtime
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi

wanted=("$@")
run() { # run ID... -- command
    local ids=()
    while [[ $1 != -- ]]; do ids+=("$1"); shift; done
    shift
    if [[ ${#wanted[@]} -gt 0 ]]; then
        local hit=
        for id in "${ids[@]}"; do [[ " ${wanted[*]} " == *" $id "* ]] && hit=1; done
        [[ -n $hit ]] || return 0
    fi
    "$@"
}

# B7 under heaptrack: the heap live when the run ends at once after the calls, less when it ends before them.
# The difference, by where it was allocated, is left in build/heaptrack/diff.txt.
away_heaptrack() {
    local dir=build/heaptrack
    rm -rf "$dir"
    mkdir -p "$dir"
    heaptrack -o "$dir/before" "$bin/bench_away" "$@" --exit-at baseline >"$dir/before.log" 2>&1
    heaptrack -o "$dir/after" "$bin/bench_away" "$@" --exit-at end >"$dir/after.log" 2>&1
    heaptrack_print --disable-builtin-suppressions -f "$dir/after.zst" -d "$dir/before.zst" -p 0 -a 0 -T 0 -l 1 \
        -n 12 -s 2 >"$dir/diff.txt" 2>&1
    local grown
    grown=$(sed -n 's/^total memory leaked: //p' "$dir/diff.txt")
    echo "B7  memory: the same, live heap as heaptrack counts it        ${grown:-?} after the $1 calls (build/heaptrack/diff.txt)"
}

echo "TELVORA benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
# The same, on the xcb platform under an X server of its own.
xcb() { xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$@"; }

run B1 -- "$bin/bench_collector"
run B3 -- "$bin/bench_window" delay
run B3 -- xcb "$bin/bench_window" delay
run B3 -- "$bin/bench_cpu" rate 10
run B3 -- "$bin/bench_cpu" rate 1000
run B3 -- xcb "$bin/bench_cpu" rate 10
run B3 -- xcb "$bin/bench_cpu" rate 1000
# Sharing: an unreachable broker, then a Mosquitto on loopback to a listening desk: ~1 minute.
run B8 -- "$bin/bench_window" share
run B8 -- env BENCH_SHARE=1 "$bin/bench_cpu" rate 10
run B4 -- "$bin/bench_window" flood
run B4 -- "$bin/bench_cpu" burst 40000
run B4 -- xcb "$bin/bench_cpu" burst 40000
run B4 -- "$bin/bench_window" insertion 40000
# The log is filled one block a read, as at line rate, so that it grows as it does in use; then 80 calls a
# second or more apart: ~3 minutes in all.
run B2 B5 -- "$bin/bench_window" log
# The floor, then 50 000 calls one a read, then both areas filled to their caps: ~4 minutes.
run B6 -- "$bin/bench_window" memory
# Ten minutes of text without a marker, one endless line, then ten more in lines of a million characters;
# BENCH_POUR_SECONDS=n for a shorter trial.
run B6 -- "$bin/bench_window" pour "${BENCH_POUR_SECONDS:-600}"
run B6 -- "$bin/bench_window" pour "${BENCH_POUR_SECONDS:-600}" lines
# The window inactive, as it mostly runs: both areas full, 40 000 calls in bursts of 100, each burst shown in a
# desktop notification by a service on a bus of the benchmark's own (~3 minutes); beside it the same calls
# with the window active, and inactive without notifications. Then what heaptrack sees live after the calls,
# less what it sees before them: two more runs under heaptrack, each ended at once at its point (~4 minutes).
run B7 -- "$bin/bench_away" 40000 100
run B7 -- "$bin/bench_away" 40000 100 --active
run B7 -- "$bin/bench_away" 40000 100 --no-notify
run B7 -- away_heaptrack 40000 100
# Beside CuteCom, a general serial terminal, in the same rounds on xcb: CPU a call at 10 a second, a share of a
# core at the line rate, a burst, and at rest; in the rounds at 10 a second and at rest, also the window with
# both areas full to their bounds beside the one whose areas start empty (~6 minutes).
cutecom=(env BENCH_OTHER_WINDOW="$PWD/bench/cutecom-child.sh")
run B9 -- xcb "${cutecom[@]}" BENCH_FULL=1 "$bin/bench_cpu" rate 10
run B9 -- xcb "${cutecom[@]}" "$bin/bench_cpu" rate 1000
run B9 -- xcb "${cutecom[@]}" "$bin/bench_cpu" burst 40000
run B9 -- xcb "${cutecom[@]}" BENCH_FULL=1 "$bin/bench_cpu" idle 10 3
