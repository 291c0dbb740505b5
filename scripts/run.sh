#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tries the programs without hardware: installs what is missing (Debian 12),
# builds, starts the simulated controller as COM1 and opens a program on it.
# The simulator stops when the program's window closes.
#
#   scripts/run.sh                  hv5panel
#   scripts/run.sh tool             hv5tool
#   scripts/run.sh panel --temp -5  arguments after the program go to hv5sim
#                                   (hv5sim --help lists them)
set -euo pipefail
cd "$(dirname "$0")/.."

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

bash scripts/deps.sh
# A configured build is built again, not configured again; the build's
# output is shown only when it fails.
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
build_log=$(mktemp)
if ! cmake --build --preset default >"$build_log" 2>&1; then
    cat "$build_log" >&2
    rm -f "$build_log"
    exit 1
fi
rm -f "$build_log"

sim=build/default/sim/hv5sim
panel=build/default/panel/hv5panel
tool=build/default/tool/hv5tool

exe=$panel
[ "$program" = tool ] && exe=$tool
if [ ! -x "$exe" ] && [ "$exe" != "$tool" ]; then
    echo "run.sh: $exe is not built yet; opening hv5tool instead" >&2
    exe=$tool
fi

. scripts/lib.sh
hv5_make_work
dir=$hv5_work

if [ ! -x "$exe" ]; then
    echo "run.sh: neither program is built yet; running the simulator with a trace" >&2
    echo "run.sh: stop it with Ctrl+C" >&2
    "$sim" --trace --link "$dir/COM1" "$@" || status=$?
    exit "${status:-0}"
fi

# Quiet unless asked for a trace: the device path of its first line and its
# note on stopping mean nothing here, where it stops with the window. What
# it says on stderr is shown when it fails to start.
hv5_sim_out=/dev/null
for arg in "$@"; do
    [ "$arg" = --trace ] && hv5_sim_out=/dev/stdout
done
hv5_start_sim "$sim" --link "$dir/COM1" "$@" || exit "${hv5_sim_status:-1}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no display; run it from a desktop session (or under xvfb-run)" >&2
fi

# hv5panel writes temp.log in its working directory: the repository's root
# (git ignores it there).
HV5_COM1="$dir/COM1" "$exe"
