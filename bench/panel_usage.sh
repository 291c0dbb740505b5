#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# hv5panel's cost while it logs every 5 s against hv5sim: its share of one
# core over the run, and its resident memory after the first minute and at
# the end (30 minutes), both read from /proc. The program runs unchanged on
# a virtual X display; "Start" is pressed through the XTest extension.
#
#   bench/panel_usage.sh [--short] [BUILD_DIR]     (default build/default)
#
# --short measures at 10 s and 70 s instead, for CI. Exits 1 when the share
# reaches 1 % or the memory grows by more than 1 MiB. Needs Xvfb and libXtst
# (Debian xvfb, libxtst6).
set -euo pipefail
cd "$(dirname "$0")/.."

first=60
total=1800
build=build/default
for arg in "$@"; do
    case "$arg" in
    --short) first=10 total=70 ;;
    -*) echo "usage: $0 [--short] [BUILD_DIR]" >&2; exit 2 ;;
    *) build=$arg ;;
    esac
done
build=$(cd "$build" && pwd)
cmake --build "$build" --target hv5panel hv5sim >/dev/null

. scripts/lib.sh
hv5_make_work
work=$hv5_work
hv5_start_sim "$build/sim/hv5sim" --link "$work/COM1" --temp 21.5 || exit 1
hv5_start_xvfb 1024x768x24 || exit 1
display=$hv5_display

(cd "$work" && DISPLAY="$display" HV5_COM1="$work/COM1" QT_QPA_PLATFORM=xcb \
    exec "$build/panel/hv5panel") >"$work/panel.out" 2>&1 &
panel=$!
hv5_at_exit "kill $panel 2>/dev/null; wait $panel 2>/dev/null"
sleep 3

# Without a window manager the window's client area lies where the program
# put it, (323, 231). The interval list is at (296, 152) in it, 73 x 21,
# "Start" at (240, 208), 75 x 25. A click opens the list, Escape closes it
# with the focus left on it, Up chooses "5"; then Start.
DISPLAY="$display" /usr/bin/python3 - <<'EOF'
import ctypes, ctypes.util, sys, time
x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
if not display:
    sys.exit("cannot open the X display")

def click(x, y):
    xtst.XTestFakeMotionEvent(display, -1, 323 + x, 231 + y, 0)
    xtst.XTestFakeButtonEvent(display, 1, True, 0)
    xtst.XTestFakeButtonEvent(display, 1, False, 0)
    x11.XFlush(display)
    time.sleep(0.5)

def key(keysym):
    code = x11.XKeysymToKeycode(display, keysym)
    xtst.XTestFakeKeyEvent(display, code, True, 0)
    xtst.XTestFakeKeyEvent(display, code, False, 0)
    x11.XFlush(display)
    time.sleep(0.3)

click(296 + 36, 152 + 10)
key(0xFF1B)  # Escape
key(0xFF52)  # Up
click(240 + 37, 208 + 12)
x11.XCloseDisplay(display)
EOF

for _ in $(seq 50); do
    grep -q $'\t\t' "$work/temp.log" 2>/dev/null && break
    sleep 0.1
done
if ! grep -q $'\t\t' "$work/temp.log" 2>/dev/null; then
    echo "hv5panel did not start logging" >&2
    cat "$work/panel.out" >&2
    exit 1
fi

alive() {
    kill -0 "$panel" 2>/dev/null && return
    echo "hv5panel ended early; its output:" >&2
    cat "$work/panel.out" >&2
    exit 1
}
ticks() { alive; awk '{ print $14 + $15 }' "/proc/$panel/stat"; }
rss() { alive; awk '/^VmRSS:/ { print $2 }' "/proc/$panel/status"; }
hz=$(getconf CLK_TCK)

start=$(date +%s.%N)
ticks0=$(ticks)
sleep "$first"
rss1=$(rss)
sleep $((total - first))
ticks1=$(ticks)
rss2=$(rss)
end=$(date +%s.%N)
records=$(grep -c $'\t\t' "$work/temp.log")
# Seconds between readings, from the log's own elapsed column.
spacing=$(awk -F'\t\t' 'NF == 2 { s = $2 + 0; if (n++ == 0) f = s; l = s }
    END { print (n > 1 ? (l - f) / (n - 1) : 0) }' "$work/temp.log")

awk -v t0="$ticks0" -v t1="$ticks1" -v hz="$hz" -v s="$start" -v e="$end" \
    -v r1="$rss1" -v r2="$rss2" -v first="$first" -v total="$total" -v n="$records" \
    -v spacing="$spacing" '
BEGIN {
    share = (t1 - t0) / hz / (e - s) * 100
    growth = r2 - r1
    printf "hv5panel logging every 5 s against hv5sim for %d s: %d records, %.2f s apart\n", e - s, n, spacing
    printf "  CPU: %.2f %% of one core (%.2f s over %.0f s)\n", share, (t1 - t0) / hz, e - s
    printf "  resident memory: %d KiB after %d s, %d KiB after %d s (%+d KiB)\n", r1, first, r2, total, growth
    ok = share < 1 && growth <= 1024 && spacing >= 5 && spacing < 6
    print ok ? "  within bounds (under 1 % of a core, growth at most 1 MiB)" : "  OUT OF BOUNDS"
    exit ok ? 0 : 1
}'
