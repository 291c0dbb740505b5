#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# hv5ctl watch publishing to MQTT and Prometheus: N benches (one hv5sim and
# one watch each, --interval 1 --fast) for S seconds against Debian's
# mosquitto on a loopback port; prints each watch's CPU share of one core and
# its RSS at the start and the end. Run by hand from the source root:
#   bench/watch_publish_usage.sh [N=10] [S=600] [BUILD=build/default]
set -euo pipefail
n=${1:-10} seconds=${2:-600} build=${3:-build/default}
scratch_name=hv5benchwatch
# shellcheck source=bench/localbroker.sh
source "$(dirname "$0")/localbroker.sh"
watches=()
for i in $(seq 1 "$n"); do
    "$build/sim/hv5sim" --link "$scratch/COM$i" --temp 25 >/dev/null 2>&1 &
    pids+=($!)
done
sleep 1
for i in $(seq 1 "$n"); do
    HV5_COM1="$scratch/COM$i" "$build/ctl/hv5ctl" --fast watch --interval 1 \
        --mqtt "mqtt://127.0.0.1:$port" --mqtt-prefix "hv5/bench$i" \
        --metrics "127.0.0.1:$(( port + i ))" >/dev/null 2>"$scratch/watch$i.err" &
    pids+=($!)
    watches+=($!)
done
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
sleep 5
declare -A cpu0 rss0
for pid in "${watches[@]}"; do cpu0[$pid]=$(cpu "$pid"); rss0[$pid]=$(rss "$pid"); done
sleep "$seconds"
for pid in "${watches[@]}"; do
    used=$(( $(cpu "$pid") - cpu0[$pid] ))
    awk -v u="$used" -v t="$ticks" -v s="$seconds" -v r0="${rss0[$pid]}" -v r1="$(rss "$pid")" \
        'BEGIN { printf "watch: CPU %.3f %% of one core, RSS %d kB -> %d kB\n", 100 * u / t / s, r0, r1 }'
done
