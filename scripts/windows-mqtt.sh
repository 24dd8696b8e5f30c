#!/usr/bin/env bash
# libmosquitto with TLS, and the OpenSSL it needs, for 64-bit Windows (mingw-w64), built once from Debian
# 12's source packages into the Windows build's cache folder. A function file: scripts/windows.sh sources
# it and calls
#   mqtt_windows_libraries CACHE JOBS
# which leaves, in CACHE:
#   apt-mqtt/                      the apt configuration of its own (deb-src lines for bookworm,
#                                  bookworm-updates and bookworm-security; its own lists and cache)
#   src/openssl, src/mosquitto     the unpacked sources, each with .source saying where it came from
#   openssl-mingw, mosquitto-mingw the installed libraries (bin/*.dll, lib/*.dll.a, include/)
# and sets mqtt_windows_dlls to the DLLs a program linking libmosquitto loads beside MinGW's runtime.
#
# Run by itself it builds the libraries (into TELVORA_WINDOWS_CACHE, by default ~/.cache/telvora-windows);
# with --check it then proves them under wine 10 in the Debian 13 root that scripts/windows.sh made: a
# small program (tests/wine/mqtt_publish.c) linking the built libmosquitto publishes one message in plain
# MQTT and one over TLS to a Mosquitto of its own on this machine's loopback, and mosquitto_sub shows both.
#   scripts/windows-mqtt.sh [--check]
# A source that the mirror lacks in its newest version is taken in the newest one it has; a mirror with
# none gives way to an upstream tarball named by OPENSSL_TARBALL or MOSQUITTO_TARBALL (checked against a
# SHA256SUMS file beside it when there is one).

mqtt_suite=bookworm

