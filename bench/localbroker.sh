# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the publishing benchmarks: what bench/scratch.sh gives, and
# Debian's mosquitto on a random loopback port ($port), started and given
# half a second. Needs $scratch_name.
# shellcheck source=bench/scratch.sh
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
port=$((20000 + RANDOM % 20000))
printf 'listener %d 127.0.0.1\nallow_anonymous true\nuser root\n' "$port" >"$scratch/m.conf"
/usr/sbin/mosquitto -c "$scratch/m.conf" >"$scratch/broker.log" 2>&1 &
pids+=($!)
sleep 0.5
