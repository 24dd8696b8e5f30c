#!/usr/bin/env bash
# Builds the Debian package from a release build: build/release/telvora_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --package
scripts/build.sh release
cpack --preset release >build/package.log 2>&1 || { cat build/package.log >&2; exit 1; }
ls build/release/telvora_*.deb
