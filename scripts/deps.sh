#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages that a purpose needs, when they are
# missing. Each purpose takes the ones before it in this list where it says so:
#
#   scripts/deps.sh run       building the programs (without their tests) and
#                             running them: what scripts/run.sh needs
#   scripts/deps.sh package   run's, and what packs the .deb (scripts/package.sh)
#   scripts/deps.sh test      package's, and what the tests need, with the
#                             pl_PL.UTF-8 locale they use (scripts/test.sh)
#   scripts/deps.sh windows   the Windows cross-build of the link and its
#                             tests under Wine (CI's mingw preset)
#   scripts/deps.sh [all]     every one of them: what CI needs
#
# Several purposes may be given at once. When nothing is missing it asks apt
# nothing and takes well under a second.
set -euo pipefail

run_packages=(
    # The compiler, Qt and the header-only libraries.
    cmake ninja-build g++ pkg-config
    qt6-base-dev libqcustomplot-dev qt6-svg-dev
    libcli11-dev nlohmann-json3-dev libtomlplusplus-dev
    # hv5ctl watch's publishing: the MQTT client library and the HTTP server.
    libmosquitto-dev libcpp-httplib-dev
    # hv5plot's .xlsx export.
    libxlsxwriter-dev
    # The page's chart library comes from the npm registry at configure time,
    # over HTTPS: a minimal system has no CA certificates to check it with.
    ca-certificates
    # The menu icons are drawn from the programs' SVGs at build time.
    librsvg2-bin
    # Qt's own Polish texts (context menus, standard buttons) for the windows.
    qt6-translations-l10n
)

# cpack's dependency list comes from dpkg-shlibdeps, which asks file(1).
package_packages=(dpkg-dev file)

test_packages=(
    # GoogleTest, libmodbus as an independent peer (and ser2net in front of
    # the simulator, for the network ports), the Polish locale, a display for
    # the windows (Xvfb, with the font the pictures are drawn in).
    libgtest-dev libgmock-dev
    libmodbus-dev ser2net
    locales
    xvfb xauth fonts-liberation
    # clang for the fuzz targets and LeakSanitizer, clang-format for CI's
    # check of the sources.
    clang-14 libclang-rt-14-dev clang-format-14
    # The package's checkers (lintian, the desktop entries, the metainfo, the
    # MIME type), a Debian system to install it into (debootstrap), and
    # systemd-analyze for the service's unit.
    desktop-file-utils appstream shared-mime-info lintian debootstrap systemd
    # Python (the README's commands, the Wine smoke test) and libXtst for
    # the panel's benchmark.
    python3 libxtst6
    # The programs' first paint, as the X server's DAMAGE extension sees it.
    libxcb-damage0-dev
    # hv5plot's benchmark draws the same readings with gnuplot to compare.
    gnuplot-nox
    # hv5plot's printed page read back (pdftotext, pdfimages), and its
    # spreadsheet CSV opened by LibreOffice Calc headless (about 200 MB, 25 s).
    poppler-utils libreoffice-calc-nogui
    # The MQTT broker, its clients, openssl and prometheus for the publishing
    # tests; Alertmanager, to which that prometheus hands the alarms' alerts.
    mosquitto mosquitto-clients openssl prometheus prometheus-alertmanager
    # A real browser for watch --http's page: Debian's chromium, headless,
    # driven by chromedriver through Selenium.
    chromium chromium-driver python3-selenium
)

windows_packages=(
    # The MinGW cross compiler, GoogleTest's sources for it, Wine, what drives
    # and looks at the windows and the programs' icons (icoutils), packs the
    # zip and builds the installer (NSIS). scripts/windows.sh installs the
    # same for the programs' own cross-build.
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
    googletest wine64 xvfb xauth
    xdotool xclip x11-utils imagemagick icoutils zip unzip nsis
    # hv5plot.exe's workbook read back by LibreOffice Calc, headless.
    libreoffice-calc-nogui
)

purposes=("$@")
((${#purposes[@]})) || purposes=(all)
packages=()
locale=""
for purpose in "${purposes[@]}"; do
    case "$purpose" in
    run) packages+=("${run_packages[@]}") ;;
    package) packages+=("${run_packages[@]}" "${package_packages[@]}") ;;
    test)
        packages+=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}")
        locale=pl_PL.UTF-8
        ;;
    windows) packages+=("${windows_packages[@]}") ;;
    all)
        packages+=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}"
            "${windows_packages[@]}")
        locale=pl_PL.UTF-8
        ;;
    *)
        echo "usage: scripts/deps.sh [run|package|test|windows|all]..." >&2
        exit 2
        ;;
    esac
done

# One dpkg-query for all of them: it names each package it knows with its
# state, and says nothing on stdout of one it has never heard of.
mapfile -t installed < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
    awk '$1 == "ii" { print $2 }')
missing=()
for p in "${packages[@]}"; do
    [[ " ${installed[*]} ${missing[*]} " == *" $p "* ]] || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    echo "(with what they need; on a fresh system this takes a minute or more, docs/DEVELOPING.md gives the sizes)"
    $sudo apt-get update -qq
    # dpkg's lines for each of hundreds of packages are shown only when the
    # install fails; apt's own warnings and errors always.
    log=$(mktemp)
    if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >"$log"; then
        cat "$log"
        rm -f "$log"
        exit 1
    fi
    grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$log" || true
    rm -f "$log"
fi

if [ -n "$locale" ] && ! locale -a 2>/dev/null | grep -qi '^pl_PL\.utf-\?8$'; then
    $sudo sed -i 's/^# *\(pl_PL.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^pl_PL.UTF-8 UTF-8' /etc/locale.gen || echo 'pl_PL.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
fi
