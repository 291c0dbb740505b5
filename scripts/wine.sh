#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program under wine64 in the project's own Wine prefix, quietly.
#   scripts/wine.sh PROGRAM.exe [ARGS...]
#   scripts/wine.sh --map-com1 PTY [COMn...]
#                                    map COM1 (and the other COM names given)
#                                    to a pseudo-terminal, check it, exit
#   scripts/wine.sh --prefix         print the prefix folder
#   scripts/wine.sh --keep-server    keep Wine's server running for a while
#                                    (programs started one after another then
#                                    do not meet a server that is going away)
#
# WINEPREFIX   the prefix (default ~/.cache/hv5/wine-prefix); made with
#              wineboot -i on first use.
# HV5_WINE_LOCALE
#              the Unix locale every Wine process runs in (default
#              pl_PL.UTF-8: the programs' users are Polish).
#
# One locale for every Wine process: Wine takes the user's locale from the
# Unix one, and a process that starts in another locale than the prefix's
# last one rewrites the user's regional settings (HKCU\Control Panel\
# International) for every process that runs beside it. Tests that ran in
# two locales at once then read each other's date formats. The prefix is
# made in that locale too.
#
# COM ports: Wine rewrites $WINEPREFIX/dosdevices/comN whenever its wineserver
# starts, pointing COM1 to the machine's /dev/ttyS0. A port is therefore mapped
# through the registry (HKLM\Software\Wine\Ports, value COM1 = device path),
# which Wine turns into the dosdevices link at its next start. Before any
# program may send a frame, --map-com1 checks that the link points to the
# pseudo-terminal, and stops with an error when it does not.
set -euo pipefail

wine=${HV5_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=${HV5_WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/hv5/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export LC_ALL=${HV5_WINE_LOCALE:-pl_PL.UTF-8}
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [ ! -x "$wine" ]; then
    echo "wine.sh: no wine64 ($wine); bash scripts/windows.sh deps installs it" >&2
    exit 1
fi
# Every Wine process with the address space's randomization turned off.
# Debian's wine64 comes without Wine's preloader, which reserves the fixed
# addresses Wine needs before the system's loader can place anything there.
# With randomization, now and again a library lands on the address of the
# shared user data, and the process ends at once with status 1 and no output
# ("failed to map the shared user data: c0000018", seen with WINEDEBUG=err+all):
# about one start in 2,000 to 4,000 here, a failed test every few CI runs. Without
# randomization the layout is the same at every start, with that address free.
run_wine() {
    setarch "$(uname -m)" -R "$wine" "$@"
}

# Makes the prefix once; concurrent first uses wait for each other.
ensure_prefix() {
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.hv5-ready" ]; then
        rm -rf "$WINEPREFIX"
        run_wine wineboot -i >/dev/null 2>&1
        "$wineserver" -w
        touch "$WINEPREFIX/.hv5-ready"
    fi
    flock -u 9
}

# Maps COM1 and the other names to the device, restarts Wine's server so
# that it takes the mapping, and checks the result.
map_com() {
    local device=$1 link name
    shift
    if [ ! -c "$device" ]; then
        echo "wine.sh: no device $device to map COM1 to" >&2
        exit 1
    fi
    for name in COM1 "$@"; do
        run_wine reg add 'HKLM\Software\Wine\Ports' /v "$name" /t REG_SZ /d "$device" /f >/dev/null 2>&1
    done
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w
    # The next start of Wine writes the dosdevices links from the registry.
    run_wine cmd /c exit >/dev/null 2>&1 || true
    for name in COM1 "$@"; do
        link=$(readlink "$WINEPREFIX/dosdevices/${name,,}" || true)
        if [ "$link" != "$device" ]; then
            echo "wine.sh: $name leads to '${link:-nothing}', not to $device: stopping before any frame" >&2
            exit 1
        fi
        echo "$name -> $link"
    done
}

ensure_prefix
case "${1:-}" in
--prefix) echo "$WINEPREFIX" ;;
--keep-server) "$wineserver" -p"${2:-300}" ;;
--map-com1)
    shift
    map_com "$@"
    ;;
"")
    echo "usage: $0 PROGRAM.exe [ARGS...] | --map-com1 DEVICE [COMn...] | --prefix | --keep-server" >&2
    exit 2
    ;;
*) exec setarch "$(uname -m)" -R "$wine" "$@" ;;
esac
