#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build: installs what is missing, builds a static Qt for MinGW
# from Debian's own source packages (once, into a cache outside the checkout),
# cross-builds every program and packs dist/hv5-windows-x64.zip and the
# installer dist/hv5-setup-x64.exe (NSIS, windows/hv5.nsi).
#
#   scripts/windows.sh          everything: deps, qt, programs, zip
#   scripts/windows.sh deps     only install what is missing
#   scripts/windows.sh qt       only make sure the Qt cache exists
#   scripts/windows.sh qt-path  print where the Qt cache is (or would be)
#   scripts/windows.sh netlibs  only make sure hv5ctl.exe's network libraries
#                               (OpenSSL, libmosquitto, cpp-httplib) are built
#                               beside the Qt cache (the mingw preset needs them)
#   scripts/windows.sh netlibs-path
#                               print their folders, one a line
#   scripts/windows.sh xlsxwriter
#                               only make sure hv5plot.exe's libxlsxwriter is
#                               built beside the Qt cache (its workbooks)
#   scripts/windows.sh xlsxwriter-path
#                               print its folder
#   scripts/windows.sh programs build the programs (Qt cache must exist), list them
#   scripts/windows.sh installer
#                               only the installer dist/hv5-setup-x64.exe, from
#                               the programs built before
#
# HV5_QT_WIN   the Qt cache folder (default ~/.cache/hv5/qt6-win-<key>, the key
#              being Qt's version and a hash of its configure options)
# HV5_WIN_LIBS the folder the network libraries' folders go in (default: the
#              one the Qt cache is in)
# HV5_JOBS     parallel build jobs (default: the number of cores)
# HV5_ALLOW_DIRTY=1  pack a tree with uncommitted changes (a trial zip that says so)
# HV5_CONTACT  who answers the written offer of the source in the zip
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=${HV5_JOBS:-$(nproc)}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# --- what is missing --------------------------------------------------------

packages=(
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    wine64 xvfb xauth xdotool xclip x11-utils imagemagick
    dpkg-dev googletest zip unzip nsis librsvg2-bin qt6-translations-l10n
    # wrestool and icotool: the smoke test's look at the programs' icons.
    icoutils
    cmake ninja-build qt6-base-dev qt6-base-dev-tools
    # Their copyright files are the notices of what hv5plot.exe carries.
    libqcustomplot-dev libqt6svg6
)

