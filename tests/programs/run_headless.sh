#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/run.sh on a machine without a display, as a newcomer runs it: it
# says there is no window and how to get one, runs hv5ctl watch on the
# simulator, prints readings and appends them to temp.log in the folder it
# runs in, until a Ctrl+C (SIGINT to its whole process group, as a terminal
# sends it) or a SIGTERM to the script alone, either of which ends it with
# status 0 and leaves no process of it behind. The build is BUILD_DIR's, so
# that nothing is configured or built anew (the programs are built there).
#   run_headless.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source=$1
build=$2
scratch=$(mktemp -d)
pid=""
cleanup() {
    [ -z "$pid" ] || kill -KILL -- "-$pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# signal | sent to | what it stands for
cases=(
    "INT group Ctrl+C"
    "TERM script a kill of the script alone"
)
for case in "${cases[@]}"; do
    read -r signal target what <<<"$case"
    dir=$scratch/$signal
    mkdir -p "$dir"
    # With job control the script leads a process group of its own and takes
    # SIGINT as in a terminal (a background job of a shell without it would
    # ignore SIGINT from the start).
    set -m
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HV5_RUN_DIR="$dir" HV5_BUILD="$build" \
        bash "$source/scripts/run.sh" >"$dir/out" 2>&1 </dev/null &
    pid=$!
    set +m
    start=$SECONDS
    readings=0
    while ((SECONDS - start < 60)); do
        readings=$(grep -cE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]+[-+0-9:]*  +-?[0-9]+\.[0-9] C$' "$dir/out")
        ((readings >= 2)) && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    if ((readings < 2)); then
        cat "$dir/out" >&2
        fail "$what: no two readings within 60 s"
        kill -KILL -- "-$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        pid=""
        continue
    fi
    if [ "$target" = group ]; then
        kill -"$signal" -- "-$pid"
    else
        kill -"$signal" "$pid"
    fi
    # The reading under way ends first: a second at most, at an interval of 1 s.
    status=""
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || {
            wait "$pid"
            status=$?
            break
        }
        sleep 0.1
    done
    if [ -z "$status" ]; then
        fail "$what: run.sh still runs 10 s after SIG$signal"
        kill -KILL -- "-$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    [ "$status" = 0 ] || { [ -z "$status" ] || fail "$what: run.sh ended with status $status, not 0"; }
    sleep 0.2
    left=$(pgrep -g "$pid" -a)
    [ -z "$left" ] || fail "$what: left running: $left"
    pid=""

    grep -q "no display" "$dir/out" || fail "$what: run.sh did not say there is no display"
    grep -q "xvfb-run bash scripts/run.sh" "$dir/out" || fail "$what: run.sh did not say how to get the window"
    [ -f "$dir/temp.log" ] || fail "$what: no temp.log in the folder run.sh runs in"
    logged=$(grep -cP '^-?[0-9]+\.[0-9]\t\t[0-9]+\r?$' "$dir/temp.log" 2>/dev/null)
    ((logged >= 2)) || fail "$what: temp.log holds $logged readings: $(cat "$dir/temp.log" 2>/dev/null)"
    if ((failures)); then
        cat "$dir/out" >&2
    fi
    echo "$what: $readings readings printed, $logged logged, exit status $status"
done
exit $((failures > 0))
