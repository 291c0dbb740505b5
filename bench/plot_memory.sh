#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# hv5plot's peak memory (/usr/bin/time -f %M, in KiB) on a year at 5 s:
# temp.log in one run (6.3 M readings), 365 daily runs (one reading in a
# thousand failed), and hv5ctl's CSV of the year with a set temperature
# changed every hour and a segment every six; each exported as PNG, SVG, PDF,
# CSV and XLSX, its figures (--stats), and its window opened and painted
# (hv5bench_plot --open, offscreen).
#
#   bench/plot_memory.sh [BUILD_DIR]     (default build/default)
#
# Exits 1 when a chart (an export of a picture or the window) of temp.log
# or of the CSV reaches 80 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(cd "${1:-build/default}" && pwd)
cmake --build "$build" --target hv5plot hv5bench_plot >/dev/null

. scripts/lib.sh
hv5_make_work
work=$hv5_work

"$build/bench/hv5bench_plot" --write-logs "$work" >/dev/null 2>&1
bound=$((80 * 1024))
status=0
printf '%-10s %9s %9s %9s %9s %9s %9s %9s\n' log png svg pdf csv xlsx stats window
for log in year.log daily.log year.csv; do
    line=$(printf '%-10s' "$log")
    for what in png svg pdf csv xlsx stats window; do
        case $what in
        stats) command=("$build/plot/hv5plot" --stats "$work/$log") ;;
        window) command=("$build/bench/hv5bench_plot" --open "$work/$log") ;;
        *) command=("$build/plot/hv5plot" --export "$work/out.$what" "$work/$log") ;;
        esac
        /usr/bin/time -f %M -o "$work/peak" "${command[@]}" >/dev/null 2>&1
        kb=$(tail -n 1 "$work/peak")
        line+=$(printf ' %9s' "$kb")
        case $what in
        png | svg | pdf | window) [ "$kb" -lt "$bound" ] || status=1 ;;
        esac
        rm -f "$work/out.$what"
    done
    echo "$line"
done
[ "$status" -eq 0 ] && echo "charts within bounds (under 80 MiB)" || echo "a chart is OUT OF BOUNDS (80 MiB)"
exit "$status"