# Adds a deb-src entry for the Debian archive the host already uses (the
# first configured entry that carries the release's main suite), so that
# apt-get source fetches from the same mirror as apt-get install.
add_deb_src() {
    if apt-get source --print-uris qt6-base >/dev/null 2>&1; then
        return
    fi
    local codename uri
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    uri=$(
        {
            cat /etc/apt/sources.list.d/*.sources 2>/dev/null
            echo
        } | awk -v suite="$codename" '
            /^$/ { if (deb && hassuite && uri != "") { print uri; exit } deb = 0; hassuite = 0; uri = "" }
            /^Types:/ { deb = ($0 ~ /(^|[ \t])deb([ \t]|$)/) }
            /^URIs:/ { uri = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) hassuite = 1 }'
    )
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk -v suite="$codename" '$1 == "deb" && $3 == suite { print $2; exit }' /etc/apt/sources.list)
    fi
    if [ -z "$uri" ]; then
        echo "windows.sh: no Debian $codename archive among apt's sources; add a deb-src entry by hand" >&2
        exit 1
    fi
    echo "Adding deb-src for $uri $codename"
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$uri" "$codename" | $sudo tee /etc/apt/sources.list.d/hv5-deb-src.sources >/dev/null
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
}

install_deps() {
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
    fi
    add_deb_src
    read_versions
}

# The versions of the host's packages that the cross build must match: empty
# while they are not installed, so read at the start and again after
# install_deps, never before it on a machine that lacks them.
read_versions() {
    qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
    qcustomplot_version=$(dpkg-query -W -f='${source:Version}' libqcustomplot-dev 2>/dev/null || true)
}

# --- Qt for MinGW ------------------------------------------------------------

# The host's Qt and the cross Qt must be the same version: the cross build
# runs the host's moc, rcc and uic. Read again by read_versions once
# install_deps has installed it.
qt_version=""

qt_options=(
    -static -static-runtime -release
    -xplatform win32-g++ -qt-host-path /usr
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-vulkan
    -no-feature-sql -no-feature-network
    -no-feature-concurrent -no-feature-xml
    # Debian's +dfsg source has no wintab.h.
    -no-feature-tabletevent
    -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -qt-freetype -qt-doubleconversion
)
# Qt modules built on top of qtbase, from their own Debian source packages.
# Qt Svg: hv5plot's SVG export (QSvgGenerator). Debian's archive may serve
# the .dsc of qt6-svg without its tarballs; hv5plot.exe then writes no SVG,
# and the module joins the cache on a later run that can fetch it.
qt_modules=(qt6-svg)

# Every byte of the toolchain file keys the cache, so that a change to it
# builds Qt again; it therefore carries no licence line of its own (the
# tree's LICENSE covers it), which would throw away every Qt cache built.
qt_key() {
    {
        echo "$qt_version"
        printf '%s\n' "${qt_options[@]}" "${qt_modules[@]}"
        cat cmake/mingw-w64.cmake
    } | sha256sum | cut -c1-12
}

qt_prefix() {
    if [ -n "${HV5_QT_WIN:-}" ]; then
        echo "$HV5_QT_WIN"
    else
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/hv5/qt6-win-${qt_version%%+*}-$(qt_key)"
    fi
}

# qtbase once; then each module that is not installed yet, so that a module
# whose source could not be had at first joins the cache later.
build_qt() {
    local prefix work
    prefix=$(qt_prefix)
    work=${HV5_QT_WIN_WORK:-$prefix.build}
    local start=$SECONDS
    if [ ! -f "$prefix/.hv5-qtbase" ]; then
        echo "Building Qt $qt_version for Windows into $prefix (work folder $work, $jobs jobs)"
        rm -rf "$work" "$prefix"
        mkdir -p "$work"
        (
            cd "$work"
            apt-get source -qq "qt6-base=$qt_version"
            local src
            src=$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
            mkdir build-base
            cd build-base
            "../$src/configure" -prefix "$prefix" "${qt_options[@]}" -- \
                -G Ninja \
                -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
                -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
            cmake --build . --parallel "$jobs"
            cmake --install .
        )
        echo "$qt_version ${qt_options[*]}" >"$prefix/.hv5-qtbase"
    fi
    local module name
    for module in "${qt_modules[@]}"; do
        name=Qt6$(qt_module_name "$module")
        [ -d "$prefix/lib/cmake/$name" ] && continue
        mkdir -p "$work"
        # Of apt-get's lines (a warning, then a 404 for each tarball) only the
        # first error: a module that cannot be had is tried on every run.
        local fetched
        if ! fetched=$(cd "$work" && apt-get source -qq "$module=$(qt_module_version "$module")" 2>&1); then
            echo "windows.sh: NOT BUILT: $name for Windows; Debian's $module source could not be had:" >&2
            grep '^E: ' <<<"$fetched" | head -1 >&2 || true
            echo "windows.sh: the Windows build goes on without it (what a program then lacks: its CMakeLists.txt)" >&2
            continue
        fi
        (
            cd "$work"
            local src
            src=$(find . -maxdepth 1 -type d -name "$module-*" | head -1)
            rm -rf "build-$module"
            mkdir "build-$module"
            cd "build-$module"
            "$prefix/bin/qt-configure-module" "../$src" -- \
                -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
                -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF
            cmake --build . --parallel "$jobs"
            cmake --install .
        )
    done
    build_qcustomplot "$prefix" "$work"
    build_svggenerator "$prefix" "$work"
    echo "Qt for Windows ready ($((SECONDS - start)) s): $prefix"
    [ -n "${HV5_QT_WIN_KEEP_WORK:-}" ] || rm -rf "$work"
}

# A static library from a Debian source package into the Qt cache: fetches
# SOURCE (name=version) into the work folder, and configures, builds and
# installs the CMake recipe RECIPE against the static Qt there, telling it
# where the unpacked source (the folder matching GLOB) is by VARIABLE.
build_static_from_source() {
    local prefix=$1 work=$2 source=$3 glob=$4 recipe=$5 variable=$6
    local name=${source%%=*}
    mkdir -p "$work"
    (
        cd "$work"
        find . -maxdepth 1 -name "$glob" -exec rm -rf {} +
        rm -rf "build-$name"
        apt-get source -qq "$source"
        local src
        src=$(find . -maxdepth 1 -type d -name "$glob" | head -1)
        cmake -S "$recipe" -B "build-$name" -G Ninja \
            -D"$variable=$PWD/$src" \
            -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
            -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
        cmake --build "build-$name" --parallel "$jobs"
        cmake --install "build-$name" >/dev/null
    )
}

# QCustomPlot for hv5plot, the same version as the host's (Debian's
# libqcustomplot-dev), from its Debian source; set by read_versions.
qcustomplot_version=""
qcustomplot_recipe=cmake/windows/qcustomplot/CMakeLists.txt

# What the QCustomPlot in the cache was built from: its version and the
# recipe, so that a change to either builds it again (a minute), not Qt.
qcustomplot_stamp() {
    echo "$qcustomplot_version $(sha256sum "$qcustomplot_recipe" | cut -c1-12)"
}

# A static QCustomPlot into the Qt cache (lib/, include/, lib/cmake/), from
# the Debian source package, built against the static Qt there.
build_qcustomplot() {
    local prefix=$1 work=$2
    [ "$(cat "$prefix/.hv5-qcustomplot" 2>/dev/null)" = "$(qcustomplot_stamp)" ] && return
    if [ -z "$qcustomplot_version" ]; then
        echo "windows.sh: no libqcustomplot-dev installed, whose version QCustomPlot must be" >&2
        exit 1
    fi
    echo "Building QCustomPlot $qcustomplot_version for Windows into $prefix"
    build_static_from_source "$prefix" "$work" "qcustomplot=$qcustomplot_version" 'qcustomplot-*' \
        "$root/cmake/windows/qcustomplot" QCUSTOMPLOT_SOURCE
    qcustomplot_stamp >"$prefix/.hv5-qcustomplot"
}

# hv5plot's SVG export where the cache has no Qt Svg: QSvgGenerator alone,
# from the source of Debian's Qt 5 Svg (qtsvg-opensource-src), whose writer
# is close enough to Qt 6's that a small patch builds it against this Qt.
qsvggenerator_recipe=cmake/windows/qsvggenerator

# The source version apt-get source would fetch (its .dsc's name); empty when
# the archive serves no such source.
qsvggenerator_source_version() {
    apt-get source --print-uris qtsvg-opensource-src 2>/dev/null |
        sed -n "s/^'[^']*' qtsvg-opensource-src_\(.*\)\.dsc .*/\1/p" | head -1
}

# What the QSvgGenerator in the cache was built from: the source version and
# a hash of the recipe's files, so that a change to either builds it again
# (seconds), not Qt.
qsvggenerator_stamp() {
    echo "$1 $(cat "$qsvggenerator_recipe"/* | sha256sum | cut -c1-12)"
}

# A static QSvgGenerator into the Qt cache (lib/, include/QSvgGeneratorQt6/,
# lib/cmake/, and Debian's copyright file in share/doc/qsvggenerator/), only
# when the cache lacks Qt Svg. Without the source, hv5plot.exe writes no SVG.
build_svggenerator() {
    local prefix=$1 work=$2 version start=$SECONDS
    [ -d "$prefix/lib/cmake/Qt6Svg" ] && return
    version=$(qsvggenerator_source_version)
    if [ -z "$version" ]; then
        echo "windows.sh: NOT BUILT: QSvgGenerator for Windows; Debian's qtsvg-opensource-src source could not be had" >&2
        echo "windows.sh: hv5plot.exe then writes no SVG" >&2
        return
    fi
    [ "$(cat "$prefix/.hv5-qsvggenerator" 2>/dev/null)" = "$(qsvggenerator_stamp "$version")" ] && return
    echo "Building QSvgGenerator (qtsvg-opensource-src $version) for Windows into $prefix"
    build_static_from_source "$prefix" "$work" "qtsvg-opensource-src=$version" 'qtsvg-*' \
        "$root/$qsvggenerator_recipe" QTSVG_SOURCE
    qsvggenerator_stamp "$version" >"$prefix/.hv5-qsvggenerator"
    echo "QSvgGenerator built ($((SECONDS - start)) s)"
}

# qt6-svg -> Svg
qt_module_name() {
    local m=${1#qt6-}
    echo "${m^}"
}

# The module's Debian version; its binary package must match the host Qt.
qt_module_version() {
    apt-cache showsrc "$1" | awk -v base="${qt_version%%+*}" '
        /^Version:/ { v = $2; if (index(v, base) == 1) { print v; exit } }'
}

# --- hv5ctl.exe's network libraries for MinGW ---------------------------------

# libmosquitto (--mqtt, with TLS by OpenSSL) and cpp-httplib (--metrics),
# static, from Debian's source packages, each into a folder of its own beside
# the Qt cache: NAME-win-VERSION-KEY, the key a hash of the Debian version,
# the recipe (the function that builds it, its options) and the toolchain
# file, so that a change of one library's version or recipe builds that one
# again and nothing else (mosquitto's key takes OpenSSL's folder, which it is
# built against). Both the mingw preset and the programs' build link them:
# cmake/windows/Hv5NetLibs.cmake asks netlibs-path where they are.

netlibs_parent() {
    if [ -n "${HV5_WIN_LIBS:-}" ]; then
        echo "$HV5_WIN_LIBS"
    else
        dirname "$(qt_prefix)"
    fi
}

# The Debian version of the source package NAME that apt-get source fetches
# (its .dsc's name); empty when apt knows no such source.
source_version() {
    apt-get source --print-uris "$1" 2>/dev/null |
        sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p" | head -1
}

netlibs_versions_read=""
read_netlib_versions() {
    [ -n "$netlibs_versions_read" ] && return
    openssl_version=$(source_version openssl)
    mosquitto_version=$(source_version mosquitto)
    httplib_version=$(source_version cpp-httplib)
    if [ -z "$openssl_version" ] || [ -z "$mosquitto_version" ] || [ -z "$httplib_version" ]; then
        echo "windows.sh: apt serves no source of openssl, mosquitto or cpp-httplib (no deb-src entry?): bash scripts/windows.sh netlibs adds one and builds them" >&2
        exit 1
    fi
    netlibs_versions_read=yes
}

# OpenSSL's configure line. OPENSSLDIR, where libssl reads openssl.cnf from
# at its start, is the one OpenSSL's own Windows builds use, which only an
# administrator may write: a folder named after this machine's cache would
# be one that any user of a Windows PC could make on its drive's root, and
# with it a configuration that loads code into hv5ctl.exe.
openssl_options=(
    mingw64 no-shared no-tests
    --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix
    "--openssldir=C:/Program Files/Common Files/SSL"
)

mosquitto_options=(
    -DWITH_STATIC_LIBRARIES=ON -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF
    -DWITH_PLUGINS=OFF -DWITH_CJSON=OFF -DDOCUMENTATION=OFF -DWITH_LIB_CPP=OFF
    -DWITH_TLS=ON -DWITH_THREADING=ON -DWITH_SRV=OFF -DCMAKE_BUILD_TYPE=Release
)

# NAME-win-UPSTREAM-KEY beside the Qt cache; the key hashes what follows it.
netlib_folder() {
    local name=$1 version=$2 upstream
    shift 2
    upstream=${version%-*}
    upstream=${upstream#*:}
    upstream=${upstream%+*}
    echo "$(netlibs_parent)/$name-win-$upstream-$({
        echo "$version"
        printf '%s\n' "$@"
        cat cmake/mingw-w64.cmake
    } | sha256sum | cut -c1-12)"
}

openssl_prefix() {
    netlib_folder openssl "$openssl_version" "${openssl_options[@]}" "$(declare -f build_openssl)"
}

mosquitto_prefix() {
    netlib_folder mosquitto "$mosquitto_version" "${mosquitto_options[@]}" \
        "$(declare -f build_mosquitto)" "$(openssl_prefix)"
}

httplib_prefix() {
    netlib_folder cpp-httplib "$httplib_version" "$(declare -f build_httplib)"
}

# Fetches Debian's source NAME=VERSION into the empty folder WORK and prints
# the unpacked source's folder.
fetch_source() {
    local name=$1 version=$2 work=$3
    (cd "$work" && apt-get source -qq "$name=$version" >/dev/null)
    find "$work" -mindepth 1 -maxdepth 1 -type d -name "$name-*" | head -1
}

# A library's folder is made in a work folder beside it and renamed into
# place whole, with .hv5-built last: a build that fails or is stopped
# leaves no folder that looks built.
begin_netlib() {
    local prefix=$1
    rm -rf "$prefix" "$prefix.build" "$prefix.part" "$prefix.part.root"
    mkdir -p "$prefix.build" "$prefix.part/share/doc"
}

end_netlib() {
    local prefix=$1 version=$2
    echo "$version" >"$prefix.part/.hv5-built"
    mv "$prefix.part" "$prefix"
    [ -n "${HV5_QT_WIN_KEEP_WORK:-}" ] || rm -rf "$prefix.build"
}

# Static libssl and libcrypto with their headers; only the libraries are
# built (no openssl.exe, no tests).
build_openssl() {
    local prefix=$1 src
    begin_netlib "$prefix"
    src=$(fetch_source openssl "$openssl_version" "$prefix.build")
    (
        cd "$src"
        # OpenSSL's own warnings for MinGW (a SOCKET in an int) fill pages:
        # shown only when the build fails.
        {
            ./Configure "${openssl_options[@]}" --prefix="$prefix" --libdir=lib &&
                make -j "$jobs" build_libs &&
                make install_dev DESTDIR="$prefix.part.root"
        } >../openssl.log 2>&1 || {
            tail -40 ../openssl.log >&2
            echo "windows.sh: OpenSSL's build failed (its log: $prefix.build/openssl.log)" >&2
            exit 1
        }
    )
    # install_dev writes under DESTDIR/PREFIX; the folder is the part one.
    cp -a "$prefix.part.root$prefix"/. "$prefix.part/"
    rm -rf "$prefix.part.root" "$prefix.part/lib/pkgconfig" "$prefix.part/bin"
    mkdir -p "$prefix.part/share/doc/openssl"
    cp "$src/debian/copyright" "$prefix.part/share/doc/openssl/copyright"
    end_netlib "$prefix" "$openssl_version"
}

# Static libmosquitto (the client library only) against the static OpenSSL.
# Its CMake always builds the shared library too, which is not wanted (and
# would look for pthreads-win32): only the static target is built and its
# files copied. Its threads are MinGW's winpthreads.
build_mosquitto() {
    local prefix=$1 openssl=$2 src
    begin_netlib "$prefix"
    src=$(fetch_source mosquitto "$mosquitto_version" "$prefix.build")
    cmake -S "$src" -B "$prefix.build/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" "${mosquitto_options[@]}" \
        -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_INCLUDE_DIR="$openssl/include" \
        -DLIB_EAY="$openssl/lib/libcrypto.a" -DSSL_EAY="$openssl/lib/libssl.a" >/dev/null
    cmake --build "$prefix.build/build" --target libmosquitto_static --parallel "$jobs" >/dev/null
    mkdir -p "$prefix.part/lib" "$prefix.part/include" "$prefix.part/share/doc/mosquitto"
    cp "$prefix.build/build/lib/libmosquitto_static.a" "$prefix.part/lib/"
    cp "$src/include/mosquitto.h" "$src/include/mqtt_protocol.h" "$prefix.part/include/"
    cp "$src/debian/copyright" "$prefix.part/share/doc/mosquitto/copyright"
    end_netlib "$prefix" "$mosquitto_version"
}

# cpp-httplib header-only: Debian's binary package carries a split header
# for its shared library, the source the whole one.
build_httplib() {
    local prefix=$1 src
    begin_netlib "$prefix"
    src=$(fetch_source cpp-httplib "$httplib_version" "$prefix.build")
    mkdir -p "$prefix.part/include" "$prefix.part/share/doc/cpp-httplib"
    cp "$src/httplib.h" "$prefix.part/include/"
    cp "$src/debian/copyright" "$prefix.part/share/doc/cpp-httplib/copyright"
    end_netlib "$prefix" "$httplib_version"
}

# Each library that is not in its folder yet. The folders of other versions
# or recipes stay, as Qt's do: another checkout may still use them.
build_netlibs() {
    read_netlib_versions
    local start=$SECONDS name prefix
    # Two runs at once (CI beside a developer) build each library once: the
    # second waits, then finds it built.
    mkdir -p "$(netlibs_parent)"
    exec 8>"$(netlibs_parent)/netlibs-win.lock"
    flock 8
    for name in openssl mosquitto httplib; do
        prefix=$("${name}_prefix")
        if [ ! -f "$prefix/.hv5-built" ]; then
            local t=$SECONDS
            echo "Building $name ${prefix##*/} for Windows ($jobs jobs)"
            case $name in
            mosquitto) build_mosquitto "$prefix" "$(openssl_prefix)" ;;
            *) "build_$name" "$prefix" ;;
            esac
            echo "$name built ($((SECONDS - t)) s)"
        fi
    done
    flock -u 8
    echo "hv5ctl.exe's network libraries ready ($((SECONDS - start)) s): $(netlibs_parent)"
}

