#!/usr/bin/env bash
# Configures and builds one preset (dev by default) quietly; the tools' output is shown only on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
log="build/$preset.log"
mkdir -p build
echo "build: configuring and building (preset $preset)"
if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "build: failed (preset $preset)" >&2
    exit 1
fi
if grep -q 'warning:' "$log"; then
    grep -A3 'warning:' "$log" >&2
fi
echo "build: built (preset $preset)"
