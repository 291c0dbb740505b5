#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tries the programs without hardware: installs what is missing (Debian 12,
# scripts/deps.sh run), builds, starts the simulated controller as COM1 and
# opens a program on it. The simulator stops when the program's window closes.
#
#   scripts/run.sh                  hv5panel
#   scripts/run.sh tool             hv5tool
#   scripts/run.sh panel --temp -5  arguments after the program go to hv5sim
#                                   (hv5sim --help lists them)
#
# Without a display (no DISPLAY or WAYLAND_DISPLAY, and no QT_QPA_PLATFORM)
# it says so and does the panel's main job on the command line instead:
# builds only hv5sim and hv5ctl, and `hv5ctl watch` reads the temperature
# every second, prints each reading and appends it to temp.log, until Ctrl+C
# or SIGTERM, which end it with status 0.
#
# The programs run in the repository's root, where temp.log is written (git
# ignores it there). The build is build/default when that is configured (the
# one scripts/test.sh makes), else build/run, a build without the tests.
#
# HV5_RUN_DIR  the folder the programs run in (default: the repository's root)
# HV5_BUILD    the build folder to use (configured as build/run when new)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

program=panel
case "${1:-}" in
panel | tool)
    program=$1
    shift
    ;;
"" | -*) ;;
*)
    echo "usage: scripts/run.sh [panel|tool] [hv5sim options...]" >&2
    exit 2
    ;;
esac

rundir=$(cd "${HV5_RUN_DIR:-$root}" && pwd)
headless=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    headless=1
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are not set), so no window:" \
        "hv5ctl watch reads the simulated controller instead and appends to $rundir/temp.log." >&2
    echo "run.sh: for hv5${program}'s window run this from a desktop session, or on this" \
        "machine under a virtual display: apt-get install xvfb; xvfb-run bash scripts/run.sh" >&2
fi

bash scripts/deps.sh run

build=${HV5_BUILD:-}
if [ -z "$build" ]; then
    build=build/run
    [ -f build/default/build.ninja ] && build=build/default
fi
# A configured build is built again, not configured again; the build's
# output is shown only when it fails.
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHV5_BUILD_TESTS=OFF >/dev/null
targets=()
[ -n "$headless" ] && targets=(--target hv5sim hv5ctl)
build_log=$(mktemp)
if ! cmake --build "$build" "${targets[@]}" >"$build_log" 2>&1; then
    cat "$build_log" >&2
    rm -f "$build_log"
    exit 1
fi
rm -f "$build_log"
build=$(cd "$build" && pwd)

sim=$build/sim/hv5sim
ctl=$build/ctl/hv5ctl
panel=$build/panel/hv5panel
tool=$build/tool/hv5tool

. scripts/lib.sh
hv5_make_work
dir=$hv5_work
cd "$rundir"

# Quiet unless asked for a trace: the device path of its first line and its
# note on stopping mean nothing here, where it stops with the program. What
# it says on stderr is shown when it fails to start.
hv5_sim_out=/dev/null
for arg in "$@"; do
    [ "$arg" = --trace ] && hv5_sim_out=/dev/stdout
done

if [ -n "$headless" ]; then
    hv5_start_sim "$sim" --link "$dir/COM1" "$@" || exit "${hv5_sim_status:-1}"
    echo "run.sh: hv5ctl watch on the simulator; stop it with Ctrl+C" >&2
    # In the background, so that the script's wait, and with it the stop,
    # answers a SIGTERM sent to this script alone at once; the watch itself
    # is stopped with SIGTERM, which it takes as a Ctrl+C: it ends after the
    # reading under way, with temp.log whole.
    HV5_COM1="$dir/COM1" "$ctl" watch --interval 1 --log temp.log &
    watch_pid=$!
    stop_watch() {
        kill -TERM "$watch_pid" 2>/dev/null || true
        wait "$watch_pid" 2>/dev/null || true
    }
    hv5_at_exit stop_watch
    hv5_stop_status=0
    status=0
    wait "$watch_pid" || status=$?
    # The watch ended by itself (the port failed, say): its status.
    hv5_stop_status=""
    watch_pid=""
    exit "$status"
fi

exe=$panel
[ "$program" = tool ] && exe=$tool
if [ ! -x "$exe" ] && [ "$exe" != "$tool" ]; then
    echo "run.sh: $exe is not built yet; opening hv5tool instead" >&2
    exe=$tool
fi

if [ ! -x "$exe" ]; then
    echo "run.sh: neither program is built yet; running the simulator with a trace" >&2
    echo "run.sh: stop it with Ctrl+C" >&2
    "$sim" --trace --link "$dir/COM1" "$@" || status=$?
    exit "${status:-0}"
fi

hv5_start_sim "$sim" --link "$dir/COM1" "$@" || exit "${hv5_sim_status:-1}"
# hv5panel writes temp.log in its working directory.
HV5_COM1="$dir/COM1" "$exe"
