#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages that building, testing and running need,
# when they are missing, and the pl_PL.UTF-8 locale that the tests use.
set -euo pipefail

packages=(
    # Building the programs: the compiler, Qt and the header-only libraries.
    cmake ninja-build g++ pkg-config
    qt6-base-dev libqcustomplot-dev qt6-svg-dev
    libcli11-dev nlohmann-json3-dev
    # hv5ctl watch's publishing: the MQTT client library and the HTTP server.
    libmosquitto-dev libcpp-httplib-dev
    # Qt's own Polish texts (context menus, standard buttons) for the windows.
    qt6-translations-l10n

    # The tests: GoogleTest, libmodbus as an independent peer (and ser2net
    # in front of the simulator, for the network ports), the Polish
    # locale, a display for the windows (Xvfb, with the font the pictures are
    # drawn in), clang for the fuzz targets and LeakSanitizer, clang-format
    # for CI's check of the sources, the package's checkers (lintian) and a
    # Debian system to install it into (debootstrap), and Python with libXtst
    # for the panel's benchmark.
    libgtest-dev libgmock-dev
    libmodbus-dev ser2net
    locales
    xvfb xauth fonts-liberation
    clang-14 libclang-rt-14-dev clang-format-14
    desktop-file-utils appstream librsvg2-bin shared-mime-info dpkg-dev file lintian debootstrap
    python3 libxtst6
    # The programs' first paint, as the X server's DAMAGE extension sees it.
    libxcb-damage0-dev
    # hv5plot's benchmark draws the same readings with gnuplot to compare.
    gnuplot-nox
    # The MQTT broker, its clients, openssl and prometheus for the publishing
    # tests.
    mosquitto mosquitto-clients openssl prometheus

    # The Windows build and its tests under Wine: the MinGW cross compiler,
    # GoogleTest's sources for it, Wine, what drives and looks at the
    # windows and the programs' icons (icoutils), packs the zip and builds
    # the installer (NSIS).
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
    googletest wine64
    xdotool xclip x11-utils imagemagick icoutils zip unzip nsis
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qi '^pl_PL\.utf-\?8$'; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo sed -i 's/^# *\(pl_PL.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^pl_PL.UTF-8 UTF-8' /etc/locale.gen || echo 'pl_PL.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
fi
