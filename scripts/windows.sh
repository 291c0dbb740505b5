#!/usr/bin/env bash
# The Windows build: installs what is missing, builds a static Qt for MinGW
# from Debian's own source packages (once, into a cache outside the checkout),
# cross-builds every program and packs dist/hv5-windows-x64.zip and the
# installer dist/hv5-setup-x64.exe (NSIS, windows/hv5.nsi).
#
#   scripts/windows.sh          everything: deps, qt, programs, zip
#   scripts/windows.sh deps     only install what is missing
#   scripts/windows.sh qt       only make sure the Qt cache exists
#   scripts/windows.sh qt-path  print where the Qt cache is (or would be)
#   scripts/windows.sh programs build the programs (Qt cache must exist), list them
#   scripts/windows.sh installer
#                               only the installer dist/hv5-setup-x64.exe, from
#                               the programs built before
#
# HV5_QT_WIN   the Qt cache folder (default ~/.cache/hv5/qt6-win-<key>, the key
#              being Qt's version and a hash of its configure options)
# HV5_JOBS     parallel build jobs (default: the number of cores)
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
    cmake ninja-build qt6-base-dev qt6-base-dev-tools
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
}

# --- Qt for MinGW ------------------------------------------------------------

# The host's Qt and the cross Qt must be the same version: the cross build
# runs the host's moc, rcc and uic.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)

qt_options=(
    -static -static-runtime -release
    -xplatform win32-g++ -qt-host-path /usr
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-vulkan
    -no-feature-sql -no-feature-network -no-feature-printsupport
    -no-feature-concurrent -no-feature-xml
    # Debian's +dfsg source has no wintab.h.
    -no-feature-tabletevent
    -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -qt-freetype -qt-doubleconversion
)
# Qt modules built on top of qtbase, from their own Debian source packages.
qt_modules=(qt6-charts)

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
        if ! (cd "$work" && apt-get source -qq "$module=$(qt_module_version "$module")"); then
            echo "windows.sh: NOT BUILT: $name for Windows; Debian's $module source could not be had" >&2
            echo "windows.sh: the programs that need $name are left out of the Windows build" >&2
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
    echo "Qt for Windows ready ($((SECONDS - start)) s): $prefix"
    [ -n "${HV5_QT_WIN_KEEP_WORK:-}" ] || rm -rf "$work"
}

# qt6-charts -> Charts
qt_module_name() {
    local m=${1#qt6-}
    echo "${m^}"
}

# The module's Debian version; its binary package must match the host Qt.
qt_module_version() {
    apt-cache showsrc "$1" | awk -v base="${qt_version%%+*}" '
        /^Version:/ { v = $2; if (index(v, base) == 1) { print v; exit } }'
}

# --- the programs and the zip ------------------------------------------------

build=${HV5_WIN_BUILD:-build/windows}

build_programs() {
    local prefix
    prefix=$(qt_prefix)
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

# Qt's Polish texts (context menus, standard buttons) for the windows, from
# Debian's qt6-translations-l10n: qtbase_pl.qm carries Qt Widgets' own texts
# (qt_pl.qm only names the module catalogues). The programs look for it in
# translations\ beside the .exe.
qt_translations=/usr/share/qt6/translations

# The files the zip and the installer ship, into $1/hv5.
stage() {
    local dir=$1/hv5 exe
    mkdir -p "$dir/translations"
    while read -r exe; do
        cp "$exe" "$dir/"
    done < <(programs)
    cp "$qt_translations/qtbase_pl.qm" "$dir/translations/"
    # Notepad reads the read-me as UTF-8 by its byte-order mark, with CR LF.
    {
        printf '\xef\xbb\xbf'
        sed 's/$/\r/' docs/windows/CZYTAJ.txt
    } >"$dir/CZYTAJ-README.txt"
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

# The program's icon for Windows, from its SVG: the sizes Explorer and the
# Start menu pick from.
make_ico() {
    local svg=$1 ico=$2 size pngs=()
    for size in 16 24 32 48 64 256; do
        rsvg-convert -w "$size" -h "$size" "$svg" -o "$ico.$size.png"
        pngs+=("$ico.$size.png")
    done
    convert "${pngs[@]}" "$ico"
    rm -f "${pngs[@]}"
}

# dist/hv5-setup-x64.exe (windows/hv5.nsi): the staged files, the icons of
# the two window programs, and the lists of what to install and remove.
installer() {
    local work stage_dir version licence start=$SECONDS f
    work=$(mktemp -d)
    stage "$work"
    stage_dir=$work/hv5
    make_ico panel/hv5panel.svg "$stage_dir/hv5panel.ico"
    make_ico tool/hv5tool.svg "$stage_dir/hv5tool.ico"
    # The licence page wants CR LF; the tree's LICENSE when there is one.
    licence=LICENSE
    [ -f "$licence" ] || licence=/usr/share/common-licenses/GPL-3
    sed 's/\r*$/\r/' "$licence" >"$work/LICENSE.txt"
    (
        cd "$stage_dir"
        echo 'SetOutPath "$INSTDIR\translations"'
        for f in translations/*; do
            echo "File \"\${STAGE}\\${f//\//\\}\""
        done
        echo 'SetOutPath "$INSTDIR"'
        for f in *; do
            if [ -f "$f" ]; then echo "File \"\${STAGE}\\$f\""; fi
        done
    ) >"$work/files.nsh"
    (
        cd "$stage_dir"
        for f in translations/* *; do
            if [ -f "$f" ]; then echo "Delete \"\$INSTDIR\\${f//\//\\}\""; fi
        done
        echo 'RMDir "$INSTDIR\translations"'
    ) >"$work/uninstall.nsh"
    mv "$work/files.nsh" "$work/uninstall.nsh" "$stage_dir/"
    version=$(sed -n 's/^project(hv5 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    mkdir -p dist
    rm -f dist/hv5-setup-x64.exe
    makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage_dir" \
        -DLICENSE="$work/LICENSE.txt" -DOUTFILE="$root/dist/hv5-setup-x64.exe" windows/hv5.nsi
    rm -rf "$work"
    echo "dist/hv5-setup-x64.exe: $(stat -c %s dist/hv5-setup-x64.exe) bytes, built in $((SECONDS - start)) s"
}

step=${1:-all}
case "$step" in
deps) install_deps ;;
qt-path) qt_prefix ;;
qt)
    install_deps
    build_qt
    ;;
programs)
    build_programs
    programs
    ;;
all)
    install_deps
    build_qt
    build_programs
    pack
    installer
    ;;
installer) installer ;;
*)
    echo "usage: $0 [deps|qt|qt-path|programs|installer]" >&2
    exit 2
    ;;
esac
