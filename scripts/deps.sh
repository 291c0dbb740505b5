#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running need,
# when they are missing, and the pl_PL.UTF-8 locale that the tests use.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev
    qt6-base-dev
    qt6-charts-dev libqt6opengl6-dev qt6-svg-dev
    libmodbus-dev
    libcli11-dev nlohmann-json3-dev
    locales
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
    xvfb xauth
    python3 libxtst6
    clang-14 libclang-rt-14-dev
    libcli11-dev
    desktop-file-utils appstream librsvg2-bin dpkg-dev file
    fonts-liberation
    # The Windows build's tests under Wine: GoogleTest's sources for the
    # cross compiler, Wine, and what drives and looks at the windows.
    googletest wine64 xdotool xclip x11-utils imagemagick zip unzip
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
