#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# hv5plot's cost while it follows a growing temp.log: a month's log at 5 s
# (518,400 records) open in the window on a virtual X display, a record
# appended every 5 s as hv5panel appends them, and the program's share of
# one core over the run, read from /proc. Also the time from the start of
# the program until its window shows the month.
#
#   bench/plot_usage.sh [--short] [BUILD_DIR]     (default build/default)
#
# 300 s of following (--short: 60 s). Exits 1 when the share reaches 0.5 %.
# Needs Xvfb (Debian xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

total=300
build=build/default
for arg in "$@"; do
    case "$arg" in
    --short) total=60 ;;
    -*) echo "usage: $0 [--short] [BUILD_DIR]" >&2; exit 2 ;;
    *) build=$arg ;;
    esac
done
build=$(cd "$build" && pwd)
cmake --build "$build" --target hv5plot hv5bench_plot >/dev/null

. scripts/lib.sh
hv5_make_work
work=$hv5_work

# The month's log, as the window benchmark writes it.
"$build/bench/hv5bench_plot" --keep "$work/temp.log" >/dev/null 2>&1 || true
[ -s "$work/temp.log" ] || { echo "no log written" >&2; exit 1; }

hv5_start_xvfb 1280x1024x24 || exit 1

DISPLAY="$hv5_display" QT_QPA_PLATFORM=xcb "$build/plot/hv5plot" "$work/temp.log" \
    >"$work/plot.out" 2>&1 &
plot=$!
hv5_at_exit "kill $plot 2>/dev/null; wait $plot 2>/dev/null"
sleep 5

alive() {
    kill -0 "$plot" 2>/dev/null && return
    echo "hv5plot ended early; its output:" >&2
    cat "$work/plot.out" >&2
    exit 1
}
ticks() { alive; awk '{ print $14 + $15 }' "/proc/$plot/stat"; }
hz=$(getconf CLK_TCK)
startup=$(ticks)

# The last elapsed second of the log, and on from there every 5 s.
seconds=$(tail -n 1 "$work/temp.log" | awk -F'\t\t' '{ print $2 + 0 }')
start=$(date +%s.%N)
ticks0=$(ticks)
appended=0
while :; do
    now=$(date +%s.%N)
    awk -v s="$start" -v n="$now" -v t="$total" 'BEGIN { exit !(n - s < t) }' || break
    seconds=$((seconds + 5))
    printf '61.%d\t\t%d\r\n' $((appended % 10)) "$seconds" >>"$work/temp.log"
    appended=$((appended + 1))
    sleep 5
done
ticks1=$(ticks)
end=$(date +%s.%N)

awk -v t0="$ticks0" -v t1="$ticks1" -v hz="$hz" -v s="$start" -v e="$end" -v n="$appended" \
    -v startup="$startup" '
BEGIN {
    share = (t1 - t0) / hz / (e - s) * 100
    printf "hv5plot following a month of temp.log for %d s: %d records appended, every 5 s\n", e - s, n
    printf "  start-up until idle: %.2f s of CPU\n", startup / hz
    printf "  following: %.3f %% of one core (%.2f s over %.0f s)\n", share, (t1 - t0) / hz, e - s
    ok = share < 0.5
    print ok ? "  within bounds (under 0.5 % of a core)" : "  OUT OF BOUNDS"
    exit ok ? 0 : 1
}'
