#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One hv5ctl program run of N controllers on one hv5sim line at 1200 baud
# (paced), each controller in a ramp of 60 C an hour (a set temperature
# every 6 s each), readings every 10 s, for S seconds, then SIGTERM. Prints
# the latest set-temperature write after its due time, as the run counts it
# (from the due time to the controller's reply), and the run's CPU share of
# one core; fails when a write came 1 s or more late or the CPU share is
# 0.5 % or more. Run by hand from the source root:
#   bench/program_bus_usage.sh [N=10] [S=300] [BUILD=build/default]
set -euo pipefail
n=${1:-10} seconds=${2:-300} build=${3:-build/default}
scratch_name=hv5benchprogram
# shellcheck source=bench/scratch.sh
source "$(dirname "$0")/scratch.sh"
cat >"$scratch/ramp.toml" <<'TOML'
name = "bench"
start = 20
[[segment]]
ramp = 120
rate = 60
[[segment]]
end = "heating off"
TOML
"$build/sim/hv5sim" --link "$scratch/COM1" --address "1-$n" >/dev/null 2>"$scratch/sim.err" &
pids+=($!)
sleep 1
[ -L "$scratch/COM1" ] && [[ $(readlink "$scratch/COM1") == /dev/pts/* ]] ||
    { echo "hv5sim did not make its pseudo-terminal" >&2; exit 1; }
HV5_COM1="$scratch/COM1" "$build/ctl/hv5ctl" -a "1-$n" program run "$scratch/ramp.toml" \
    --interval 10 --log "$scratch/temp{address}.log" --csv "$scratch/run.csv" \
    --state "$scratch/{address}.state" >/dev/null 2>"$scratch/run.err" &
run=$!
pids+=("$run")
ticks=$(getconf CLK_TCK)
sleep 2
cpu() { awk '{print $14 + $15}' "/proc/$run/stat"; }
cpu0=$(cpu)
sleep "$seconds"
used=$(( $(cpu) - cpu0 ))
kill -TERM "$run"
wait "$run" || true
latest=$(sed -n 's/.* written on the clock, the latest \([0-9]*\) ms after.*/\1/p' "$scratch/run.err")
writes=$(sed -n 's/^hv5ctl: \([0-9]*\) set temperatures written on the clock.*/\1/p' "$scratch/run.err")
[ -n "$latest" ] || { cat "$scratch/run.err" >&2; exit 1; }
awk -v n="$n" -v u="$used" -v t="$ticks" -v s="$seconds" -v l="$latest" -v w="$writes" '
BEGIN {
    share = 100 * u / t / s
    printf "program run of %d controllers: %d set temperatures written on the clock, the latest %d ms after its due time; CPU %.3f %% of one core\n", n, w, l, share
    ok = l < 1000 && share < 0.5
    print ok ? "within 1 s of due and 0.5 % of a core" : "OVER: a write 1 s late or CPU >= 0.5 %"
    exit ok ? 0 : 1
}'
