#!/usr/bin/env bash
# Builds the Debian package from a release build, build/release/telvora_<version>_<arch>.deb, and has
# lintian check it as Debian's archive would (the one override it honours is in packaging/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --package
scripts/build.sh release
cpack --preset release >build/package.log 2>&1 || { cat build/package.log >&2; exit 1; }
deb=$(ls build/release/telvora_*.deb)
echo "package: built $deb"
echo "package: lintian checks it"
# Its tags go to standard output; its own warnings to the terminal, but for the one that it runs as root.
if ! report=$(lintian --info --display-info --display-experimental --pedantic "$deb" \
        2> >(grep -v '^running with root privileges is not recommended!$' >&2)); then
    printf '%s\n' "$report"
    echo "package: lintian found errors" >&2
    exit 1
fi
if [[ -n $report ]]; then
    printf '%s\n' "$report"
    echo "package: lintian's notes are above"
else
    echo "package: lintian has nothing to say"
fi
