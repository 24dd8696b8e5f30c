#!/usr/bin/env bash
# Builds TELVORA for 64-bit Windows on Debian 12 and tests it under wine 10:
#   1. installs what is missing (mingw-w64, debootstrap, Xvfb, ...);
#   2. gets Qt's sources (qtbase from Debian's source package through an apt configuration of this
#      script's own; qtserialport likewise where the mirror has it, else the tarball that
#      QTSERIALPORT_TARBALL names, checked against a SHA256SUMS file beside it when there is one);
#   3. builds Qt for Windows once, into a cache folder outside the tree; 3b. libmosquitto and OpenSSL
#      likewise, from Debian 12's source packages (scripts/windows-mqtt.sh);
#   4. builds TELVORA.exe (preset windows) and what its tests need on this machine (preset windows-host);
#   5. makes a Debian 13 root with wine 10 once, beside Qt in the cache folder (Debian 12's wine 8 cannot
#      wait on a serial port as Qt does), mounts what wine needs into it, and runs the tests there;
#   6. packs build/windows/TELVORA-<version>-win64.zip and checks that it holds every DLL it loads and
#      their licences, starts the unpacked zip's TELVORA.exe under wine, types a port number, presses
#      スタート, sends three calls and leaves a picture of the window, build/windows/TELVORA-calls.png;
#   7. has the unpacked TELVORA.exe listen through a Mosquitto on loopback to a Linux desk that shares
#      three calls, and leaves a picture of that, build/windows/TELVORA-listening.png.
# The cache folder is TELVORA_WINDOWS_CACHE, by default ~/.cache/telvora-windows. Run again, it only
# repeats steps 4 to 7. It needs root (or sudo) for apt, for the root and for its mounts; the mounts never
# outlive it, whether it ends, fails or is interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

qt_version=6.4.2
cache=${TELVORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/telvora-windows}
jobs=${TELVORA_WINDOWS_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
qt_prefix=$cache/qt-$qt_version-mingw
toolchain=$root/cmake/mingw-w64.cmake
host_cmake_dir=/usr/lib/x86_64-linux-gnu/cmake

# The Debian 13 root and its mounts need root; so does apt. Rather than sudo for each, the whole script
# runs as root.
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "windows: needs root (or sudo)" >&2; exit 1; }
    exec sudo --preserve-env=QTSERIALPORT_TARBALL,TELVORA_WINDOWS_JOBS,DISPLAY \
        TELVORA_WINDOWS_CACHE="$cache" "$root/scripts/windows.sh" "$@"
fi

mkdir -p "$cache"

# Removes trees, but never one with anything mounted inside it: the root's mounts lead to the build tree,
# Qt, the wine prefix and this machine's /dev. The script stops instead.
remove_tree() {
    local dir
    for dir in "$@"; do
        [[ -e "$dir" || -L "$dir" ]] || continue
        dir=$(realpath -m "$dir")
        if mounted_under "$dir"; then
            echo "windows: $dir has something mounted inside it; not removing it" >&2
            exit 1
        fi
        rm -rf --one-file-system "$dir"
    done
}

# Whether anything is mounted at $1 or below it (mount points in mountinfo write a blank as \040).
mounted_under() {
    awk -v dir="$1" '{ m = $5; gsub(/\\040/, " ", m); if (m == dir || index(m, dir "/") == 1) found = 1 }
                     END { exit !found }' /proc/self/mountinfo
}

