# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Steps the scripts that run the programs share: a work folder, hv5sim on a
# pseudo-terminal, a virtual X display, and one cleanup at exit. Sourced, not
# run:
#
#   . "$(dirname "$0")/../scripts/lib.sh"     (from scripts/ or bench/)
#
# Sourcing sets the traps: EXIT runs the cleanup, INT exits with 130, TERM
# and HUP with 143, so that a Ctrl+C or a kill cleans up too. A script whose
# job runs until it is stopped sets hv5_stop_status (e.g. 0): INT and TERM
# then exit with that. The script must not set its own EXIT, INT, TERM or HUP
# trap; it adds its own steps with hv5_at_exit. Every function prints what went wrong on stderr, prefixed with
# the script's name, and returns non-zero; it never exits the script itself.
#
# Names: functions and variables hv5_*; those starting with _hv5 are the
# library's own.

# What the functions set, for the sourcing script to read.
# shellcheck disable=SC2034
hv5_work=""
hv5_sim_pid=""
hv5_sim_pty=""
hv5_sim_status=""
hv5_xvfb_pid=""
hv5_display=""
hv5_stop_status=""
_hv5_at_exit=()

_hv5_say() { echo "${0##*/}: $*" >&2; }

# hv5_at_exit COMMAND
# Runs COMMAND (a function's name, or a command line as one string) when the
# script exits, however it exits. The script's commands run first, the one
# added last first, while hv5sim and Xvfb still run; then hv5sim is stopped,
# then Xvfb, and the work folder is removed. A failing command does not stop
# the rest, and the script's exit status stays what it was.
hv5_at_exit() {
    _hv5_at_exit+=("$1")
}

