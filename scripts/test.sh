#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: as built for use (preset dev), under
# AddressSanitizer and UBSan (preset asan), and a 30-second fuzz run of the block collector when clang is
# there. A few minutes in all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
scripts/build.sh dev
ctest --preset dev
scripts/build.sh asan
ctest --preset asan
if command -v clang++ >/dev/null; then
    scripts/fuzz.sh 30
else
    echo "test: no clang++, the fuzz run is skipped"
fi
