#!/usr/bin/env bash
# A general serial terminal as the other window of bench_cpu's rounds, to set the program's CPU beside a
# peer's: BENCH_OTHER_WINDOW=bench/cutecom-child.sh, on the xcb platform only (xvfb-run; it needs
# `apt install cutecom xdotool`). bench_cpu runs it as `cutecom-child.sh receive PORT`: it opens CuteCom on
# PORT at 38400 8N1 with its own settings, presses its Open button, says "ready" once the port is open, and
# ends CuteCom when its standard input closes. The process measured is CuteCom itself (the script becomes
# it); CuteCom logs nothing countable, so bench_cpu's check of the blocks logged warns and goes on.
set -euo pipefail
[[ ${1:-} == receive && -n ${2:-} ]] || { echo "usage: cutecom-child.sh receive PORT" >&2; exit 2; }
port=$2
config=$(mktemp -d)
mkdir -p "$config/CuteCom"
cat >"$config/CuteCom/CuteCom5.conf" <<CONF
[sessions]
1\BaudRate=38400
1\DataBits=8
1\Device=$port
1\FlowControl=0
1\OpenMode=1
1\Parity=0
1\StopBits=1
1\autoReconnect=false
1\name=Default
1\showCtrlCharacters=false
1\showTimestamp=false
size=1
CONF
exec 3>&1 4<&0
pid=$$
(
    # The window, then its Open button (Alt+O), then the port among CuteCom's open files.
    for _ in $(seq 100); do
        window=$(xdotool search --pid "$pid" --name '^CuteCom' 2>/dev/null | tail -1) && [[ -n $window ]] && break
        sleep 0.1
    done
    [[ -n ${window:-} ]] || { echo "cutecom-child: no CuteCom window" >&2; kill "$pid"; rm -rf "$config"; exit 1; }
    sleep 1
    xdotool mousemove --window "$window" 50 43 click 1
    device=$(readlink -f "$port")
    for _ in $(seq 100); do
        for fd in /proc/"$pid"/fd/*; do
            [[ $(readlink "$fd" 2>/dev/null) == "$device" ]] && { echo ready >&3; break 2; }
        done
        sleep 0.1
    done
    cat <&4 >/dev/null # until bench_cpu closes our standard input
    kill "$pid" 2>/dev/null || true
    rm -rf "$config"
    echo "blocks 0 log 0 (CuteCom)" >&3
) &
XDG_CONFIG_HOME=$config exec cutecom >/dev/null 2>&1 </dev/null 4<&-