_hv5_cleanup() {
    local status=$? i
    set +e
    for ((i = ${#_hv5_at_exit[@]} - 1; i >= 0; i--)); do
        eval "${_hv5_at_exit[i]}"
    done
    hv5_stop_sim
    hv5_stop_xvfb
    [ -z "$hv5_work" ] || rm -rf "$hv5_work"
    exit "$status"
}
trap _hv5_cleanup EXIT
trap 'exit "${hv5_stop_status:-130}"' INT
trap 'exit "${hv5_stop_status:-143}"' TERM
trap 'exit 143' HUP

# hv5_make_work
# Makes the script's temporary work folder once and sets hv5_work to it; it
# is removed at exit. Calling it again keeps the same folder.
hv5_make_work() {
    [ -n "$hv5_work" ] || hv5_work=$(mktemp -d)
}

# hv5_start_sim PROGRAM [HV5SIM OPTIONS...]
# Starts the simulator PROGRAM in the background (after stopping one this
# library started before) and returns once its device can be opened: with
# --link PATH among the options, when PATH is a symbolic link to a character
# device; without, when the first line hv5sim prints names one. Waits up to
# 10 s. Sets hv5_sim_pid and hv5_sim_pty (the device). Its standard output
# goes to hv5_sim_out when the script sets it (e.g. /dev/stdout for a trace;
# needs --link then), else to $hv5_work/hv5sim.out; its standard error to
# $hv5_work/hv5sim.log. When hv5sim ends before that, prints its standard
# error, sets hv5_sim_status to its exit status and returns 1.
hv5_start_sim() {
    local program=$1 link="" previous="" arg out
    shift
    hv5_stop_sim
    hv5_make_work
    hv5_sim_pty=""
    hv5_sim_status=""
    for arg in "$@"; do
        [ "$previous" = --link ] && link=$arg
        previous=$arg
    done
    if [ ! -x "$program" ]; then
        _hv5_say "no simulator $program (bash scripts/test.sh builds it)"
        return 1
    fi
    out=${hv5_sim_out:-$hv5_work/hv5sim.out}
    if [ -z "$link" ] && [ "$out" != "$hv5_work/hv5sim.out" ]; then
        _hv5_say "hv5_start_sim: with hv5_sim_out set, hv5sim needs --link"
        return 1
    fi
    : >"$hv5_work/hv5sim.log"
    "$program" "$@" >"$out" 2>"$hv5_work/hv5sim.log" &
    hv5_sim_pid=$!
    local device=""
    for _ in $(seq 200); do
        if [ -n "$link" ]; then
            device=$(readlink "$link" 2>/dev/null || true)
        else
            device=$(head -1 "$out" 2>/dev/null || true)
        fi
        if [ -n "$device" ] && [ -c "$device" ]; then
            hv5_sim_pty=$device
            return 0
        fi
        if ! kill -0 "$hv5_sim_pid" 2>/dev/null; then
            hv5_sim_status=0
            wait "$hv5_sim_pid" || hv5_sim_status=$?
            hv5_sim_pid=""
            cat "$hv5_work/hv5sim.log" >&2
            _hv5_say "hv5sim ended with status $hv5_sim_status"
            return 1
        fi
        sleep 0.05
    done
    cat "$hv5_work/hv5sim.log" >&2
    if [ -n "$link" ]; then
        _hv5_say "hv5sim did not make its link $link"
    else
        _hv5_say "hv5sim gave no pseudo-terminal: $(cat "$out")"
    fi
    return 1
}

# hv5_stop_sim
# Stops the simulator hv5_start_sim started (SIGTERM) and waits until it has
# ended, so that its pseudo-terminal and link are gone. Nothing when none runs.
hv5_stop_sim() {
    [ -n "$hv5_sim_pid" ] || return 0
    kill -TERM "$hv5_sim_pid" 2>/dev/null || true
    wait "$hv5_sim_pid" 2>/dev/null || true
    hv5_sim_pid=""
    return 0
}

# hv5_start_xvfb [WIDTHxHEIGHTxDEPTH]
# Starts Xvfb (default screen 1024x768x24, no TCP) and returns once it accepts
# clients. Xvfb picks a free display number itself (-displayfd), so that two
# scripts started at once never take the same one. Waits up to 10 s. Sets
# hv5_display (":N") and hv5_xvfb_pid; DISPLAY is left to the script. Its
# output goes to $hv5_work/xvfb.log, which is shown when it fails to start.
hv5_start_xvfb() {
    local screen=${1:-1024x768x24} number="" fd
    hv5_make_work
    : >"$hv5_work/xvfb.display"
    exec {fd}>"$hv5_work/xvfb.display"
    Xvfb -displayfd "$fd" -screen 0 "$screen" -nolisten tcp >"$hv5_work/xvfb.log" 2>&1 &
    hv5_xvfb_pid=$!
    exec {fd}>&-
    for _ in $(seq 200); do
        # It writes the number and a newline once it listens: a number
        # without its newline may still be growing.
        number=$(sed -n '1{/^[0-9][0-9]*$/p}' "$hv5_work/xvfb.display")
        if [ -n "$number" ] && [ "$(wc -l <"$hv5_work/xvfb.display")" -ge 1 ]; then
            hv5_display=":$number"
            return 0
        fi
        if ! kill -0 "$hv5_xvfb_pid" 2>/dev/null; then
            wait "$hv5_xvfb_pid" 2>/dev/null || true
            hv5_xvfb_pid=""
            cat "$hv5_work/xvfb.log" >&2
            _hv5_say "Xvfb ended before it took a display"
            return 1
        fi
        sleep 0.05
    done
    cat "$hv5_work/xvfb.log" >&2
    _hv5_say "Xvfb took no display within 10 s"
    return 1
}

# hv5_stop_xvfb
# Stops the Xvfb hv5_start_xvfb started and waits until it has ended.
# Nothing when none runs.
hv5_stop_xvfb() {
    [ -n "$hv5_xvfb_pid" ] || return 0
    kill -TERM "$hv5_xvfb_pid" 2>/dev/null || true
    wait "$hv5_xvfb_pid" 2>/dev/null || true
    hv5_xvfb_pid=""
    hv5_display=""
    return 0
}
