#!/usr/bin/env bash
# Builds TELVORA for 64-bit Windows on Debian 12 and tests it under wine:
#   1. installs what is missing (mingw-w64, wine, Xvfb, ...);
#   2. gets Qt's sources (qtbase from Debian's source package through an apt configuration of this
#      script's own; qtserialport likewise where the mirror has it, else the tarball that
#      QTSERIALPORT_TARBALL names, checked against a SHA256SUMS file beside it when there is one);
#   3. builds Qt for Windows once, into a cache folder outside the tree;
#   4. builds TELVORA.exe (preset windows);
#   5. runs the tests under wine;
#   6. packs build/windows/TELVORA-<version>-win64.zip and checks that the unpacked zip starts under wine.
# The cache folder is TELVORA_WINDOWS_CACHE, by default ~/.cache/telvora-windows. Run again, it only
# repeats steps 4 to 6.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

qt_version=6.4.2
cache=${TELVORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/telvora-windows}
jobs=${TELVORA_WINDOWS_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
qt_prefix=$cache/qt-$qt_version-mingw
toolchain=$root/cmake/mingw-w64.cmake
host_cmake_dir=/usr/lib/x86_64-linux-gnu/cmake

mkdir -p "$cache"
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
    local packages=(g++-mingw-w64-x86-64-posix wine wine64 ninja-build cmake dpkg-dev xz-utils
                    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev fonts-ipafont-gothic fonts-freefont-ttf
                    xvfb x11-apps x11-utils zip unzip)
    local missing=() p status
    for p in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
        [[ "$status" == "installed" ]] || missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v sudo >/dev/null || { echo "windows: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    echo "windows: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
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
    rm -rf "$work" && mkdir -p "$work"
    if ! (cd "$work" && apt_private source "$package" >"$work.log" 2>&1); then
        echo "windows: the mirror has no source of $package (see $work.log)"
        rm -rf "$work"
        return 1
    fi
    local unpacked
    unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    rm -rf "$dest" && mv "$unpacked" "$dest"
    rm -rf "$work"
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
            rm -rf "$serialport" && mkdir -p "$serialport"
            tar -xJf "$tarball" -C "$serialport" --strip-components=1
        fi
        touch "$serialport/.complete"
    fi
}

# 3. Qt for Windows, built once. Ninja's "[done/total]" lines are the progress.
build_qt() {
    if [[ -f "$qt_prefix/.complete" ]]; then
        echo "windows: Qt $qt_version for Windows is built ($qt_prefix)"
        return 0
    fi
    local build=$cache/build/qtbase
    rm -rf "$build" "$qt_prefix" && mkdir -p "$build"
    # Debian's source lacks the wintab headers, hence no tablet events; no ICU: TELVORA decodes
    # Shift_JIS itself.
    (cd "$build" && "$cache/src/qtbase/configure" -prefix "$qt_prefix" -xplatform win32-g++ \
        -qt-host-path /usr -release -nomake examples -nomake tests -no-opengl -no-dbus \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz -no-icu \
        -no-feature-sql -no-feature-network -no-feature-printsupport -- \
        -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DFEATURE_tabletevent=OFF) >"$build.configure.log" 2>&1 \
        || { tail -n 40 "$build.configure.log" >&2; echo "windows: configuring qtbase failed" >&2; exit 1; }
    cmake --build "$build" --parallel "$jobs"
    cmake --install "$build" >/dev/null

    build=$cache/build/qtserialport
    rm -rf "$build" && mkdir -p "$build"
    "$qt_prefix/bin/qt-cmake" -S "$cache/src/qtserialport" -B "$build" -G Ninja \
        -DCMAKE_INSTALL_PREFIX="$qt_prefix" >"$build.configure.log" 2>&1 \
        || { tail -n 40 "$build.configure.log" >&2; echo "windows: configuring qtserialport failed" >&2; exit 1; }
    cmake --build "$build" --parallel "$jobs"
    cmake --install "$build" >/dev/null
    touch "$qt_prefix/.complete"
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

# A wine prefix of the script's own, with a Japanese font: Windows's own Japanese faces are not free to ship.
wine_prefix=$cache/wineprefix
make_wine_prefix() {
    if [[ ! -f "$wine_prefix/.complete" ]]; then
        rm -rf "$wine_prefix"
        WINEPREFIX=$wine_prefix WINEDEBUG=-all wine wineboot -i >/dev/null 2>&1
        WINEPREFIX=$wine_prefix wineserver -w
        touch "$wine_prefix/.complete"
    fi
    cp -u /usr/share/fonts/opentype/ipafont-gothic/ipag*.ttf "$wine_prefix/drive_c/windows/Fonts/"
}

# 5. The tests, each run by wine.
run_tests() {
    make_wine_prefix
    local log=build/windows-tests.log
    local failed=""
    ctest --preset windows --parallel "$jobs" --verbose >"$log" 2>&1 || failed=yes
    # What was skipped, and why; then the summary.
    grep -E '^[0-9]+: SKIP' "$log" | sed -E 's/^[0-9]+: SKIP *: */windows:   skipped: /' | sort || true
    sed -n '/tests passed\|tests failed/,$p' "$log"
    # The zip is still packed and tried after a failure; the script fails at its end.
    [[ -z "$failed" ]] || { tests_failed=yes; echo "windows: tests failed under wine (log: $log)" >&2; }
}

program() {
    find build/windows -maxdepth 2 -name TELVORA.exe | head -n 1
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
    rm -rf "build/windows/package" "$zip"
    mkdir -p "$stage/platforms" "$stage/styles" "$stage/licences/qt"
    cp "$(program)" "$stage/"
    local lib
    for lib in Core Gui Widgets SerialPort; do
        cp "$qt_prefix/bin/Qt6$lib.dll" "$stage/"
    done
    cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
    cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
    cp "$runtime_dir"/*.dll "$stage/"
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
You may replace these DLLs with your own build of the same Qt version.
SOURCE
    # The GCC runtime (libstdc++, libgcc) is under the GPL with the GCC Runtime Library Exception; its
    # Debian copyright file holds both. winpthreads' notice is in mingw-w64's.
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licences/gcc-runtime-library-exception.txt"
    cp /usr/share/common-licenses/GPL-3 "$stage/licences/GPL-3.txt"
    cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licences/mingw-w64-winpthreads.txt"

    (cd build/windows/package && zip -qr "../$name.zip" "$name")
    echo "windows: packed $zip ($(du -h "$zip" | cut -f1))"
}

# The unpacked zip starts under wine: its window appears on an X display (Xvfb of the script's own when
# DISPLAY is not set). A picture of the screen is left in build/windows/TELVORA-started.xwd.
check_zip_starts() {
    make_wine_prefix
    local dir xvfb_pid="" program_pid
    dir=$(mktemp -d)
    unzip -q "build/windows/TELVORA-$(version)-win64.zip" -d "$dir"
    local display=${DISPLAY:-}
    if [[ -z "$display" ]]; then
        local fd_file=$dir/display
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" 2>/dev/null &
        xvfb_pid=$!
        local i
        for i in $(seq 100); do [[ -s "$fd_file" ]] && break; sleep 0.1; done
        display=:$(cat "$fd_file")
    fi
    # The program is ended below by stopping wine; the shell's note that it was killed is not news.
    (cd "$dir"/TELVORA-*/ && DISPLAY=$display WINEPREFIX=$wine_prefix WINEDEBUG=-all wine TELVORA.exe; true) 2>/dev/null &
    program_pid=$!
    local shown=""
    for i in $(seq 600); do
        if DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q '"TELVORA"'; then
            shown=yes
            break
        fi
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -n "$shown" ]]; then
        sleep 2 # let the first paint finish before the picture
        DISPLAY=$display xwd -root -silent -out build/windows/TELVORA-started.xwd
    fi
    WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true
    { wait "$program_pid"; } 2>/dev/null || true
    [[ -z "$xvfb_pid" ]] || { kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null || true; }
    rm -rf "$dir"
    [[ -n "$shown" ]] || { echo "windows: the unpacked TELVORA.exe showed no window under wine" >&2; exit 1; }
    echo "windows: the unpacked zip starts under wine (screen: build/windows/TELVORA-started.xwd)"
}

tests_failed=""
export TELVORA_WINDOWS_QT=$qt_prefix TELVORA_WINDOWS_RUNTIME=$runtime_dir TELVORA_WINDOWS_PREFIX=$wine_prefix

step "1. installing what is missing"
install_missing
step "2. getting Qt $qt_version's sources"
get_sources
step "3. building Qt $qt_version for Windows ($jobs jobs)"
build_qt
step "4. building TELVORA.exe"
build_telvora
step "5. running the tests under wine"
run_tests
step "6. packing the zip and starting it under wine"
pack_zip
check_zip_starts
step
if [[ -n "$tests_failed" ]]; then
    echo "windows: the zip is made, but tests failed under wine (build/windows-tests.log)" >&2
    exit 1
fi
