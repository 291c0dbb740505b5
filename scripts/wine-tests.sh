#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows programs under Wine against hv5sim on a pseudo-terminal, mapped
# to Wine's COM1 through the registry (scripts/wine.sh --map-com1 checks the
# mapping and stops before any frame when it is wrong).
#
#   scripts/wine-tests.sh link    (b) the MinGW-built link end to end
#                                 (build/mingw/tests/win32_wine_link.exe)
#   scripts/wine-tests.sh smoke   (c) hv5tool.exe, hv5panel.exe, hv5plot.exe on Xvfb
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
    network_tests
    hv5_stop_sim
}

# A TCP port of 127.0.0.1 that nothing listens on now.
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# hv5ctl.exe over Winsock: tcp:// through ser2net (raw) in front of hv5sim,
# and a port where nothing listens.
network_tests() {
    echo "--- hv5ctl.exe over tcp:// (ser2net)"
    start_sim --temp 23.5
    local port refused s2n_pid
    port=$(free_port)
    cat >"$work/ser2net.yaml" <<EOT
connection: &raw
  accepter: tcp,127.0.0.1,$port
  connector: serialdev,$hv5_sim_pty,1200e81,local
EOT
    /usr/sbin/ser2net -n -u -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
    s2n_pid=$!
    for _ in $(seq 100); do
        grep -qi "$(printf ':%04X 00000000:0000 0A' "$port")" /proc/net/tcp && break
        sleep 0.1
    done
    ctl -p "tcp://127.0.0.1:$port" --json status
    expect_status "hv5ctl -p tcp:// --json status" 0
    expect_eq "status over tcp://" "$out" \
        '{"address":2,"display":true,"heating":false,"setpoint_c":40.0,"temperature_c":23.5}'
    kill "$s2n_pid"
    wait "$s2n_pid" 2>/dev/null || true
    refused=$(free_port)
    ctl -p "tcp://127.0.0.1:$refused" status
    expect_status "hv5ctl -p tcp:// status (nothing listens)" 3
    grep -q "tcp://127.0.0.1:$refused" "$work/ctl.err" ||
        fail "the connection error names no host: $(cat "$work/ctl.err")"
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
