#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One hv5ctl watch of N controllers on one hv5sim line (without pacing),
# --fast --interval 1, publishing to Debian's mosquitto on a loopback port
# and serving Prometheus metrics, for S seconds. Prints the watch's CPU share
# of one core, its RSS every minute, and the temperatures the broker passed
# on; fails when the CPU share is 1 % or more or the RSS grows by more than
# 1024 kB after the first minute. Run by hand from the source root:
#   bench/watch_bus_usage.sh [N=10] [S=600] [BUILD=build/default]
set -euo pipefail
n=${1:-10} seconds=${2:-600} build=${3:-build/default}
scratch_name=hv5benchbus
# shellcheck source=bench/localbroker.sh
source "$(dirname "$0")/localbroker.sh"
/usr/bin/mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -t 'hv5/bus/+/temperature' \
    >"$scratch/temperatures" 2>/dev/null &
pids+=($!)
"$build/sim/hv5sim" --link "$scratch/COM1" --address "1-$n" --temp 25 --no-pacing \
    >/dev/null 2>"$scratch/sim.err" &
pids+=($!)
sleep 1
HV5_COM1="$scratch/COM1" "$build/ctl/hv5ctl" --fast -a "1-$n" watch --interval 1 \
    --mqtt "mqtt://127.0.0.1:$port" --mqtt-prefix hv5/bus \
    --metrics "127.0.0.1:$(( port + 1 ))" >/dev/null 2>"$scratch/watch.err" &
watch=$!
pids+=("$watch")
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$watch/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$watch/status"; }
sleep 5
cpu0=$(cpu)
rss0=$(rss)
rssWarm=$rss0
echo "watch of $n controllers: RSS $rss0 kB at the start"
for (( left = seconds, minute = 1; left > 0; minute++ )); do
    step=$(( left < 60 ? left : 60 ))
    sleep "$step"
    left=$(( left - step ))
    now=$(rss)
    [ "$minute" -eq 1 ] && rssWarm=$now
    echo "after $(( seconds - left )) s: RSS $now kB, $(wc -l <"$scratch/temperatures") temperatures at the broker"
done
used=$(( $(cpu) - cpu0 ))
rss1=$(rss)
awk -v n="$n" -v u="$used" -v t="$ticks" -v s="$seconds" -v r0="$rss0" -v rw="$rssWarm" -v r1="$rss1" '
BEGIN {
    share = 100 * u / t / s
    printf "watch of %d controllers: CPU %.3f %% of one core, RSS %d kB -> %d kB (%d kB after the first minute)\n", n, share, r0, r1, rw
    ok = share < 1 && r1 - rw <= 1024
    print ok ? "within CPU < 1 % and RSS flat" : "OVER: CPU >= 1 % or RSS grew"
    exit ok ? 0 : 1
}'
