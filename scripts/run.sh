#!/usr/bin/env bash
# Quick start: installs what is missing, builds TELVORA and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
echo "run: starting build/release/app/telvora"
exec build/release/app/telvora "$@"
