#!/usr/bin/env bash
# The Windows programs under Wine against hv5sim on a pseudo-terminal, mapped
# to Wine's COM1 through the registry (scripts/wine.sh --map-com1 checks the
# mapping and stops before any frame when it is wrong).
#
#   scripts/wine-tests.sh link    (b) the MinGW-built link end to end
#                                 (build/mingw/tests/win32_wine_link.exe)
#   scripts/wine-tests.sh smoke   (c) hv5tool.exe and hv5panel.exe on Xvfb
#                                 (build/windows, scripts/windows.sh programs)
#
# HV5_SIM    the simulator (default build/default/sim/hv5sim)
# HV5_SHOTS  a folder for the smoke test's screenshots (default: none kept)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sim=${HV5_SIM:-$root/build/default/sim/hv5sim}
wine=(bash "$root/scripts/wine.sh")
work=$(mktemp -d)
sim_pid=""
xvfb_pid=""
program_pid=""
mapped=""

cleanup() {
    [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    # No mapping to a pseudo-terminal that is gone stays behind.
    if [ -n "$mapped" ]; then
        local name
        for name in COM1 COM12; do
            "${wine[@]}" reg delete 'HKLM\Software\Wine\Ports' /v "$name" /f >/dev/null 2>&1 || true
        done
    fi
    "${wine[@]}" --prefix >/dev/null && WINEPREFIX=$("${wine[@]}" --prefix) \
        "${HV5_WINESERVER:-/usr/lib/wine/wineserver}" -k 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Starts hv5sim with the arguments and maps COM1 (and COM12, for the device
# namespace) to its pseudo-terminal.
start_sim() {
    stop_sim
    [ -x "$sim" ] || fail "no simulator $sim (bash scripts/test.sh builds it)"
    "$sim" "$@" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    local pty=""
    for _ in $(seq 1 50); do
        pty=$(head -1 "$work/sim.out" 2>/dev/null || true)
        [ -n "$pty" ] && break
        sleep 0.1
    done
    [ -c "$pty" ] || fail "hv5sim gave no pseudo-terminal: $(cat "$work/sim.out")"
    mapped=yes
    "${wine[@]}" --map-com1 "$pty" COM12
}

stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
    fi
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
    stop_sim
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

# Waits for a window whose name matches the pattern; prints its id. xdotool
# matches in the C locale, so a pattern stands ".*" for each Polish letter.
wait_window() {
    local pattern=$1 seconds=${2:-30} id=""
    for _ in $(seq 1 $((seconds * 10))); do
        id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && {
            echo "$id"
            return 0
        }
        sleep 0.1
    done
    return 1
}

click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# Presses a message box's button, counted from the right (1: OK, or No of
# Yes/No; 2: Yes). Under Wine without a window manager a box takes no keys,
# but clicks: its buttons sit 69 pixels down, 81 apart, the last 49 from
# the right edge.
press() {
    local box=$1 n=${2:-1} width
    width=$(xwininfo -id "$box" | awk '/Width:/ { print $2 }')
    click "$box" $((width - 49 - 81 * (n - 1))) 69
    sleep 1
}

# The text of an edit: click into it, select all, copy, read the clipboard.
# The first copy after a box has closed may not reach the clipboard: up to
# three tries.
field_text() {
    local window=$1 x=$2 y=$3 text="" try
    for try in 1 2 3; do
        printf '' | xclip -selection clipboard >/dev/null 2>&1
        click "$window" "$x" "$y"
        sleep 0.3
        xdotool key ctrl+a 2>/dev/null
        sleep 0.2
        xdotool key ctrl+c 2>/dev/null
        sleep 0.8
        text=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
        [ -n "$text" ] && break
    done
    echo "$text"
}

expect_eq() {
    [ "$2" = "$3" ] || fail "$1: '$2', expected '$3'"
    echo "ok: $1 = '$2'"
}

shot() {
    [ -z "${HV5_SHOTS:-}" ] && return
    mkdir -p "$HV5_SHOTS"
    import -window root "$HV5_SHOTS/$1.png"
}

# Starts a program in the work folder and waits for its window with the
# pattern's name: sets id and seconds (the start-up time).
start_program() {
    local exe=$1 pattern=$2 start
    shift 2
    start=$(date +%s.%N)
    (cd "$work" && exec "${wine[@]}" "$exe" "$@") </dev/null >"$work/program.out" 2>&1 &
    program_pid=$!
    id=$(wait_window "$pattern" 60) || fail "no window '$pattern' from $(basename "$exe")"
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
}

wait_exit() {
    local what=$1
    [ -n "$program_pid" ] || fail "no program to wait for"
    for _ in $(seq 1 150); do
        kill -0 "$program_pid" 2>/dev/null || {
            wait "$program_pid" 2>/dev/null || true
            program_pid=""
            echo "ok: $what closed"
            return 0
        }
        sleep 0.1
    done
    fail "$what did not end after closing"
}

expect_size() {
    local id=$1 width=$2 height=$3 geometry
    geometry=$(xwininfo -id "$id" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    expect_eq "client area" "$geometry" "${width}x${height}"
}

smoke_tests() {
    local tool=$root/build/windows/tool/hv5tool.exe panel=$root/build/windows/panel/hv5panel.exe
    [ -f "$tool" ] && [ -f "$panel" ] || fail "no programs in build/windows (bash scripts/windows.sh)"
    local display
    for display in $(seq 90 120); do
        [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
    done
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$display"
    for _ in $(seq 1 50); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    cp "$tool" "$panel" "$work/"

    echo "--- hv5tool.exe"
    start_sim --temp 23.5
    local id seconds box
    start_program hv5tool.exe 'Program serwisowy dla regulatora temperatury HV5 v1.0'
    echo "start-up: window after $seconds s"
    expect_size "$id" 544 343
    click "$id" 165 204 # Odczyt: 34 transactions
    box=$(wait_window '^OK$' 40) || fail "no box after Odczyt"
    shot hv5tool-odczyt
    press "$box"
    expect_eq Kp "$(field_text "$id" 396 66)" "2,5"
    expect_eq Ti "$(field_text "$id" 396 114)" "120"
    expect_eq Td "$(field_text "$id" 396 162)" "30"
    expect_eq Tp "$(field_text "$id" 396 210)" "1"
    click "$id" 117 252 # Wyjście
    box=$(wait_window '^Pytanie$' 10) || fail "no closing question"
    press "$box" 2 # Tak
    wait_exit hv5tool

    echo "--- hv5tool.exe --port COM77: the error box's caption"
    # A COM name that leads to no device, checked first.
    [ ! -e "$("${wine[@]}" --prefix)/dosdevices/com77" ] || fail "COM77 leads to a device"
    start_program hv5tool.exe '^hv5tool$' --port COM77
    echo "ok: error box captioned 'hv5tool'"
    shot hv5tool-error
    press "$id"
    wait_exit "hv5tool after its error box"

    echo "--- hv5panel.exe"
    rm -f "$work/temp.log"
    start_sim --temp 23.5
    start_program hv5panel.exe 'Program steruj.*cy regulatora Temperatury HV5'
    echo "start-up: window after $seconds s"
    expect_size "$id" 429 305
    click "$id" 61 228 # Odczytaj
    box=$(wait_window '^OK$' 20) || fail "no box after Odczytaj"
    press "$box"
    expect_eq "set temperature" "$(field_text "$id" 104 122)" "40"
    click "$id" 277 220 # Start, every 10 s
    sleep 12.5
    shot hv5panel-logging
    click "$id" 365 220 # Stop
    sleep 1
    xdotool key alt+F4 2>/dev/null # the title bar's close button
    box=$(wait_window '^Pytanie$' 10) || fail "no closing question"
    press "$box" 2 # Tak
    wait_exit hv5panel
    stop_sim
    check_log "$work/temp.log"
}

# Ends the program under test and Wine's server with it.
end_program() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    WINEPREFIX=$("${wine[@]}" --prefix) "${HV5_WINESERVER:-/usr/lib/wine/wineserver}" -k 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
}

# temp.log: Windows-1250 bytes and CR LF line ends.
check_log() {
    local log=$1
    [ -f "$log" ] || fail "no temp.log"
    od -c "$log" | head -20
    local expected
    expected=$(printf -- '-%.0s' $(seq 1 57))
    expect_eq "separator" "$(sed -n 1p "$log")" "$expected"$'\r'
    sed -n 2p "$log" | LC_ALL=C grep -qaP '^Rozpocz\xEAto log o godzinie: \d\d:\d\d:\d\d\. W dniu: \d{1,2}\.\d\d\.\d{4}\r$' ||
        fail "start line is not Windows-1250 with CR LF: $(sed -n 2p "$log" | od -c | head -3)"
    echo "ok: start line in Windows-1250 (0xEA), CR LF"
    expect_eq "column header" "$(sed -n 3p "$log")" $'Temp [st C]\tCzas [s]\r'
    local records
    records=$(sed -n '4,$p' "$log")
    [ -n "$records" ] || fail "no record in temp.log"
    LC_ALL=C grep -qavP '^23\.5\t\t\d+\r$' <<<"$records" && fail "record: $(od -c <<<"$records" | head -4)"
    echo "ok: $(wc -l <<<"$records") record(s) '23.5<TAB><TAB>seconds' with CR LF"
}

case "${1:-}" in
link) link_tests ;;
smoke) smoke_tests ;;
*)
    echo "usage: $0 link|smoke" >&2
    exit 2
    ;;
esac