# deb-src lines for the first Debian archive and the first Debian security archive of the machine's apt
# sources (in either format); the security archive defaults to Debian's own.
mqtt_windows_mirrors() {
    local files=() f uri="" keyring="" security=""
    for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list /etc/apt/sources.list; do
        [[ -f "$f" ]] && files+=("$f")
    done
    [[ ${#files[@]} -gt 0 ]] || { echo "windows-mqtt: apt has no sources" >&2; return 1; }
    # URIs of deb822 stanzas and of one-line entries, in order; Debian's are the ones ending in
    # /debian and /debian-security.
    local uris
    uris=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }
                $1 == "deb" { i = 2; if ($2 ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ } print $i }' \
               "${files[@]}")
    uri=$(grep -E '/debian/?$' <<<"$uris" | head -n 1 || true)
    security=$(grep -E '/debian-security/?$' <<<"$uris" | head -n 1 || true)
    [[ -n "$uri" ]] || { echo "windows-mqtt: no Debian mirror found in apt's sources" >&2; return 1; }
    security=${security:-http://security.debian.org/debian-security}
    # Debian's archives, signed by Debian's own keys, whatever else the machine's sources are signed with.
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    echo "deb-src [signed-by=$keyring] ${uri%/} $mqtt_suite main"
    echo "deb-src [signed-by=$keyring] ${uri%/} $mqtt_suite-updates main"
    echo "deb-src [signed-by=$keyring] ${security%/} $mqtt_suite-security main"
}

mqtt_apt() {
    local dir=$mqtt_cache/apt-mqtt
    apt-get -q -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts=- \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
        -o Dir::State::status="$dir/status" -o Debug::NoLocking=1 "$@"
}

mqtt_apt_versions() {
    local dir=$mqtt_cache/apt-mqtt
    apt-cache -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts=- \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Dir::State::status="$dir/status" \
        showsrc "$1" 2>/dev/null | awk -v p="$1" '/^Package:/ { ours = ($2 == p) } ours && /^Version:/ { print $2 }' \
        | sort -u | mqtt_newest_first
}

# Debian versions, newest first, as dpkg orders them.
mqtt_newest_first() {
    local versions=() v i j t
    while read -r v; do versions+=("$v"); done
    for (( i = 0; i < ${#versions[@]}; i++ )); do
        for (( j = i + 1; j < ${#versions[@]}; j++ )); do
            if dpkg --compare-versions "${versions[j]}" gt "${versions[i]}"; then
                t=${versions[i]} versions[i]=${versions[j]} versions[j]=$t
            fi
        done
    done
    [[ ${#versions[@]} -eq 0 ]] || printf '%s\n' "${versions[@]}"
}

# mqtt_source PACKAGE DEST TARBALL-VARIABLE: unpacks Debian's source of PACKAGE (with Debian's patches) into
# DEST, the newest version of bookworm and its updates that the mirror serves; failing all, the tarball.
mqtt_source() {
    local package=$1 dest=$2 tarball_variable=$3 dir=$mqtt_cache/apt-mqtt
    [[ -f "$dest/.source" ]] && return 0
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    touch "$dir/status"
    if [[ ! -f "$dir/sources.list" ]]; then
        mqtt_windows_mirrors >"$dir/sources.list.new" && mv "$dir/sources.list.new" "$dir/sources.list"
        mqtt_apt update >"$dir/update.log" 2>&1 \
            || { rm -f "$dir/sources.list"; tail -n 5 "$dir/update.log" >&2; echo "windows-mqtt: apt-get update failed" >&2; return 1; }
    fi
    local work=$mqtt_cache/src/.$package version newest="" got=""
    for version in $(mqtt_apt_versions "$package"); do
        newest=${newest:-$version}
        rm -rf "$work" && mkdir -p "$work"
        if (cd "$work" && mqtt_apt source "$package=$version" >"$work.log" 2>&1); then
            got=$version
            break
        fi
        echo "windows-mqtt: the mirror lacks $package $version's source (see $work.log)"
    done
    rm -rf "$dest"
    if [[ -n "$got" ]]; then
        mv "$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dest"
        rm -rf "$work"
        [[ "$got" == "$newest" ]] || echo "windows-mqtt: $package $got instead, the newest the mirror has in full"
        echo "Debian's source package $package $got" >"$dest/.source"
        echo "windows-mqtt: $package: Debian's source package $got"
        return 0
    fi
    rm -rf "$work"
    local tarball=${!tarball_variable:-}
    [[ -n "$tarball" && -f "$tarball" ]] \
        || { echo "windows-mqtt: the mirror has no source of $package; set $tarball_variable to its upstream tarball" >&2; return 1; }
    if [[ -f "$(dirname "$tarball")/SHA256SUMS" ]]; then
        (cd "$(dirname "$tarball")" && grep " $(basename "$tarball")\$" SHA256SUMS | sha256sum -c --quiet -) \
            || { echo "windows-mqtt: $tarball does not match its SHA256SUMS" >&2; return 1; }
    else
        echo "windows-mqtt: no SHA256SUMS beside $tarball, its checksum is not checked"
    fi
    mkdir -p "$dest"
    tar -xf "$tarball" -C "$dest" --strip-components=1
    echo "the upstream tarball $(basename "$tarball")" >"$dest/.source"
    echo "windows-mqtt: $package: $(basename "$tarball")"
}

# OpenSSL's shared libraries (libcrypto-3-x64.dll, libssl-3-x64.dll), nothing loaded at run time beside them:
# no engine or provider modules, no legacy provider (TLS needs none of its ciphers).
mqtt_build_openssl() {
    local prefix=$mqtt_cache/openssl-mingw build=$mqtt_cache/build/openssl
    [[ -f "$prefix/.complete" ]] && return 0
    rm -rf "$build" "$prefix"
    mkdir -p "$build"
    # OpenSSL builds in its own tree; a copy keeps the cached source clean.
    cp -a "$mqtt_cache/src/openssl/." "$build/"
    local started
    started=$(date +%s)
    (cd "$build" && ./Configure mingw64 shared no-module no-legacy no-tests \
        --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix CXX=g++-posix \
        --prefix="$prefix" --libdir=lib) >"$build.log" 2>&1 \
        && make -C "$build" -j "$mqtt_jobs" build_libs >>"$build.log" 2>&1 \
        && make -C "$build" install_dev install_runtime_libs >>"$build.log" 2>&1 \
        || { tail -n 30 "$build.log" >&2; echo "windows-mqtt: building OpenSSL failed (log: $build.log)" >&2; return 1; }
    cp "$mqtt_cache/src/openssl/.source" "$prefix/"
    touch "$prefix/.complete"
    echo "windows-mqtt: OpenSSL for Windows built in $(( $(date +%s) - started )) s ($prefix)"
}

# libmosquitto alone: no broker, clients, apps, plug-ins, C++ wrapper or cJSON; TLS through the OpenSSL
# above, threads (mosquitto_loop_start) through winpthreads. OpenSSL 3.0 deprecates the engine calls that
# libmosquitto still offers (MOSQ_OPT_TLS_ENGINE), 20 warnings that say nothing about this build; what else
# the compiler says is shown (on Windows, mosquitto_socket's INVALID_SOCKET does not fit its int: -1).
mqtt_build_mosquitto() {
    local prefix=$mqtt_cache/mosquitto-mingw build=$mqtt_cache/build/mosquitto here patches patch
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    # Built again when our changes to it change: .complete holds their checksum.
    patches=$(cat "$here"/scripts/windows-mqtt/mosquitto-*.patch | sha256sum | cut -d' ' -f1)
    [[ -f "$prefix/.complete" && "$(cat "$prefix/.complete")" == "$patches" ]] && return 0
    [[ ! -f "$prefix/.complete" ]] || echo "windows-mqtt: our changes to libmosquitto changed: building it again"
    rm -rf "$build" "$prefix" "$build.src"
    mkdir -p "$build"
    cp -a "$mqtt_cache/src/mosquitto" "$build.src"
    for patch in "$here"/scripts/windows-mqtt/mosquitto-*.patch; do
        patch -d "$build.src" -p1 --quiet <"$patch" \
            || { echo "windows-mqtt: $(basename "$patch") does not apply to mosquitto's source" >&2; return 1; }
    done
    local started
    started=$(date +%s)
    cmake -S "$build.src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_PREFIX_PATH="$mqtt_cache/openssl-mingw" -DOPENSSL_ROOT_DIR="$mqtt_cache/openssl-mingw" \
        -DWITH_TLS=ON -DWITH_THREADING=ON -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF \
        -DWITH_PLUGINS=OFF -DWITH_CJSON=OFF -DWITH_LIB_CPP=OFF -DDOCUMENTATION=OFF \
        -DCMAKE_C_FLAGS=-Wno-deprecated-declarations >"$build.log" 2>&1 \
        && cmake --build "$build" --parallel "$mqtt_jobs" >>"$build.log" 2>&1 \
        && cmake --install "$build" >>"$build.log" 2>&1 \
        || { tail -n 30 "$build.log" >&2; echo "windows-mqtt: building libmosquitto failed (log: $build.log)" >&2; return 1; }
    # Its install rule has no destination for the import library, which a program links against.
    cp "$build/lib/libmosquitto.dll.a" "$prefix/lib/"
    if grep -q 'warning' "$build.log"; then
        grep -A3 'warning' "$build.log" >&2
    fi
    # What it loads must be what the zip carries.
    local imports dll
    imports=$(x86_64-w64-mingw32-objdump -p "$prefix/bin/libmosquitto.dll" | awk '/DLL Name:/ { print $3 }' | tr '\n' ' ')
    for dll in libcrypto-3-x64.dll libssl-3-x64.dll libwinpthread-1.dll; do
        [[ " $imports" == *" $dll "* ]] \
            || { echo "windows-mqtt: libmosquitto.dll does not load $dll (it loads: $imports)" >&2; return 1; }
    done
    cp "$mqtt_cache/src/mosquitto/.source" "$prefix/"
    rm -rf "$build.src"
    echo "$patches" >"$prefix/.complete"
    echo "windows-mqtt: libmosquitto for Windows built in $(( $(date +%s) - started )) s; it loads $imports"
}

mqtt_windows_dlls=()

mqtt_windows_libraries() {
    mqtt_cache=$1
    mqtt_jobs=$2
    mkdir -p "$mqtt_cache/src" "$mqtt_cache/build"
    mqtt_source openssl "$mqtt_cache/src/openssl" OPENSSL_TARBALL || return 1
    mqtt_source mosquitto "$mqtt_cache/src/mosquitto" MOSQUITTO_TARBALL || return 1
    mqtt_build_openssl || return 1
    mqtt_build_mosquitto || return 1
    mqtt_windows_dlls=("$mqtt_cache/mosquitto-mingw/bin/libmosquitto.dll"
                       "$mqtt_cache/openssl-mingw/bin/libcrypto-3-x64.dll"
                       "$mqtt_cache/openssl-mingw/bin/libssl-3-x64.dll")
    echo "windows-mqtt: libmosquitto ($(cat "$mqtt_cache/mosquitto-mingw/.source")) and OpenSSL ($(cat "$mqtt_cache/openssl-mingw/.source")) for Windows are built"
}

# Licence texts for the zip's licences/ folder: mqtt_windows_licences CACHE DEST.
mqtt_windows_licences() {
    local cache=$1 dest=$2
    mkdir -p "$dest/mosquitto" "$dest/openssl"
    cp "$cache/src/mosquitto/epl-v20" "$dest/mosquitto/EPL-2.0.txt"
    cp "$cache/src/mosquitto/edl-v10" "$dest/mosquitto/EDL-1.0.txt"
    cp "$cache/src/mosquitto/LICENSE.txt" "$cache/src/mosquitto/NOTICE.md" "$dest/mosquitto/"
    cp "$cache/src/openssl/LICENSE.txt" "$dest/openssl/"
    # Debian's copyright files name every author and licence inside, such as uthash's and utlist's (BSD),
    # whose code libmosquitto.dll holds; a source from an upstream tarball has none.
    local package
    for package in mosquitto openssl; do
        [[ ! -f "$cache/src/$package/debian/copyright" ]] || cp "$cache/src/$package/debian/copyright" "$dest/$package/copyright.txt"
    done
    cat >"$dest/mosquitto/SOURCE.txt" <<SOURCE
libmosquitto.dll is the Eclipse Mosquitto client library, used under the Eclipse Distribution License
1.0 (EDL-1.0.txt; it is dual-licensed with the Eclipse Public License 2.0, EPL-2.0.txt). It is built from
$(cat "$cache/mosquitto-mingw/.source") (https://deb.debian.org/debian/pool/main/m/mosquitto/),
with two changes of ours: to its CMakeLists.txt, so that it uses mingw-w64's POSIX threads, and to
lib/net_mosq.c, so that it checks the broker's certificate with a TLS context of the program's own
(MOSQ_OPT_SSL_CTX) as with one it makes itself.
SOURCE
    cat >"$dest/openssl/SOURCE.txt" <<SOURCE
libcrypto-3-x64.dll and libssl-3-x64.dll are OpenSSL, used under the Apache License 2.0 (LICENSE.txt).
They are built from $(cat "$cache/openssl-mingw/.source") (https://deb.debian.org/debian/pool/main/o/openssl/),
with no change of ours.
SOURCE
}

# --- Run by itself -------------------------------------------------------------------------------------

# The check: the program built against the libraries, run by wine 10 in the Debian 13 root, publishing to
# a Mosquitto of this script's own on loopback, in plain MQTT and over TLS with a CA made here.
mqtt_check_mounts=()
mqtt_check_pids=""
mqtt_check_cleanup() {
    local i
    [[ -z "${mqtt_check_root:-}" ]] \
        || chroot "$mqtt_check_root" /usr/bin/env WINEPREFIX="$mqtt_check_prefix" wineserver -k 2>/dev/null || true
    for (( i = ${#mqtt_check_mounts[@]} - 1; i >= 0; i-- )); do
        umount -R "${mqtt_check_mounts[i]}" 2>/dev/null || umount -R -l "${mqtt_check_mounts[i]}" 2>/dev/null || true
    done
    mqtt_check_mounts=()
    local pid
    for pid in ${mqtt_check_pids:-}; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    mqtt_check_pids=""
}

mqtt_check_mount() {
    local what=$1 target=$mqtt_check_root/${2#/}
    shift 2
    mkdir -p "$target"
    mount "$@" "$what" "$target"
    mqtt_check_mounts+=("$target")
}

mqtt_check() {
    local cache=$1 root_dir here dir
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    root_dir=$cache/debian13
    [[ -f "$root_dir/.complete" && -f "$cache/wineprefix/.complete-wine10" ]] \
        || { echo "windows-mqtt: no Debian 13 root with wine and its prefix in $cache: run scripts/windows.sh first" >&2; return 1; }
    dir=$here/build/windows-mqtt
    rm -rf "$dir" && mkdir -p "$dir"

    # The program, and what it loads beside it, as in the zip.
    x86_64-w64-mingw32-gcc-posix -Wall -Wextra -Wpedantic -Werror -O2 -o "$dir/mqtt_publish.exe" \
        "$here/tests/wine/mqtt_publish.c" -I"$cache/mosquitto-mingw/include" \
        -L"$cache/mosquitto-mingw/lib" -lmosquitto
    cp "${mqtt_windows_dlls[@]}" "$dir/"
    cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$dir/"

    # A CA and a server certificate for 127.0.0.1.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=telvora check CA" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\n' >"$dir/san.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
        -extfile "$dir/san.ext" -out "$dir/server.pem" 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=another CA" \
        -keyout "$dir/other-ca.key" -out "$dir/other-ca.pem" 2>/dev/null
    chmod 644 "$dir"/*.key

    # The broker, on two free loopback ports; a port taken in between makes it fail, and it is tried again.
    local plain tls started=""
    for _ in 1 2 3 4 5; do
        plain=$(( 20000 + RANDOM % 20000 )) tls=$(( plain + 1 ))
        cat >"$dir/mosquitto.conf" <<CONF
per_listener_settings false
allow_anonymous true
log_dest stderr
listener $plain 127.0.0.1
listener $tls 127.0.0.1
cafile $dir/ca.pem
certfile $dir/server.pem
keyfile $dir/server.key
CONF
        mosquitto -c "$dir/mosquitto.conf" 2>"$dir/mosquitto.log" &
        mqtt_check_pids="$mqtt_check_pids $!"
        local i
        for i in $(seq 100); do
            grep -q "listen socket on port $tls" "$dir/mosquitto.log" && { started=yes; break; }
            kill -0 "$!" 2>/dev/null || break
            sleep 0.1
        done
        [[ -n "$started" ]] && break
    done
    [[ -n "$started" ]] || { cat "$dir/mosquitto.log" >&2; echo "windows-mqtt: the check's Mosquitto did not start" >&2; return 1; }
    echo "windows-mqtt: Mosquitto on 127.0.0.1:$plain (plain) and :$tls (TLS, the check's own CA)"

    # The listener, subscribed before anything is published: it ends after two messages.
    local topic=telvora-check/$$
    coproc mqtt_sub { exec stdbuf -oL mosquitto_sub -h 127.0.0.1 -p "$plain" -t "$topic/#" -v -q 1 -C 2 -W 120 -d; }
    mqtt_check_pids="$mqtt_check_pids $mqtt_sub_PID"
    # A descriptor of our own: bash forgets the coprocess's once it has ended, and it ends after two.
    local line subscribed="" from_sub
    exec {from_sub}<&"${mqtt_sub[0]}"
    while read -r -u "$from_sub" line; do
        [[ "$line" == *"received SUBACK"* ]] && { subscribed=yes; break; }
    done
    [[ -n "$subscribed" ]] || { echo "windows-mqtt: mosquitto_sub did not subscribe" >&2; return 1; }

    mqtt_check_root=$root_dir
    mqtt_check_prefix=$cache/wineprefix
    mqtt_check_mount proc /proc -t proc
    mqtt_check_mount /dev /dev --rbind
    mount --make-rslave "$root_dir/dev"
    mqtt_check_mount "$dir" "$dir" --bind
    mqtt_check_mount "$mqtt_check_prefix" "$mqtt_check_prefix" --bind
    local status=0 wine_version
    wine_version=$(chroot "$root_dir" dpkg-query -W -f='${Version}' wine)
    echo "windows-mqtt: mqtt_publish.exe under wine $wine_version:"
    chroot "$root_dir" /usr/bin/env WINEPREFIX="$mqtt_check_prefix" WINEDEBUG=-all \
        sh -c 'cd "$1" && shift && exec wine ./mqtt_publish.exe "$@"' sh "$dir" \
        127.0.0.1 "$plain" "$topic/plain" "" </dev/null 2>&1 | sed 's/^/  /' || status=1
    chroot "$root_dir" /usr/bin/env WINEPREFIX="$mqtt_check_prefix" WINEDEBUG=-all \
        sh -c 'cd "$1" && shift && exec wine ./mqtt_publish.exe "$@"' sh "$dir" \
        127.0.0.1 "$tls" "$topic/tls" "Z:$dir/ca.pem" </dev/null 2>&1 | sed 's/^/  /' || status=1
    # The certificate is checked: with a CA that did not sign the broker's, nothing is published.
    echo "windows-mqtt: mqtt_publish.exe under wine, trusting another CA only (it must fail):"
    if chroot "$root_dir" /usr/bin/env WINEPREFIX="$mqtt_check_prefix" WINEDEBUG=-all \
        sh -c 'cd "$1" && shift && exec wine ./mqtt_publish.exe "$@"' sh "$dir" \
        127.0.0.1 "$tls" "$topic/untrusted" "Z:$dir/other-ca.pem" </dev/null 2>&1 | sed 's/^/  /'; then
        echo "windows-mqtt: a broker whose certificate the CA did not sign was trusted" >&2
        status=1
    fi

    echo "windows-mqtt: what mosquitto_sub received on $topic/#:"
    local received=0
    while read -r -t 60 -u "$from_sub" line; do
        [[ "$line" == "$topic/"* ]] || continue
        echo "  $line"
        received=$(( received + 1 ))
    done
    exec {from_sub}<&-
    mqtt_check_cleanup
    if [[ $status -ne 0 || $received -ne 2 ]]; then
        echo "windows-mqtt: the check failed: $received of 2 messages received" >&2
        return 1
    fi
    echo "windows-mqtt: the Windows libmosquitto published in plain MQTT and over TLS under wine"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    set -euo pipefail
    cache=${TELVORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/telvora-windows}
    jobs=${TELVORA_WINDOWS_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
    case "${1:-}" in
        "") mqtt_windows_libraries "$cache" "$jobs" ;;
        --check)
            [[ $(id -u) -eq 0 ]] || { echo "windows-mqtt: --check mounts into the wine root: run it as root" >&2; exit 1; }
            trap mqtt_check_cleanup EXIT
            trap 'mqtt_check_cleanup; exit 130' INT
            trap 'mqtt_check_cleanup; exit 143' TERM
            mqtt_windows_libraries "$cache" "$jobs"
            mqtt_check "$cache" ;;
        *) echo "usage: scripts/windows-mqtt.sh [--check]" >&2; exit 2 ;;
    esac
fi