# One folder a line: OpenSSL's, libmosquitto's, cpp-httplib's.
netlibs_path() {
    read_netlib_versions
    openssl_prefix
    mosquitto_prefix
    httplib_prefix
}

# --- hv5plot.exe's workbooks for MinGW ------------------------------------------

# libxlsxwriter (--export x.xlsx and the window's XLSX), static, from
# Debian's source package into a folder of its own beside the others, keyed
# as they are (libxlsxwriter-win-VERSION-KEY); the key also takes the Qt
# cache's folder, whose bundled zlib it is compiled against: hv5plot.exe
# carries that zlib in QtCore already (with its symbols prefixed z_, which
# Qt's zconf.h maps), so a second one would be dead weight. Its bundled
# minizip, tmpfileplus and MD5 are built in, as on every platform but
# Debian's own package; its DTOA writes numbers with '.' whatever the
# locale. cmake/windows/Hv5XlsxWriter.cmake asks xlsxwriter-path where it is.
xlsxwriter_options=(
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
    -DUSE_DTOA_LIBRARY=ON -DCMAKE_BUILD_TYPE=Release
)

xlsxwriter_version=""
read_xlsxwriter_version() {
    [ -n "$xlsxwriter_version" ] && return
    xlsxwriter_version=$(source_version libxlsxwriter)
    if [ -z "$xlsxwriter_version" ]; then
        echo "windows.sh: apt serves no source of libxlsxwriter (no deb-src entry?): bash scripts/windows.sh xlsxwriter adds one and builds it" >&2
        exit 1
    fi
}

