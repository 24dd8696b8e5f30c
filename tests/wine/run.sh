#!/usr/bin/env bash
# The emulator through which ctest runs each test of the Windows build: wine 10 in the Debian 13 root that
# scripts/windows.sh made and mounted, with the TIOCMGET answer preloaded, a line helper of the test's own
# (telvora-line) that makes its serial lines, and a broker helper (telvora-broker) that starts and stops
# its Mosquitto on this machine's loopback. The helpers end, and take their COM names, brokers and folders
# with them, when this script does: their standard input is a pipe from here.
#   run.sh PROGRAM.exe [ARGUMENTS...]
# From the environment: TELVORA_WINE_ROOT, TELVORA_LINE_HELPER, TELVORA_BROKER_HELPER, TELVORA_WINE_SHIM,
# WINEPREFIX (and what else wine is to get: WINEPATH, WINEDEBUG, WINEQT_...).
set -euo pipefail
: "${TELVORA_WINE_ROOT:?}" "${TELVORA_LINE_HELPER:?}" "${TELVORA_BROKER_HELPER:?}" "${TELVORA_WINE_SHIM:?}" \
  "${WINEPREFIX:?}"

coproc helper { exec "$TELVORA_LINE_HELPER" "$WINEPREFIX/dosdevices"; }
port=""
read -r -u "${helper[0]}" port || true
[[ -n "$port" ]] || { echo "run.sh: the line helper did not start" >&2; exit 1; }

# The broker helper's port comes through a pipe of its own (bash keeps one coprocess at a time).
broker_out=$(mktemp -u "${TMPDIR:-/tmp}/telvora-broker-port.XXXXXX")
mkfifo "$broker_out"
exec {to_broker}> >(exec "$TELVORA_BROKER_HELPER" "$TELVORA_WINE_ROOT" >"$broker_out")
broker_pid=$!
broker_port=""
read -r broker_port <"$broker_out" || true
rm -f "$broker_out"
[[ -n "$broker_port" ]] || { echo "run.sh: the broker helper did not start" >&2; exit 1; }

status=0
chroot "$TELVORA_WINE_ROOT" /usr/bin/env TELVORA_LINE="$port" TELVORA_BROKER="$broker_port" \
    LD_PRELOAD="$TELVORA_WINE_SHIM" sh -c 'cd "$1" && shift && exec wine "$@"' sh "$PWD" "$@" || status=$?
to_helper=${helper[1]}
exec {to_helper}>&- {to_broker}>&-
wait "$broker_pid" 2>/dev/null || true
wait || true
exit "$status"
