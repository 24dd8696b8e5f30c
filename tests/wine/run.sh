#!/usr/bin/env bash
# The emulator through which ctest runs each test of the Windows build: wine 10 in the Debian 13 root that
# scripts/windows.sh made and mounted, with the TIOCMGET answer preloaded, and a line helper of the test's
# own (telvora-line) that makes its serial lines. The helper ends, and takes its COM names with it, when
# this script does: its standard input is a pipe from here.
#   run.sh PROGRAM.exe [ARGUMENTS...]
# From the environment: TELVORA_WINE_ROOT, TELVORA_LINE_HELPER, TELVORA_WINE_SHIM, WINEPREFIX (and what
# else wine is to get: WINEPATH, WINEDEBUG, WINEQT_...).
set -euo pipefail
: "${TELVORA_WINE_ROOT:?}" "${TELVORA_LINE_HELPER:?}" "${TELVORA_WINE_SHIM:?}" "${WINEPREFIX:?}"

coproc helper { exec "$TELVORA_LINE_HELPER" "$WINEPREFIX/dosdevices"; }
port=""
read -r -u "${helper[0]}" port || true
[[ -n "$port" ]] || { echo "run.sh: the line helper did not start" >&2; exit 1; }

status=0
chroot "$TELVORA_WINE_ROOT" /usr/bin/env TELVORA_LINE="$port" LD_PRELOAD="$TELVORA_WINE_SHIM" \
    sh -c 'cd "$1" && shift && exec wine "$@"' sh "$PWD" "$@" || status=$?
to_helper=${helper[1]}
exec {to_helper}>&-
wait || true
exit "$status"