xlsxwriter_prefix() {
    netlib_folder libxlsxwriter "$xlsxwriter_version" "${xlsxwriter_options[@]}" \
        "$(declare -f build_xlsxwriter)" "$(qt_prefix)"
}

build_xlsxwriter() {
    local prefix=$1 qt=$2 src
    if [ ! -f "$qt/lib/libQt6BundledZLIB.a" ]; then
        echo "windows.sh: no zlib in the Qt cache $qt (bash scripts/windows.sh qt builds it)" >&2
        exit 1
    fi
    begin_netlib "$prefix"
    src=$(fetch_source libxlsxwriter "$xlsxwriter_version" "$prefix.build")
    # Qt's zlib.h takes Q_CORE_EXPORT from qglobal.h, which is C as well
    # (empty in a static Qt).
    cmake -S "$src" -B "$prefix.build/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" "${xlsxwriter_options[@]}" \
        -DZLIB_INCLUDE_DIR="$qt/include/QtZlib" -DZLIB_LIBRARY="$qt/lib/libQt6BundledZLIB.a" \
        -DCMAKE_C_FLAGS="-isystem $qt/include -isystem $qt/include/QtCore" \
        -DCMAKE_INSTALL_PREFIX="$prefix.part" >"$prefix.build/configure.log" 2>&1 || {
        tail -30 "$prefix.build/configure.log" >&2
        echo "windows.sh: libxlsxwriter's configure failed" >&2
        exit 1
    }
    cmake --build "$prefix.build/build" --parallel "$jobs" >"$prefix.build/build.log" 2>&1 || {
        tail -40 "$prefix.build/build.log" >&2
        echo "windows.sh: libxlsxwriter's build failed (its log: $prefix.build/build.log)" >&2
        exit 1
    }
    mkdir -p "$prefix.part/lib" "$prefix.part/share/doc/libxlsxwriter"
    cp "$prefix.build/build/libxlsxwriter.a" "$prefix.part/lib/"
    cp -r "$src/include" "$prefix.part/"
    cp "$src/debian/copyright" "$prefix.part/share/doc/libxlsxwriter/copyright"
    end_netlib "$prefix" "$xlsxwriter_version"
}

