#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows programs under Wine against hv5sim on a pseudo-terminal, mapped
# to Wine's COM1 through the registry (scripts/wine.sh --map-com1 checks the
# mapping and stops before any frame when it is wrong).
#
#   scripts/wine-tests.sh link    (b) the MinGW-built link end to end
#                                 (build/mingw/tests/win32_wine_link.exe)
#   scripts/wine-tests.sh smoke   (c) hv5tool.exe and hv5panel.exe on Xvfb
#                                 (build/windows, scripts/windows.sh programs):
#                                 ctest --preset wine-smoke, the test
#                                 tests/wine/smoke.py in the default build
#
# HV5_SIM    the simulator (default build/default/sim/hv5sim)
# HV5_SHOTS  a folder for the smoke test's screenshots (default: none kept)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sim=${HV5_SIM:-$root/build/default/sim/hv5sim}
wine=(bash "$root/scripts/wine.sh")
mapped=""

. scripts/lib.sh
hv5_make_work
work=$hv5_work

# No mapping to a pseudo-terminal that is gone stays behind, and no Wine
# server of these tests goes on running.
end_wine() {
    if [ -n "$mapped" ]; then
        local name
        for name in COM1 COM12; do
            "${wine[@]}" reg delete 'HKLM\Software\Wine\Ports' /v "$name" /f >/dev/null 2>&1 || true
        done
    fi
    "${wine[@]}" --prefix >/dev/null && WINEPREFIX=$("${wine[@]}" --prefix) \
        "${HV5_WINESERVER:-/usr/lib/wine/wineserver}" -k 2>/dev/null || true
}

hv5_at_exit end_wine

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

expect_eq() {
    [ "$2" = "$3" ] || fail "$1: '$2', expected '$3'"
    echo "ok: $1 = '$2'"
}

# Starts hv5sim with the arguments and maps COM1 (and COM12, for the device
# namespace) to its pseudo-terminal.
start_sim() {
    hv5_start_sim "$sim" "$@" || fail "hv5sim did not start"
    mapped=yes
    "${wine[@]}" --map-com1 "$hv5_sim_pty" COM12
}

# --- (b) ----------------------------------------------------------------------

link_tests() {
    local exe=$root/build/mingw/tests/win32_wine_link.exe
    [ -f "$exe" ] || fail "no $exe (cmake --build --preset mingw)"
    echo "--- against a controller that answers"
    start_sim --temp 23.5
    "${wine[@]}" "$exe" --gtest_filter='Live.*' || fail "link end to end"
    echo "--- against a silent controller"
    start_sim --silent
    "${wine[@]}" "$exe" --gtest_filter='Silent.*' || fail "link, silent controller"
    ctl_tests
    hv5_stop_sim
}

# Runs hv5ctl.exe: its standard output in $out, its exit status in
# $ctl_status, its standard error in $work/ctl.err.
ctl() {
    ctl_status=0
    "${wine[@]}" "$root/build/mingw/ctl/hv5ctl.exe" "$@" >"$work/ctl.out" 2>"$work/ctl.err" || ctl_status=$?
    out=$(tr -d '\r' <"$work/ctl.out")
}

expect_status() {
    [ "$ctl_status" = "$2" ] || fail "$1: exit $ctl_status, expected $2 ($(cat "$work/ctl.err"))"
    echo "ok: $1 exits $2"
}

# hv5ctl.exe, the command-line program as a Windows user runs it: COM1 by
# default, COM12 through the device namespace, the exit codes.
ctl_tests() {
    [ -f "$root/build/mingw/ctl/hv5ctl.exe" ] || fail "no build/mingw/ctl/hv5ctl.exe (cmake --build --preset mingw)"
    echo "--- hv5ctl.exe"
    start_sim --temp 23.5
    local out
    ctl --json status
    expect_status "hv5ctl --json status" 0
    expect_eq "status on COM1" "$out" \
        '{"address":2,"display":true,"heating":false,"setpoint_c":40.0,"temperature_c":23.5}'
    ctl -p COM12 --fast set --setpoint 61.5 --heating on
    expect_status "hv5ctl -p COM12 --fast set" 0
    ctl --json status
    expect_eq "set read back" "$out" \
        '{"address":2,"display":true,"heating":true,"setpoint_c":61.5,"temperature_c":23.5}'
    ctl -a 9 status
    expect_status "hv5ctl -a 9 status (no controller there)" 1
    grep -q 'read register 0 (temperature) at address 9' "$work/ctl.err" ||
        fail "the silent address's message: $(cat "$work/ctl.err")"
    # A COM name that leads to no device: checked first, so that no frame
    # can reach a port of the machine.
    [ ! -e "$("${wine[@]}" --prefix)/dosdevices/com87" ] || fail "COM87 leads to a device"
    ctl -p COM87 status
    expect_status "hv5ctl -p COM87 status (no such port)" 3
    grep -q 'COM87' "$work/ctl.err" || fail "the port error names no port: $(cat "$work/ctl.err")"
}

# --- (c) ----------------------------------------------------------------------

# The window checks are a ctest test of the default build, under its own
# label, which the default test preset leaves out.
smoke_tests() {
    [ -f build/default/CTestTestfile.cmake ] ||
        fail "no configured build/default (bash scripts/test.sh builds it)"
    ctest --preset wine-smoke --verbose || fail "the window checks (ctest --preset wine-smoke)"
}

case "${1:-}" in
link) link_tests ;;
smoke) smoke_tests ;;
*)
    echo "usage: $0 link|smoke" >&2
    exit 2
    ;;
esac
