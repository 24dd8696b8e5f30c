#!/usr/bin/env bash
# Installs the Debian packages TELVORA needs that are missing; does nothing when all are there. The fonts:
# IPA Gothic for the Japanese texts, FreeSans for the symbols that stand for control characters; Qt's
# Japanese translation for Qt's own texts (context menus, the command line's messages).
#   scripts/setup.sh             what building and running needs
#   scripts/setup.sh --test      that, plus what the test suite and its checks need
#   scripts/setup.sh --package   that, plus what building the Debian package needs
#   scripts/setup.sh --bench     that, plus the X server the benchmarks run the window on, the message bus of
#                                B7's notifications and the heap profiler it is measured with, and the serial
#                                terminal B9 sets the window beside
set -euo pipefail

packages=(g++ make cmake pkg-config qt6-base-dev qt6-serialport-dev qt6-wayland qt6-translations-l10n libmosquitto-dev
          fonts-ipafont-gothic fonts-freefont-ttf)
for option in "$@"; do
    case "$option" in
        # clang and its runtime for the fuzzer, validators for the desktop files, dpkg-dev for packaging,
        # lintian to judge the package, groff for the manual pages, rsvg-convert for the scalable icon, a
        # message bus daemon for the private session bus of the desktop notifications' test; the broker, its
        # password tool and openssl for the sharing tests' own broker with its certificates; an X server and the
        # AT-SPI bus for the test of what a screen reader hears of the log areas.
        --test) packages+=(clang libclang-rt-14-dev desktop-file-utils appstream dpkg-dev file lintian groff-base
                           librsvg2-bin dbus-daemon dbus-session-bus-common mosquitto mosquitto-clients openssl
                           xvfb at-spi2-core) ;;
        # dpkg-shlibdeps computes the package's dependencies; CPack finds the binaries with file; lintian.
        --package) packages+=(dpkg-dev file lintian groff-base) ;;
        # Xvfb, and xauth for xvfb-run (only a Recommends of xvfb); B7's bus daemon and heaptrack; a broker
        # for B8, the sharing benchmark; CuteCom and xdotool, which opens its port, for B9.
        --bench) packages+=(xvfb xauth dbus-daemon dbus-session-bus-common heaptrack mosquitto cutecom xdotool) ;;
        *) echo "usage: scripts/setup.sh [--test] [--package] [--bench]" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
# Step by step, as the install takes a minute or more on a fresh machine. apt's errors and warnings go to
# the terminal as they come; the rest of its output is kept and shown only if the install fails.
export DEBIAN_FRONTEND=noninteractive
apt_options=(-qq --no-install-recommends)
echo "setup: missing: ${missing[*]}"
echo "setup: reading the package lists (apt-get update)"
"${sudo[@]}" apt-get update -qq || { echo "setup: apt-get update failed" >&2; exit 1; }
# What the install brings: the packages it pulls in, and how much it downloads (as apt counts, 1 kB = 1000 B).
plan=$(apt-get install -s "${apt_options[@]}" "${missing[@]}") ||
    { echo "setup: apt-get cannot install these" >&2; exit 1; }
count=$(grep -c '^Inst ' <<<"$plan" || true)
size=$(apt-get install --print-uris "${apt_options[@]}" "${missing[@]}" |
    awk '{ s += $3 } END { if (s >= 1e6) printf "%.1f MB", s / 1e6; else printf "%d kB", (s + 999) / 1000 }')
echo "setup: installing $count package(s), the missing ones and what they need: $size to download"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# apt reports its progress on the status file descriptor: "dlstatus:...:percent:..." while downloading,
# "pmstatus:...:percent:..." while unpacking and setting up; shown here in steps of ten per cent.
show_progress() {
    local line step last=""
    while IFS= read -r line; do
        if [[ $line =~ ^(dl|pm)status:.*:([0-9]+)(\.[0-9]*)?:[^:]*$ ]]; then
            step="downloading"
            [[ ${BASH_REMATCH[1]} == pm ]] && step="unpacking and setting up"
            step="$step $((BASH_REMATCH[2] / 10 * 10))%"
            [[ $step == "$last" ]] || echo "setup: $step"
            last=$step
        else
            printf '%s\n' "$line" >>"$log"
        fi
    done
}
if ! "${sudo[@]}" apt-get install -y "${apt_options[@]}" -o APT::Status-Fd=1 "${missing[@]}" | show_progress; then
    cat "$log" >&2
    echo "setup: apt-get install failed" >&2
    exit 1
fi
echo "setup: installed"