# Builds it when its folder is not there yet (two runs at once build it once).
ensure_xlsxwriter() {
    read_xlsxwriter_version
    local start=$SECONDS prefix
    prefix=$(xlsxwriter_prefix)
    mkdir -p "$(netlibs_parent)"
    exec 7>"$(netlibs_parent)/xlsxwriter-win.lock"
    flock 7
    if [ ! -f "$prefix/.hv5-built" ]; then
        echo "Building libxlsxwriter ${prefix##*/} for Windows ($jobs jobs)"
        build_xlsxwriter "$prefix" "$(qt_prefix)"
    fi
    flock -u 7
    echo "hv5plot.exe's libxlsxwriter ready ($((SECONDS - start)) s): $prefix"
}

# --- the programs and the zip ------------------------------------------------

build=${HV5_WIN_BUILD:-build/windows}
# Who answers the zip's written offer of the source (the Debian package's
# maintainer, cmake/Packaging.cmake, by default).
contact=${HV5_CONTACT:-HV5 desktop software team <hv5@hv5.pl>}

build_programs() {
    local prefix
    prefix=$(qt_prefix)
    # A build folder made against another Qt cache (its options changed) is
    # made afresh: CMake keeps the toolchain of its first configure.
    if [ -f "$build/CMakeCache.txt" ] &&
        ! grep -qxF "Qt6_DIR:PATH=$prefix/lib/cmake/Qt6" "$build/CMakeCache.txt"; then
        echo "windows.sh: $build was made against another Qt; making it afresh"
        rm -rf "$build"
    fi
    cmake -S . -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DHV5_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --parallel "$jobs"
}

# Every program the Windows build made: the .exe files of the program
# folders (never a test's).
programs() {
    find "$build" -mindepth 2 -maxdepth 2 -name '*.exe' -not -path "$build/tests/*" | sort
}

# The tree the programs are built from must be the commit whose source goes
# into the zip. HV5_ALLOW_DIRTY=1 builds from uncommitted changes all the
# same, for a trial; the zip's SOURCE.txt then says so, and such a zip is not
# for handing out.
check_clean_tree() {
    git rev-parse --verify -q HEAD >/dev/null || {
        echo "windows.sh: not a git checkout; the zip carries the source as 'git archive HEAD'" >&2
        exit 1
    }
    dirty=$(git status --porcelain --untracked-files=normal)
    if [ -n "$dirty" ] && [ -z "${HV5_ALLOW_DIRTY:-}" ]; then
        echo "windows.sh: the tree has uncommitted changes; the zip's source would not be what was built:" >&2
        echo "$dirty" | head -20 >&2
        echo "windows.sh: commit them (or HV5_ALLOW_DIRTY=1 for a trial zip that says so)" >&2
        exit 1
    fi
}

# The network libraries the programs' build linked (its configure wrote
# their folders): openssl, mosquitto and httplib set to them.
built_netlibs() {
    local list=$build/hv5-netlibs.txt
    if [ ! -f "$list" ]; then
        echo "windows.sh: no $list: build the programs first" >&2
        exit 1
    fi
    { read -r openssl && read -r mosquitto && read -r httplib; } <"$list"
    local folder
    for folder in "$openssl" "$mosquitto" "$httplib"; do
        if [ ! -f "$folder/.hv5-built" ]; then
            echo "windows.sh: the programs were linked with $folder, which is gone: build them again" >&2
            exit 1
        fi
    done
}

# The libxlsxwriter the programs' build linked (its configure wrote its
# folder): xlsxwriter set to it.
built_xlsxwriter() {
    local list=$build/hv5-xlsxwriter.txt
    if [ ! -f "$list" ]; then
        echo "windows.sh: no $list: build the programs first" >&2
        exit 1
    fi
    read -r xlsxwriter <"$list"
    if [ ! -f "$xlsxwriter/.hv5-built" ]; then
        echo "windows.sh: hv5plot.exe was linked with $xlsxwriter, which is gone: build it again" >&2
        exit 1
    fi
}

# A text file for Windows: CR LF line ends.
crlf() {
    sed 's/\r$//; s/$/\r/' "$1" >"$2"
}

