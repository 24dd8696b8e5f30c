#!/usr/bin/env bash
# Installs the Debian packages TELVORA needs that are missing; does nothing when all are there.
#   scripts/setup.sh             what building and running needs
#   scripts/setup.sh --test      that, plus what the test suite and its checks need
#   scripts/setup.sh --package   that, plus what building the Debian package needs
set -euo pipefail

packages=(g++ make cmake pkg-config qt6-base-dev qt6-serialport-dev fonts-ipafont-gothic)
for option in "$@"; do
    case "$option" in
        # clang and its runtime for the fuzzer, validators for the desktop files, dpkg-dev for packaging,
        # lintian to judge the package, groff for the manual pages, rsvg-convert for the scalable icon.
        --test) packages+=(clang libclang-rt-14-dev desktop-file-utils appstream dpkg-dev file lintian groff-base
                           librsvg2-bin) ;;
        # dpkg-shlibdeps computes the package's dependencies; CPack finds the binaries with file; lintian.
        --package) packages+=(dpkg-dev file lintian groff-base) ;;
        *) echo "usage: scripts/setup.sh [--test] [--package]" >&2; exit 2 ;;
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
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
