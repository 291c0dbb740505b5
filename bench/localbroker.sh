# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the publishing benchmarks: a scratch folder, the processes to
# end on exit, and Debian's mosquitto on a random loopback port ($port),
# started and given half a second. Needs $scratch_name.
scratch=$(mktemp -d "/tmp/${scratch_name:?}.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
port=$((20000 + RANDOM % 20000))
printf 'listener %d 127.0.0.1\nallow_anonymous true\nuser root\n' "$port" >"$scratch/m.conf"
/usr/sbin/mosquitto -c "$scratch/m.conf" >"$scratch/broker.log" 2>&1 &
pids+=($!)
sleep 0.5