step_started=0
step() {
    local now
    now=$(date +%s)
    [[ $step_started -eq 0 ]] || echo "windows: ... done in $(( now - step_started )) s"
    step_started=$now
    [[ $# -eq 0 ]] || echo "windows: $*"
}

# 1. What building, testing and packing needs.
install_missing() {
    local packages=(g++-mingw-w64-x86-64-posix ninja-build cmake dpkg-dev xz-utils debootstrap
                    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-translations-l10n
                    fonts-ipafont-gothic fonts-freefont-ttf xvfb x11-apps x11-utils xdotool netpbm zip unzip
                    make perl patch openssl mosquitto mosquitto-clients)
    local missing=() p status
    for p in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
        [[ "$status" == "installed" ]] || missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    echo "windows: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# 2. Sources. apt runs with a sources list, lists and cache of its own under the cache folder: the
# machine's own apt configuration is left as it is. The deb-src line names the mirror the machine uses.
apt_private() {
    local dir=$cache/apt
    apt-get -q -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts=- \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
        -o Dir::State::status="$dir/status" -o Debug::NoLocking=1 "$@"
}

mirror_line() {
    # The first Debian archive the machine is configured with, in either sources format.
    local uri suite keyring
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
        suite=$(awk '/^Suites:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
        keyring=$(awk '/^Signed-By:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
    fi
    if [[ -z "${uri:-}" && -f /etc/apt/sources.list ]]; then
        read -r uri suite < <(awk '$1 == "deb" && $2 !~ /^\[/ { print $2, $3; exit }' /etc/apt/sources.list)
    fi
    [[ -n "${uri:-}" && -n "${suite:-}" ]] || { echo "windows: no Debian mirror found in apt's sources" >&2; exit 1; }
    echo "deb-src [signed-by=${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}] $uri $suite main"
}

# Unpacks Debian source package $1 into $2 (a directory named after it); returns 1 if the mirror lacks it.
debian_source() {
    local package=$1 dest=$2 dir=$cache/apt
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    touch "$dir/status"
    if [[ ! -f "$dir/sources.list" ]]; then
        mirror_line >"$dir/sources.list"
        apt_private update >/dev/null
    fi
    local work=$cache/src/.$package
    remove_tree "$work" && mkdir -p "$work"
    if ! (cd "$work" && apt_private source "$package" >"$work.log" 2>&1); then
        echo "windows: the mirror has no source of $package (see $work.log)"
        remove_tree "$work"
        return 1
    fi
    local unpacked
    unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    remove_tree "$dest" && mv "$unpacked" "$dest"
    remove_tree "$work"
}

get_sources() {
    mkdir -p "$cache/src"
    local qtbase=$cache/src/qtbase serialport=$cache/src/qtserialport
    if [[ ! -f "$qtbase/.complete" ]]; then
        debian_source qt6-base "$qtbase" || exit 1
        grep -q "QT_REPO_MODULE_VERSION \"$qt_version\"" "$qtbase/.cmake.conf" \
            || { echo "windows: the mirror's qt6-base is not Qt $qt_version" >&2; exit 1; }
        touch "$qtbase/.complete"
    fi
    if [[ ! -f "$serialport/.complete" ]]; then
        if ! debian_source qt6-serialport "$serialport"; then
            local tarball=${QTSERIALPORT_TARBALL:-}
            [[ -n "$tarball" && -f "$tarball" ]] || {
                echo "windows: set QTSERIALPORT_TARBALL to qtserialport-everywhere-src-$qt_version.tar.xz" >&2
                exit 1
            }
            local sums
            sums="$(dirname "$tarball")/SHA256SUMS"
            if [[ -f "$sums" ]]; then
                (cd "$(dirname "$tarball")" && grep " $(basename "$tarball")\$" SHA256SUMS | sha256sum -c --quiet -) \
                    || { echo "windows: $tarball does not match its SHA256SUMS" >&2; exit 1; }
                echo "windows: $(basename "$tarball") matches its SHA256SUMS"
            else
                echo "windows: no SHA256SUMS beside $tarball, its checksum is not checked"
            fi
            remove_tree "$serialport" && mkdir -p "$serialport"
            tar -xJf "$tarball" -C "$serialport" --strip-components=1
        fi
        touch "$serialport/.complete"
    fi
}

# 3. Qt for Windows, built once. Ninja's "[done/total]" lines are the progress. Qt Network is for the tests
# (their stand-in brokers and free ports; the program links no Qt Network): a Qt built before them, without
# it, is built again.
build_qt() {
    if [[ -f "$qt_prefix/.complete" && -f "$qt_prefix/bin/Qt6Network.dll" ]]; then
        echo "windows: Qt $qt_version for Windows is built ($qt_prefix)"
        return 0
    fi
    [[ ! -f "$qt_prefix/.complete" ]] || echo "windows: the cached Qt for Windows has no Qt Network, which the broker tests need: building it again"
    local build=$cache/build/qtbase
    remove_tree "$build" "$qt_prefix" && mkdir -p "$build"
    # Debian's source lacks the wintab headers, hence no tablet events; no ICU: TELVORA decodes
    # Shift_JIS itself; no OpenSSL for Qt Network, which the tests use on loopback only.
    (cd "$build" && "$cache/src/qtbase/configure" -prefix "$qt_prefix" -xplatform win32-g++ \
        -qt-host-path /usr -release -nomake examples -nomake tests -no-opengl -no-dbus \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz -no-icu \
        -no-feature-sql -no-openssl -no-feature-printsupport -- \
        -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DFEATURE_tabletevent=OFF) >"$build.configure.log" 2>&1 \
        || { tail -n 40 "$build.configure.log" >&2; echo "windows: configuring qtbase failed" >&2; exit 1; }
    cmake --build "$build" --parallel "$jobs"
    cmake --install "$build" >/dev/null

    build=$cache/build/qtserialport
    remove_tree "$build" && mkdir -p "$build"
    "$qt_prefix/bin/qt-cmake" -S "$cache/src/qtserialport" -B "$build" -G Ninja \
        -DCMAKE_INSTALL_PREFIX="$qt_prefix" >"$build.configure.log" 2>&1 \
        || { tail -n 40 "$build.configure.log" >&2; echo "windows: configuring qtserialport failed" >&2; exit 1; }
    cmake --build "$build" --parallel "$jobs"
    cmake --install "$build" >/dev/null
    touch "$qt_prefix/.complete"
}

# Qt's Japanese texts, in the translations folder of Qt for Windows as a Qt installation has them: the same
# Qt version's file from Debian's package, since a .qm file is the same on every platform.
qt_translation=/usr/share/qt6/translations/qtbase_ja.qm
add_qt_translation() {
    mkdir -p "$qt_prefix/translations"
    cp -u "$qt_translation" "$qt_prefix/translations/"
}

# The MinGW runtime DLLs that TELVORA.exe and Qt's DLLs load.
runtime_dir=$cache/mingw-runtime
collect_runtime() {
    mkdir -p "$runtime_dir"
    local dll
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do
        cp -u "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")" "$runtime_dir/"
    done
    cp -u /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$runtime_dir/"
}

# libmosquitto and the OpenSSL it needs for TLS, built once from Debian's sources (scripts/windows-mqtt.sh);
# the DLLs a program linking them loads go into a folder of their own, which the tests' wine finds them in
# and the zip takes them from.
source "$root/scripts/windows-mqtt.sh"
mqtt_dir=$cache/mqtt-runtime
build_mqtt() {
    mqtt_windows_libraries "$cache" "$jobs" || { echo "windows: building libmosquitto and OpenSSL failed" >&2; exit 1; }
    mkdir -p "$mqtt_dir"
    cp -u "${mqtt_windows_dlls[@]}" "$mqtt_dir/"
}

# 4. TELVORA.exe. The icon tool runs during the build, so it is built for this machine first.
build_telvora() {
    collect_runtime
    local log=build/windows.log
    mkdir -p build
    if ! { cmake --preset windows-host && cmake --build --preset windows-host &&
           cmake --preset windows && cmake --build --preset windows --parallel "$jobs"; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "windows: building TELVORA.exe failed" >&2
        exit 1
    fi
    if grep -q 'warning:' "$log"; then
        grep -A3 'warning:' "$log" >&2
    fi
    echo "windows: built $(program)"
}

# 5. A Debian 13 root with wine 10, made once. Debian 12's wine 8 never completes the overlapped wait for
# received characters that Qt SerialPort relies on; wine 10 does, on a handle opened for reading and
# writing, once TIOCMGET on the pseudo-terminal succeeds (tests/wine/tiocmget.c). i386 is not needed for a
# 64-bit program.
wine_root=$cache/debian13
make_root() {
    if [[ -f "$wine_root/.complete" ]]; then
        echo "windows: the Debian 13 root with wine $(wine_version) is made ($wine_root, $(du -sxh "$wine_root" | cut -f1))"
        return 0
    fi
    local uri new=$wine_root.new started
    uri=$(mirror_line | awk '{ print $3 }')
    remove_tree "$new" "$wine_root"
    started=$(date +%s)
    echo "windows: debootstrap --variant=minbase trixie from $uri"
    debootstrap --variant=minbase trixie "$new" "$uri" >"$cache/debootstrap.log" 2>&1 \
        || { tail -n 20 "$cache/debootstrap.log" >&2; echo "windows: debootstrap failed (log: $cache/debootstrap.log)" >&2; exit 1; }
    echo "windows: the root is made in $(( $(date +%s) - started )) s ($(du -sxh "$new" | cut -f1)); installing wine into it"
    started=$(date +%s)
    mount_in "$new" proc proc -t proc
    chroot "$new" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends wine wine64 && apt-get clean' \
        >"$cache/root-wine.log" 2>&1 \
        || { tail -n 20 "$cache/root-wine.log" >&2; echo "windows: installing wine into the root failed" >&2; exit 1; }
    unmount_all
    echo "windows: wine $(wine_version "$new") installed in $(( $(date +%s) - started )) s ($(du -sxh "$new" | cut -f1) in all)"
    touch "$new/.complete"
    mv "$new" "$wine_root"
}

wine_version() {
    chroot "${1:-$wine_root}" dpkg-query -W -f='${Version}' wine 2>/dev/null
}

# Mounts, newest last; each is unmounted when the script ends, however it ends.
mounts=()
# mount_in ROOT WHAT PATH-IN-ROOT [mount options...]
mount_in() {
    local root_dir=$1 what=$2 target=$1/${3#/}
    shift 3
    mkdir -p "$target"
    mount "$@" "$what" "$target"
    mounts+=("$target")
}

unmount_all() {
    stop_server
    local i target
    for (( i = ${#mounts[@]} - 1; i >= 0; i-- )); do
        target=${mounts[i]}
        # -R for /dev, whose pts and shm came with it; being a slave, the root's /dev takes nothing of the
        # machine's with it.
        umount -R "$target" 2>/dev/null || umount -R -l "$target" 2>/dev/null || true
    done
    mounts=()
    local root_dir
    for root_dir in "$wine_root" "$wine_root.new"; do
        if mounted_under "$root_dir"; then
            echo "windows: something is still mounted under $root_dir:" >&2
            awk -v dir="$root_dir" 'index($5, dir) == 1 { print "  " $5 }' /proc/self/mountinfo >&2
        fi
    done
}
trap unmount_all EXIT
trap 'unmount_all; exit 130' INT
trap 'unmount_all; exit 143' TERM

# What wine in the root needs, at the paths it has here (ctest passes absolute ones): the machine's /dev as
# a slave (its pseudo-terminals are the tests' lines; unmounting the root's copy must never take the
# machine's /dev/pts with it), the X socket folder, the tree, Qt, the MinGW runtime and the wine prefix.
mount_root() {
    [[ ${#mounts[@]} -eq 0 ]] || return 0
    mount_in "$wine_root" proc /proc -t proc
    mount_in "$wine_root" /dev /dev --rbind
    mount --make-rslave "$wine_root/dev"
    mkdir -p /tmp/.X11-unix
    mount_in "$wine_root" /tmp/.X11-unix /tmp/.X11-unix --bind
    # The wine prefix may not be made yet (the first run makes it in the root, through this very mount):
    # its folder is made here. The others come from steps 3 and 4; without them there is nothing to run.
    mkdir -p "$wine_prefix"
    local dir
    for dir in "$root" "$qt_prefix" "$runtime_dir" "$mqtt_dir" "$wine_prefix"; do
        [[ -d "$dir" ]] || { echo "windows: $dir is missing; run scripts/windows.sh without --test first" >&2; exit 1; }
        mount_in "$wine_root" "$dir" "$dir" --bind
    done
    # Debian's minimal root has no /etc/hosts: without it "localhost", the name in the test brokers'
    # certificates, is looked up in the DNS.
    [[ -f "$wine_root/etc/hosts" ]] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$wine_root/etc/hosts"
    # The store CAs that a run which was stopped left among the root's certificates (tests/wine/telvora-broker).
    rm -f "$wine_root"/etc/ssl/certs/telvora-test-*.crt
    echo "windows: mounted into the root: /proc, /dev (slave), /tmp/.X11-unix, the tree, Qt, the MinGW runtime, libmosquitto and OpenSSL, the wine prefix"
}

# Runs a command in the root, as the tests' wrapper does.
in_root() {
    chroot "$wine_root" /usr/bin/env WINEPREFIX="$wine_prefix" WINEDEBUG=-all "$@"
}

# A wine prefix of the script's own, made by wine 10. Windows's own Japanese faces are not free to ship:
# IPA Gothic is installed, and wine's font replacements make it the "MS UI Gothic" that every Japanese
# Windows has and the window asks for: so wine stands in for a Japanese Windows. (IPA P Gothic, the
# proportional face, has wider Latin letters than MS UI Gothic: 「COMポート番号」 would not fit its label.)
wine_prefix=$cache/wineprefix
make_wine_prefix() {
    mkdir -p "$wine_prefix"
    if [[ ! -f "$wine_prefix/.complete-wine10" ]]; then
        mount_root
        # Emptied, not removed: the root has the folder itself mounted.
        local entry started
        for entry in "$wine_prefix"/* "$wine_prefix"/.[!.]*; do
            remove_tree "$entry"
        done
        started=$(date +%s)
        in_root wine wineboot -i >"$cache/wineboot.log" 2>&1 && in_root wineserver -w \
            || { tail -n 20 "$cache/wineboot.log" >&2; echo "windows: wineboot failed in the root" >&2; exit 1; }
        touch "$wine_prefix/.complete-wine10"
        echo "windows: the wine prefix is made in $(( $(date +%s) - started )) s"
    fi
    cp -u /usr/share/fonts/opentype/ipafont-gothic/ipag*.ttf "$wine_prefix/drive_c/windows/Fonts/"
    # FreeSans draws the control characters' symbols, which no Japanese face has.
    cp -u /usr/share/fonts/truetype/freefont/FreeSans.ttf "$wine_prefix/drive_c/windows/Fonts/"
    if ! grep -q '"MS UI Gothic"="IPAGothic"' "$wine_prefix/user.reg"; then
        mount_root
        in_root wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS UI Gothic' /d IPAGothic /f >/dev/null 2>&1
        in_root wineserver -w
        grep -q '"MS UI Gothic"="IPAGothic"' "$wine_prefix/user.reg" \
            || { echo "windows: the font replacement did not reach the wine prefix" >&2; exit 1; }
        echo "windows: MS UI Gothic stands for IPA Gothic in the wine prefix"
    fi
    # The tests' COM names: whatever a run that was stopped left behind.
    find "$wine_prefix/dosdevices" -maxdepth 1 -name 'com[1-9][0-9]*' -type l \
        -regex '.*/com\(1[0-9]\|[2-9][0-9]\|1[0-9][0-9]\|2[0-4][0-9]\)$' -delete
}

# start_server [DISPLAY]: starts wine's server as a job of this script (server_pid), and waits until it
# listens: a wine program started before that would start a server of its own. Its socket is made anew in
# a folder of /tmp.
server_pid=""
start_server() {
    local marker=$wine_root/tmp/.telvora-server-start i
    touch "$marker"
    in_root wineserver --foreground --persistent >>"$cache/wineserver.log" 2>&1 &
    server_pid=$!
    for i in $(seq 300); do
        if [[ -n $(find "$wine_root/tmp" -mindepth 3 -maxdepth 3 -path '*wine*/server-*/socket' -newer "$marker" 2>/dev/null) ]]; then
            rm -f "$marker"
            # wine's own services start with the first program and live as long as the server: started
            # from here, they hold this log open rather than a test's output, which ctest reads to its end.
            # With the display given, if any: wine's desktop, and with it every window, goes where its
            # services show it.
            DISPLAY=${1:-} in_root wine wineboot </dev/null >>"$cache/wineserver.log" 2>&1 || true
            return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    stop_server
    echo "windows: wine's server did not start (log: $cache/wineserver.log)" >&2
    exit 1
}

stop_server() {
    [[ -n "$server_pid" ]] || return 0
    in_root wineserver -k 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
}

run_tests() {
    make_wine_prefix
    mount_root
    local log=build/windows-tests.log
    local failed=""
    # wine's server runs as a job of this script, not in a session of its own as it would start itself: a
    # session leader that opens a pseudo-terminal gets it as its controlling terminal, and each hang-up of
    # a test's line would send it SIGHUP (on which Debian's wineserver dumps all its objects).
    start_server
    TELVORA_WINDOWS_ROOT=$wine_root ctest --preset windows --parallel "$jobs" --verbose >"$log" 2>&1 || failed=yes
    stop_server
    # What was skipped, and why; then the summary.
    grep -E '^[0-9]+: SKIP' "$log" | sed -E 's/^[0-9]+: SKIP *: */windows:   skipped: /' | sort | uniq -c || true
    sed -n '/tests passed\|tests failed/,$p' "$log"
    # The zip is still packed and tried after a failure; the script fails at its end.
    [[ -z "$failed" ]] || { tests_failed=yes; echo "windows: tests failed under wine (log: $log)" >&2; }
}

program() {
    find build/windows -maxdepth 2 -name TELVORA.exe | head -n 1
}

# wine_test NAME [ARGUMENTS...]: test program NAME of the last build under wine in the mounted root, with
# what the windows test preset and tests/CMakeLists.txt give each test; wine's server must be running.
wine_test() {
    local name=$1
    shift
    WINEPREFIX=$wine_prefix WINEPATH="$qt_prefix/bin;$runtime_dir;$mqtt_dir" WINEDEBUG=-all TELVORA_WINE_ROOT=$wine_root \
        TELVORA_LINE_HELPER=$root/build/windows-host/pty/telvora-line \
        TELVORA_BROKER_HELPER=$root/build/windows-host/tests/wine/telvora-broker \
        TELVORA_WINE_SHIM=$root/build/windows-host/tests/wine/libtelvora_tiocmget.so \
        WINEQT_QPA_PLATFORM=offscreen WINEQT_FONT_DPI=96 WINEQT_QPA_FONTDIR=C:/Windows/Fonts \
        WINEQT_FORCE_STDERR_LOGGING=1 LC_ALL=C.UTF-8 \
        tests/wine/run.sh "$root/build/windows/$name.exe" "$@"
}

version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt
}

# 6. The zip: the program, what it loads, and the licences of all it ships.
pack_zip() {
    local name stage zip
    name=TELVORA-$(version)-win64
    stage=build/windows/package/$name
    zip=build/windows/$name.zip
    remove_tree "build/windows/package" "$zip"
    mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$stage/licences/qt"
    cp "$(program)" "$stage/"
    local lib
    for lib in Core Gui Widgets SerialPort; do
        cp "$qt_prefix/bin/Qt6$lib.dll" "$stage/"
    done
    cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
    cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
    # Found through the program's own folder.
    cp "$qt_prefix/translations/qtbase_ja.qm" "$stage/translations/"
    cp "$runtime_dir"/*.dll "$mqtt_dir"/*.dll "$stage/"
    x86_64-w64-mingw32-strip "$stage"/*.dll "$stage"/*/*.dll "$stage/TELVORA.exe"

    cp README.md "$stage/"
    if [[ -f LICENSE ]]; then
        cp LICENSE "$stage/"
    else
        echo "windows: warning: no LICENSE in the tree; the zip goes without it" >&2
    fi
    cp "$cache/src/qtbase/LICENSES/"* "$stage/licences/qt/"
    cat >"$stage/licences/qt/SOURCE.txt" <<SOURCE
The Qt $qt_version libraries in this folder (Qt6*.dll, platforms/, styles/) are used under the GNU
Lesser General Public License version 3 (LGPL-3.0-only.txt, with GPL-3.0-only.txt that it adds to).
They are built unmodified from:
  qtbase:       Debian's source package qt6-base $(sed -n '1s/.*(\(.*\)).*/\1/p' "$cache/src/qtbase/debian/changelog" 2>/dev/null),
                https://deb.debian.org/debian/pool/main/q/qt6-base/, and
                https://download.qt.io/archive/qt/${qt_version%.*}/$qt_version/submodules/qtbase-everywhere-src-$qt_version.tar.xz
  qtserialport: https://download.qt.io/archive/qt/${qt_version%.*}/$qt_version/submodules/qtserialport-everywhere-src-$qt_version.tar.xz
translations/qtbase_ja.qm, Qt's Japanese texts, is under the same licence, unmodified from Debian's
package qt6-translations-l10n $(dpkg-query -W -f='${Version}' qt6-translations-l10n), built from
  https://download.qt.io/archive/qt/${qt_version%.*}/$qt_version/submodules/qttranslations-everywhere-src-$qt_version.tar.xz
You may replace these DLLs with your own build of the same Qt version.
SOURCE
    # The GCC runtime (libstdc++, libgcc) is under the GPL with the GCC Runtime Library Exception; its
    # Debian copyright file holds both. winpthreads' notice is in mingw-w64's.
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licences/gcc-runtime-library-exception.txt"
    cp /usr/share/common-licenses/GPL-3 "$stage/licences/GPL-3.txt"
    cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licences/mingw-w64-winpthreads.txt"
    # libmosquitto's (EPL-2.0 / EDL-1.0) and OpenSSL's (Apache-2.0), with where their sources come from.
    mqtt_windows_licences "$cache" "$stage/licences"
    check_package "$stage"

    (cd build/windows/package && zip -qr "../$name.zip" "$name")
    echo "windows: packed $zip ($(du -h "$zip" | cut -f1))"
}

# What the zip must hold: every DLL that the program and its DLLs load is in it, unless Windows itself has
# it (wine's system32 stands for Windows's); and each DLL's licence is in licences/.
check_package() {
    local stage=$1 file dll missing=() system32=$wine_prefix/drive_c/windows/system32
    [[ -d "$system32" ]] || make_wine_prefix
    while IFS= read -r -d '' file; do
        for dll in $(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ { print $3 }'); do
            # api-ms-win-*: names of Windows API sets, which the system's loader resolves to its own DLLs.
            [[ "${dll,,}" == api-ms-win-* || -n $(find "$stage" "$system32" -maxdepth 2 -iname "$dll" -print -quit) ]] \
                || missing+=("$dll (loaded by ${file#"$stage"/})")
        done
    done < <(find "$stage" \( -iname '*.dll' -o -iname '*.exe' \) -print0)
    local licence
    for licence in qt/LGPL-3.0-only.txt qt/SOURCE.txt gcc-runtime-library-exception.txt GPL-3.txt \
                   mingw-w64-winpthreads.txt mosquitto/EPL-2.0.txt mosquitto/EDL-1.0.txt mosquitto/SOURCE.txt \
                   openssl/LICENSE.txt openssl/SOURCE.txt; do
        [[ -s "$stage/licences/$licence" ]] || missing+=("licences/$licence")
    done
    for dll in libmosquitto.dll libssl-3-x64.dll libcrypto-3-x64.dll; do
        [[ -f "$stage/$dll" ]] || missing+=("$dll")
    done
    if [[ ${#missing[@]} -gt 0 ]]; then
        printf 'windows: the zip lacks %s\n' "${missing[@]}" >&2
        exit 1
    fi
    echo "windows: the zip holds every DLL its program loads (libmosquitto and OpenSSL among them) and their licences"
}

# The unpacked zip's TELVORA.exe under wine, on an X display (Xvfb of the script's own when DISPLAY is not
# set): the port number of a line from telvora-line is typed into the box, スタート pressed, three calls sent
# down the line, each waited for until it has been read; then the picture, build/windows/TELVORA-calls.png
# (netpbm converts the X dump, and brings no fonts of its own).
show_calls() {
    make_wine_prefix
    mount_root
    local dir=$root/build/windows/unpacked xvfb_pid="" program_pid i
    # Inside the tree, which wine in the root sees at the same path.
    remove_tree "$dir"
    mkdir -p "$dir"
    unzip -q "build/windows/TELVORA-$(version)-win64.zip" -d "$dir"
    local display=${DISPLAY:-}
    if [[ -z "$display" ]]; then
        local fd_file=$dir/display
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" 2>/dev/null &
        xvfb_pid=$!
        for i in $(seq 100); do [[ -s "$fd_file" ]] && break; sleep 0.1; done
        display=:$(cat "$fd_file")
    fi
    start_server "$display" # as for the tests
    # The unpacked program finds Qt's Japanese texts in the zip's folder beside it: the command line's
    # tests, run on it rather than on the build's, see its help and refusals in Qt's Japanese words. (Only
    # a program started as these tests start it, with its standard handles given, writes its lines there:
    # started otherwise, a Windows program with a window shows them in a message box.)
    local translated="" log=build/windows/zip-commandline.log
    if TELVORA_PROGRAM="$dir/TELVORA-$(version)-win64/TELVORA.exe" \
        wine_test tst_commandline help unknownOptionsAreRefused argumentsAreRefused >"$log" 2>&1; then
        translated=yes
        echo "windows: the unpacked TELVORA.exe answers its command line with Qt's Japanese texts ($(grep -c '^PASS' "$log") cases)"
    else
        grep -E 'FAIL|Actual|Expected' "$log" >&2 || true
        echo "windows: the unpacked TELVORA.exe does not answer its command line with Qt's Japanese texts (log: $log)" >&2
    fi
    # The line, and the helper's answers through a connection of this shell's own.
    coproc line_helper { exec build/windows-host/pty/telvora-line "$wine_prefix/dosdevices"; }
    local port name answer
    read -r -u "${line_helper[0]}" port
    exec 7<>"/dev/tcp/127.0.0.1/$port"
    ask() { echo "$1" >&7 && read -r answer <&7 && [[ "$answer" == ok* ]] || { echo "windows: line helper: $1: $answer" >&2; return 1; }; }
    ask reserve && name=${answer#ok }
    ask "link $name"

    # Its line is a pseudo-terminal, as the tests' are: wine gets the TIOCMGET answer here too. The program
    # is ended below by stopping wine; the shell's note that it was killed is not news.
    (cd "$dir"/TELVORA-*/ &&
        DISPLAY=$display in_root LD_PRELOAD="$root/build/windows-host/tests/wine/libtelvora_tiocmget.so" \
            sh -c 'cd "$1" && exec wine TELVORA.exe' sh "$PWD"; true) 2>/dev/null &
    program_pid=$!
    local window=""
    for i in $(seq 600); do
        window=$(DISPLAY=$display xdotool search --name '^TELVORA$' 2>/dev/null | head -n 1) && [[ -n "$window" ]] && break
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    local shown=""
    [[ -n "$window" ]] || echo "windows: the unpacked TELVORA.exe showed no window under wine" >&2
    if [[ -n "$window" ]]; then
        # Into the box (93, 156 pixels in the window, 24 by 16), over its "4": the port's number, then Enter,
        # which presses スタート.
        DISPLAY=$display xdotool mousemove --window "$window" 105 164 click --repeat 3 1 \
            type --delay 50 "${name#COM}"
        DISPLAY=$display xdotool key --window "$window" Return
        for i in $(seq 300); do
            ask openers && [[ ${answer#ok } -gt 0 ]] && break
            sleep 0.1
        done
        if [[ ${answer#ok } -gt 0 ]]; then
            local call
            for call in 'NMBR:0312345678:DATE:12241130[FSKEND]' 'NMBR:09012345678:DATE:12241131[FSKEND]' \
                        'NMBR:P:DATE:12241132[FSKEND]'; do
                ask "write $(printf '%s\r\n' "$call" | od -An -tx1 | tr -d ' \n')"
                for i in $(seq 300); do ask unread && [[ ${answer#ok } -eq 0 ]] && break; sleep 0.1; done
            done
            # The areas catch up at most 20 times a second, and wine paints after that: nothing to ask when
            # it has, so the picture waits for both with room to spare.
            sleep 3
            DISPLAY=$display xwd -id "$window" -frame -silent | xwdtopnm 2>/dev/null | pnmtopng >build/windows/TELVORA-calls.png
            shown=yes
        else
            echo "windows: TELVORA.exe did not open $name after スタート" >&2
        fi
    fi
    exec 7>&-
    local to_helper=${line_helper[1]}
    exec {to_helper}>&-
    wait "$line_helper_PID" 2>/dev/null || true
    stop_server
    { wait "$program_pid"; } 2>/dev/null || true
    [[ -z "$xvfb_pid" ]] || { kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null || true; }
    remove_tree "$dir"
    [[ -n "$shown" ]] || { echo "windows: the unpacked TELVORA.exe did not show three calls under wine" >&2; exit 1; }
    [[ -n "$translated" ]] || exit 1
    echo "windows: the unpacked zip runs under wine and shows three calls (build/windows/TELVORA-calls.png)"
}

# A Linux desk shares its calls and the unpacked zip's TELVORA.exe listens to them: a Mosquitto of the
# script's own on loopback, the Linux telvora (built for this machine beside the tests' helpers) sharing
# what comes down a line of telvora-line's, and TELVORA.exe under wine with the broker's URL as its port.
# Three calls go down the line; once Mosquitto has sent each to the listening desk, the picture,
# build/windows/TELVORA-listening.png.
show_listening() {
    make_wine_prefix
    mount_root
    local dir=$root/build/windows/listening xvfb_pid="" i
    remove_tree "$dir"
    mkdir -p "$dir"
    unzip -q "build/windows/TELVORA-$(version)-win64.zip" -d "$dir"
    local display=${DISPLAY:-}
    if [[ -z "$display" ]]; then
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
        xvfb_pid=$!
        for i in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.1; done
        display=:$(cat "$dir/display")
    fi
    start_server "$display"

    # The broker, on a free loopback port: one taken in between makes it fail, and it is tried again.
    local port broker_pid="" started=""
    for _ in 1 2 3 4 5; do
        port=$(( 20000 + RANDOM % 20000 ))
        printf '%s\n' "listener $port 127.0.0.1" "allow_anonymous true" "log_dest file $dir/mosquitto.log" \
            "log_type all" >"$dir/mosquitto.conf"
        [[ $(id -u) -ne 0 ]] || echo "user root" >>"$dir/mosquitto.conf"
        : >"$dir/mosquitto.log"
        mosquitto -c "$dir/mosquitto.conf" 2>>"$dir/mosquitto.err" &
        broker_pid=$!
        for i in $(seq 100); do
            grep -q "listen socket on port $port" "$dir/mosquitto.log" && { started=yes; break; }
            kill -0 "$broker_pid" 2>/dev/null || break
            sleep 0.1
        done
        [[ -n "$started" ]] && break
    done
    local url=mqtt://127.0.0.1:$port/office/calls shown=""
    coproc line_helper { exec build/windows-host/pty/telvora-line "$wine_prefix/dosdevices"; }
    local helper_port answer sharer_pid="" program_pid="" window=""
    read -r -u "${line_helper[0]}" helper_port
    exec 7<>"/dev/tcp/127.0.0.1/$helper_port"
    ask() { echo "$1" >&7 && read -r answer <&7 && [[ "$answer" == ok* ]] || { echo "windows: line helper: $1: $answer" >&2; return 1; }; }
    if [[ -z "$started" ]]; then
        echo "windows: the picture's Mosquitto did not start ($dir/mosquitto.err)" >&2
    elif ask path; then
        # The sharing desk, as on a Linux PC at reception: its receiver is the line.
        QT_QPA_PLATFORM=offscreen build/windows-host/app/telvora --no-notify --share "$url" --desk reception \
            --port "${answer#ok }" >"$dir/share.log" 2>&1 &
        sharer_pid=$!
        (cd "$dir"/TELVORA-*/ &&
            DISPLAY=$display in_root sh -c 'cd "$1" && shift && exec wine TELVORA.exe --port "$1"' sh "$PWD" "$url";
            true) 2>/dev/null &
        program_pid=$!
        for i in $(seq 600); do
            window=$(DISPLAY=$display xdotool search --name '^TELVORA$' 2>/dev/null | head -n 1) && [[ -n "$window" ]] && break
            kill -0 "$program_pid" 2>/dev/null || break
            sleep 0.1
        done
        # Both desks are there once the sharing one has its line open and the listening one has subscribed.
        for i in $(seq 600); do
            ask openers && [[ ${answer#ok } -gt 0 ]] && grep -q $'\toffice/calls (QoS' "$dir/mosquitto.log" && break
            sleep 0.1
        done
        if [[ -z "$window" ]]; then
            echo "windows: the unpacked TELVORA.exe showed no window under wine" >&2
        elif ! grep -q $'\toffice/calls (QoS' "$dir/mosquitto.log"; then
            echo "windows: TELVORA.exe did not subscribe to $url (log: $dir/mosquitto.log)" >&2
        else
            local call sent
            for call in 'NMBR:0312345678:DATE:12251030[FSKEND]' 'NMBR:09012345678:DATE:12251031[FSKEND]' \
                        'NMBR:0451234567:DATE:12251032[FSKEND]'; do
                ask "write $(printf '%s\r\n' "$call" | od -An -tx1 | tr -d ' \n')"
                for i in $(seq 300); do ask unread && [[ ${answer#ok } -eq 0 ]] && break; sleep 0.1; done
            done
            # Sent to the listening desk, the only subscriber: the calls are on their way into its window.
            for i in $(seq 600); do
                sent=$(grep -c "Sending PUBLISH to .*'office/calls'," "$dir/mosquitto.log" || true)
                [[ $sent -ge 3 ]] && break
                sleep 0.1
            done
            if [[ $sent -ge 3 ]]; then
                # As for the calls' picture: the areas catch up at most 20 times a second, then wine paints.
                sleep 3
                DISPLAY=$display xwd -id "$window" -frame -silent | xwdtopnm 2>/dev/null | pnmtopng >build/windows/TELVORA-listening.png
                shown=yes
            else
                echo "windows: Mosquitto sent $sent of 3 calls to TELVORA.exe (log: $dir/mosquitto.log, $dir/share.log)" >&2
            fi
        fi
    fi
    exec 7>&-
    local to_helper=${line_helper[1]}
    exec {to_helper}>&-
    wait "$line_helper_PID" 2>/dev/null || true
    stop_server
    [[ -z "$program_pid" ]] || { wait "$program_pid"; } 2>/dev/null || true
    local pid
    for pid in $sharer_pid $broker_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [[ -n "$shown" ]] || { echo "windows: the unpacked TELVORA.exe did not show a Linux desk's calls under wine" >&2; exit 1; }
    remove_tree "$dir"
    echo "windows: the unpacked TELVORA.exe listens to a Linux desk's calls under wine (build/windows/TELVORA-listening.png)"
}

tests_failed=""
export TELVORA_WINDOWS_QT=$qt_prefix TELVORA_WINDOWS_RUNTIME=$runtime_dir TELVORA_WINDOWS_PREFIX=$wine_prefix \
    TELVORA_WINDOWS_MQTT=$mqtt_dir TELVORA_WINDOWS_MOSQUITTO=$cache/mosquitto-mingw TELVORA_WINDOWS_OPENSSL=$cache/openssl-mingw

# scripts/windows.sh --test NAME [ARGUMENTS...]: one test program of the last build, under wine in the root
# as ctest runs it, given QtTest's arguments (test functions, -v2, ...); the root is unmounted afterwards.
if [[ "${1:-}" == --test ]]; then
    shift
    [[ $# -ge 1 && -f build/windows/$1.exe ]] \
        || { echo "windows: --test needs a test program of the last build, such as tst_cid" >&2; exit 1; }
    program_name=$1
    shift
    make_root
    make_wine_prefix
    mount_root
    start_server
    status=0
    wine_test "$program_name" "$@" || status=$?
    stop_server
    exit "$status"
fi

step "1. installing what is missing"
install_missing
step "2. getting Qt $qt_version's sources"
get_sources
step "3. building Qt $qt_version for Windows ($jobs jobs)"
build_qt
add_qt_translation
step "3b. building libmosquitto and OpenSSL for Windows ($jobs jobs)"
build_mqtt
step "4. building TELVORA.exe and its tests' helpers"
build_telvora
step "5. running the tests under wine 10 in a Debian 13 root"
make_root
run_tests
step "6. packing the zip, and three calls to the unpacked TELVORA.exe under wine"
pack_zip
show_calls
step "7. a Linux desk shares three calls, and the unpacked TELVORA.exe listens under wine"
show_listening
step
unmount_all
if [[ -n "$tests_failed" ]]; then
    echo "windows: the zip is made, but tests failed under wine (build/windows-tests.log)" >&2
    exit 1
fi