# Licences and third-party notices: the Debian copyright files of what the
# programs carry statically (Qt, CLI11, nlohmann-json, toml++, MinGW-w64's runtime,
# GCC's libstdc++ and libgcc), for the very versions that were built. An
# entry names an installed package whose copyright file it takes, or the
# path of a copyright file (one the Qt cache keeps of a source it built).
pack_notices() {
    local dir=$1 prefix=$2 entry package file copyright
    mkdir -p "$dir/licenses"
    crlf LICENSE "$dir/LICENSE.txt"
    crlf /usr/share/common-licenses/LGPL-3 "$dir/licenses/LGPL-3.txt"
    local notices=(
        "qt6-base libqt6core6 Qt 6 (qtbase: Core, Gui, Widgets, PrintSupport and the code it bundles: zlib, PCRE2, libpng, HarfBuzz, FreeType, double-conversion and others), LGPL-3 or GPL-3 (or GPL-2)"
        "cli11 libcli11-dev CLI11, the command lines, BSD-3-Clause"
        "nlohmann-json nlohmann-json3-dev nlohmann-json, hv5ctl's JSON, MIT (Expat)"
        "tomlplusplus libtomlplusplus-dev toml++, hv5ctl's program files, MIT (Expat)"
        "mingw-w64 mingw-w64-x86-64-dev MinGW-w64's C runtime and winpthreads, ZPL-2.1, MIT and public domain"
        "gcc-mingw-w64 gcc-mingw-w64-base GCC's libstdc++ and libgcc, GPL-3 with the GCC Runtime Library Exception"
    )
    # hv5plot.exe alone carries QCustomPlot, and Qt Svg where it was built,
    # else Qt 5 Svg's QSvgGenerator where that was.
    if [ -d "$prefix/lib/cmake/Qt6Svg" ]; then
        notices+=("qt6-svg libqt6svg6 Qt Svg (hv5plot.exe), LGPL-3 or GPL-3 (or GPL-2)")
    elif [ -f "$prefix/.hv5-qsvggenerator" ]; then
        notices+=("qtsvg-opensource-src $prefix/share/doc/qsvggenerator/copyright Qt Svg's QSvgGenerator (hv5plot.exe's SVG export), from Qt 5 Svg, patched for Qt 6 (source/SOURCE.txt says how), LGPL-3 or GPL-3 (or GPL-2)")
    fi
    notices+=("qcustomplot libqcustomplot-dev QCustomPlot (hv5plot.exe), GPL-3.0 or later")
    # hv5ctl.exe's network libraries, from the folders its build linked, and
    # the chart of its page, uPlot, as its build fetched it from npm (the
    # package's own licence file, which quotes the MIT licence in full).
    notices+=(
        "openssl $openssl/share/doc/openssl/copyright OpenSSL (hv5ctl.exe's TLS for mqtts:// and the page's HTTPS), Apache-2.0"
        "mosquitto $mosquitto/share/doc/mosquitto/copyright libmosquitto (hv5ctl.exe's MQTT client), EPL-2.0 or EDL-1.0 (BSD-3-Clause), taken under the EDL-1.0"
        "cpp-httplib $httplib/share/doc/cpp-httplib/copyright cpp-httplib (hv5ctl.exe's metrics and its page, watch --http), MIT (Expat)"
        "uplot $(cd "$build" && pwd)/ctl/site/uplot-$(uplot_version)/package/LICENSE uPlot (the chart of hv5ctl.exe's page, compiled in), MIT"
    )
    # hv5plot.exe's workbooks, from the folder its build linked.
    notices+=("libxlsxwriter $xlsxwriter/share/doc/libxlsxwriter/copyright libxlsxwriter (hv5plot.exe's .xlsx workbooks) with its minizip, tmpfileplus, MD5 and DTOA, BSD-2-Clause (minizip Zlib, tmpfileplus MPL-2.0, MD5 public domain, DTOA MIT)")
    {
        echo "HV5 for Windows: third-party code inside the programs"
        echo "======================================================"
        echo
        echo "The programs are linked statically: each .exe carries the code below."
        echo "Each licence's full text and copyright holders are in the file named,"
        echo "Debian's copyright file of the package the code was built from."
        echo
        for entry in "${notices[@]}"; do
            read -r file package text <<<"$entry"
            copyright=/usr/share/doc/$package/copyright
            [[ $package == /* ]] && copyright=$package
            if [ ! -f "$copyright" ]; then
                echo "windows.sh: no $copyright for the zip's notices" >&2
                exit 1
            fi
            crlf "$copyright" "$dir/licenses/$file.copyright.txt"
            printf '%s\n    licenses/%s.copyright.txt\n\n' "$text" "$file"
        done
        echo "Licence texts that those files name as /usr/share/common-licenses/NAME"
        echo "are licenses/NAME.txt here, the GPL 3 is LICENSE.txt; the others are"
        echo "quoted in full in the files themselves."
    } >"$stage_notices"
    # The licences Debian keeps once in /usr/share/common-licenses, which a
    # Windows user does not have.
    local name text
    for name in $(grep -ho '/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+]' "$dir"/licenses/*.copyright.txt |
        sort -u); do
        text=$(realpath -e "$name" 2>/dev/null) || continue
        [ "$text" = /usr/share/common-licenses/GPL-3 ] && continue
        crlf "$text" "$dir/licenses/$(basename "$name").txt"
    done
    crlf "$stage_notices" "$dir/licenses/THIRD-PARTY.txt"
}

# The version of uPlot that the programs' build compiled into hv5ctl.exe.
uplot_version() {
    sed -n 's/^set(HV5_UPLOT_VERSION \(.*\))$/\1/p' ctl/site/uplot.cmake
}

# A command line, START and then each argument quoted for the shell, a few
# a line to 74 columns, for SOURCE.txt.
wrapped() {
    local line=$1 option
    shift
    for option in "$@"; do
        option=$(printf '%q' "$option")
        if [ $((${#line} + ${#option})) -gt 74 ]; then
            echo "$line \\"
            line="        "
        fi
        line+=" $option"
    done
    echo "$line"
}

# The corresponding source: ours as git archive of HEAD, and for the
# statically linked Qt the Debian source packages it was built from (a
# third-party server, with a written offer behind it) and how it was
# configured.
pack_source() {
    local dir=$1 prefix=$2 commit qt_used svg_used="" qcp_used option line generator_used=""
    commit=$(git rev-parse HEAD)
    mkdir -p "$dir/source"
    git archive --format=tar.gz --prefix="hv5-$commit/" -o "$dir/source/hv5-source.tar.gz" HEAD
    qt_used=$(cut -d' ' -f1 "$prefix/.hv5-qtbase")
    if [ -d "$prefix/lib/cmake/Qt6Svg" ]; then
        svg_used=$(qt_module_version qt6-svg)
    elif [ -f "$prefix/.hv5-qsvggenerator" ]; then
        generator_used=$(cut -d' ' -f1 "$prefix/.hv5-qsvggenerator")
    fi
    qcp_used=$(cut -d' ' -f1 "$prefix/.hv5-qcustomplot")
    {
        echo "HV5 for Windows: the corresponding source"
        echo "========================================="
        echo
        echo "The programs are free software under the GNU GPL version 3 or later"
        echo "(LICENSE.txt). This is where the complete source of every part of them is."
        echo
        echo "1. HV5's own source: source/hv5-source.tar.gz, the tree of commit"
        echo "   $commit."
        if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
            echo
            echo "   NOTE: these programs were built from that commit WITH UNCOMMITTED"
            echo "   CHANGES, which the archive does not hold. A trial build, not to be"
            echo "   handed out."
        fi
        echo "   Built on Debian 12 with: bash scripts/windows.sh (see README.md)."
        echo
        echo "2. Qt, Qt Svg and QCustomPlot, linked statically, built from Debian 12's"
        echo "   source packages as Debian publishes them (apt-get source, Debian's"
        echo "   patches applied):"
        echo
        echo "     qt6-base    $qt_used"
        [ -n "$svg_used" ] && echo "     qt6-svg     $svg_used"
        echo "     qcustomplot $qcp_used"
        [ -n "$generator_used" ] &&
            echo "     qtsvg-opensource-src $generator_used (Qt 5 Svg; its QSvgGenerator only)"
        echo
        echo "   Each is at https://snapshot.debian.org/package/<name>/<version>/"
        echo "   (e.g. https://snapshot.debian.org/package/qt6-base/${qt_used//+/%2B}/),"
        echo "   and while Debian 12 is current on any Debian mirror; with a deb-src"
        echo "   entry: apt-get source qt6-base=$qt_used"
        echo
        echo "   qtbase was configured with (PREFIX the install folder, SOURCE the"
        echo "   hv5 tree above):"
        echo
        # What the cache says it was configured with, a few options a line.
        line="     configure -prefix PREFIX"
        for option in $(head -1 "$prefix/.hv5-qtbase" | cut -d' ' -f2-) --; do
            if [ $((${#line} + ${#option})) -gt 74 ]; then
                echo "$line \\"
                line="        "
            fi
            line+=" $option"
        done
        echo "$line \\"
        echo "         -G Ninja -DCMAKE_TOOLCHAIN_FILE=SOURCE/cmake/mingw-w64.cmake \\"
        echo "         -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake"
        if [ -n "$svg_used" ]; then
            echo
            echo "   qt6-svg with:"
            echo "     PREFIX/bin/qt-configure-module SOURCE-OF-QT6-SVG -- \\"
            echo "         -DQT_CHAINLOAD_TOOLCHAIN_FILE=SOURCE/cmake/mingw-w64.cmake \\"
            echo "         -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF"
        fi
        echo
        echo "   and qcustomplot as a static library with the CMake file"
        echo "   SOURCE/$qcustomplot_recipe:"
        echo "     cmake -S SOURCE/cmake/windows/qcustomplot -B BUILD -G Ninja \\"
        echo "         -DQCUSTOMPLOT_SOURCE=SOURCE-OF-QCUSTOMPLOT \\"
        echo "         -DCMAKE_TOOLCHAIN_FILE=PREFIX/lib/cmake/Qt6/qt.toolchain.cmake \\"
        echo "         -DQT_CHAINLOAD_TOOLCHAIN_FILE=SOURCE/cmake/mingw-w64.cmake \\"
        echo "         -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=PREFIX"
        if [ -n "$generator_used" ]; then
            echo
            echo "   and QSvgGenerator (src/svg/qsvggenerator.cpp of qtsvg-opensource-src)"
            echo "   as a static library with the CMake file"
            echo "   SOURCE/$qsvggenerator_recipe/CMakeLists.txt, which applies"
            echo "   SOURCE/$qsvggenerator_recipe/qt6.patch to a copy of it (Qt 6 has"
            echo "   no QTextCodec: UTF-8 output set on the QTextStream instead):"
            echo "     cmake -S SOURCE/$qsvggenerator_recipe -B BUILD -G Ninja \\"
            echo "         -DQTSVG_SOURCE=SOURCE-OF-QTSVG-OPENSOURCE-SRC \\"
            echo "         -DCMAKE_TOOLCHAIN_FILE=PREFIX/lib/cmake/Qt6/qt.toolchain.cmake \\"
            echo "         -DQT_CHAINLOAD_TOOLCHAIN_FILE=SOURCE/cmake/mingw-w64.cmake \\"
            echo "         -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=PREFIX"
        fi
        echo
        echo
        echo "   hv5ctl.exe also carries OpenSSL, libmosquitto and cpp-httplib, linked"
        echo "   statically, built from these Debian 12 source packages in the same way:"
        echo
        echo "     openssl     $(cat "$openssl/.hv5-built")"
        echo "     mosquitto   $(cat "$mosquitto/.hv5-built")"
        echo "     cpp-httplib $(cat "$httplib/.hv5-built")"
        echo
        echo "   OpenSSL's libraries with (in its source; build_libs, then install_dev):"
        wrapped "     ./Configure" "${openssl_options[@]}" --prefix=PREFIX --libdir=lib
        echo "   libmosquitto's static library (its CMake, target libmosquitto_static):"
        wrapped "     cmake -S SOURCE-OF-MOSQUITTO -B BUILD -G Ninja" \
            -DCMAKE_TOOLCHAIN_FILE=SOURCE/cmake/mingw-w64.cmake "${mosquitto_options[@]}" \
            -DOPENSSL_INCLUDE_DIR=OPENSSL/include -DLIB_EAY=OPENSSL/lib/libcrypto.a \
            -DSSL_EAY=OPENSSL/lib/libssl.a
        echo "   cpp-httplib's httplib.h as it is, header-only, compiled with"
        echo "   CPPHTTPLIB_OPENSSL_SUPPORT. SOURCE/scripts/windows.sh (netlibs) is the"
        echo "   recipe of all three."
        echo
        echo "   hv5ctl.exe's page carries uPlot $(uplot_version)'s dist/uPlot.iife.min.js and"
        echo "   dist/uPlot.min.css from the npm package uplot, whose tarball holds its"
        echo "   source (https://registry.npmjs.org/uplot/-/uplot-$(uplot_version).tgz), checked"
        echo "   against the registry's SHA-512 by SOURCE/ctl/site/uplot.cmake."
        echo
        echo "   hv5plot.exe also carries libxlsxwriter, linked statically, built from"
        echo "   this Debian 12 source package in the same way:"
        echo
        echo "     libxlsxwriter $(cat "$xlsxwriter/.hv5-built")"
        echo
        echo "   as a static library with its own CMake (its bundled minizip,"
        echo "   tmpfileplus, MD5 and DTOA built in) against Qt's bundled zlib:"
        wrapped "     cmake -S SOURCE-OF-LIBXLSXWRITER -B BUILD -G Ninja" \
            -DCMAKE_TOOLCHAIN_FILE=SOURCE/cmake/mingw-w64.cmake "${xlsxwriter_options[@]}" \
            -DZLIB_INCLUDE_DIR=PREFIX/include/QtZlib \
            -DZLIB_LIBRARY=PREFIX/lib/libQt6BundledZLIB.a \
            "-DCMAKE_C_FLAGS=-isystem PREFIX/include -isystem PREFIX/include/QtCore"
        echo
        echo "   The compiler: Debian 12's g++-mingw-w64-x86-64-posix"
        echo "   ($(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null)), its runtime from"
        echo "   mingw-w64 $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev 2>/dev/null) and gcc-mingw-w64."
        echo
        echo "3. Written offer: should the Debian archives above no longer serve these"
        echo "   sources, the HV5 desktop software team will give anyone who has these"
        echo "   programs the complete corresponding source of them, Qt, Qt Svg,"
        echo "   QCustomPlot, OpenSSL, libmosquitto, cpp-httplib and libxlsxwriter"
        echo "   included, on a durable medium or for download, for no more than the cost of"
        echo "   providing it, for at least three years from the day you got this zip."
        echo "   Write to:"
        echo "   $contact"
    } >"$stage_source"
    crlf "$stage_source" "$dir/source/SOURCE.txt"
}

# Qt's Polish texts (context menus, standard buttons) for the windows, from
# Debian's qt6-translations-l10n: qtbase_pl.qm carries Qt Widgets' own texts
# (qt_pl.qm only names the module catalogues). The programs look for it in
# translations\ beside the .exe.
qt_translations=/usr/share/qt6/translations

# The files the zip and the installer ship, into $1/hv5: the programs, Qt's
# Polish texts, the read-me, the guide, the licences and the corresponding
# source.
stage() {
    local dir=$1/hv5 exe prefix
    prefix=$(qt_prefix)
    stage_notices=$1/third-party.txt
    stage_source=$1/source.txt
    built_netlibs
    built_xlsxwriter
    mkdir -p "$dir/translations"
    while read -r exe; do
        cp "$exe" "$dir/"
    done < <(programs)
    for exe in hv5panel hv5tool hv5ctl hv5plot; do
        if [ ! -f "$dir/$exe.exe" ]; then
            echo "windows.sh: the Windows build made no $exe.exe (see its configure output)" >&2
            exit 1
        fi
    done
    cp "$qt_translations/qtbase_pl.qm" "$dir/translations/"
    # Notepad reads the read-me as UTF-8 by its byte-order mark, with CR LF.
    {
        printf '\xef\xbb\xbf'
        sed 's/$/\r/' docs/windows/CZYTAJ.txt
    } >"$dir/CZYTAJ-README.txt"
    # The service's example config (the installer's service component puts
    # it in ProgramData\HV5), for Notepad with CR LF.
    sed 's/\r*$/\r/' windows/example.conf >"$dir/example.conf"
    # The operator's guide with its pictures, as the Debian package has it.
    mkdir -p "$dir/podrecznik"
    cp docs/PODRECZNIK.md docs/podrecznik-*.png "$dir/podrecznik/"
    pack_notices "$dir" "$prefix"
    pack_source "$dir" "$prefix"
    rm "$stage_notices" "$stage_source"
}

pack() {
    local work
    work=$(mktemp -d)
    stage "$work"
    mkdir -p dist
    rm -f dist/hv5-windows-x64.zip
    (cd "$work" && zip -q -9 -r "$root/dist/hv5-windows-x64.zip" hv5)
    rm -rf "$work"
    echo "dist/hv5-windows-x64.zip:"
    unzip -l dist/hv5-windows-x64.zip | sed -n '4,$p'
}

# The shortcuts' icons: the ones the programs were built with (drawn from
# their SVGs into the build folder, cmake/Hv5WindowsIcon.cmake).
program_ico() {
    local program=$1 folder=$2 ico
    ico=$build/$folder/winicon/$program.ico
    if [ ! -f "$ico" ]; then
        echo "windows.sh: no $ico: build the programs first (rsvg-convert and ImageMagick draw it)" >&2
        exit 1
    fi
    echo "$ico"
}

# dist/hv5-setup-x64.exe (windows/hv5.nsi): the staged files, the icons of
# the window programs, and the lists of what to install and remove.
installer() {
    local work stage_dir version licence start=$SECONDS f
    work=$(mktemp -d)
    stage "$work"
    stage_dir=$work/hv5
    cp "$(program_ico hv5panel panel)" "$(program_ico hv5tool tool)" \
        "$(program_ico hv5plot plot)" "$stage_dir/"
    # The licence page wants CR LF; the tree's LICENSE when there is one.
    licence=LICENSE
    [ -f "$licence" ] || licence=/usr/share/common-licenses/GPL-3
    sed 's/\r*$/\r/' "$licence" >"$work/LICENSE.txt"
    # What to install and what to remove: every staged file, folder by folder
    # (translations, licenses, source), and the folders deepest first.
    (
        cd "$stage_dir"
        find . -type d | sort | while read -r d; do
            d=${d#.}
            echo "SetOutPath \"\$INSTDIR${d//\//\\}\""
            find ".$d" -maxdepth 1 -type f | sort | while read -r f; do
                f=${f#./}
                echo "File \"\${STAGE}\\${f//\//\\}\""
            done
        done
        echo 'SetOutPath "$INSTDIR"'
    ) >"$work/files.nsh"
    (
        cd "$stage_dir"
        find . -type f | sort | while read -r f; do
            f=${f#./}
            echo "Delete \"\$INSTDIR\\${f//\//\\}\""
        done
        find . -mindepth 1 -type d | sort -r | while read -r d; do
            d=${d#./}
            echo "RMDir \"\$INSTDIR\\${d//\//\\}\""
        done
    ) >"$work/uninstall.nsh"
    mv "$work/files.nsh" "$work/uninstall.nsh" "$stage_dir/"
    version=$(sed -n 's/^project(hv5 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    mkdir -p dist
    rm -f dist/hv5-setup-x64.exe
    makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage_dir" \
        -DLICENSE="$work/LICENSE.txt" -DEXAMPLE="$stage_dir/example.conf" -DOUTFILE="$root/dist/hv5-setup-x64.exe" windows/hv5.nsi
    rm -rf "$work"
    echo "dist/hv5-setup-x64.exe: $(stat -c %s dist/hv5-setup-x64.exe) bytes, built in $((SECONDS - start)) s"
}

read_versions
step=${1:-all}
case "$step" in
deps) install_deps ;;
qt-path) qt_prefix ;;
netlibs)
    install_deps
    build_netlibs
    ;;
netlibs-path) netlibs_path ;;
xlsxwriter)
    install_deps
    ensure_xlsxwriter
    ;;
xlsxwriter-path)
    read_xlsxwriter_version
    xlsxwriter_prefix
    ;;
qt)
    install_deps
    build_qt
    ;;
programs)
    build_programs
    programs
    ;;
all)
    check_clean_tree
    install_deps
    build_qt
    build_netlibs
    ensure_xlsxwriter
    build_programs
    pack
    installer
    ;;
installer) installer ;;
*)
    echo "usage: $0 [deps|qt|qt-path|netlibs|netlibs-path|xlsxwriter|xlsxwriter-path|programs|installer]" >&2
    exit 2
    ;;
esac
