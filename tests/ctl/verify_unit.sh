#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# systemd-analyze verify on the service template as an instance, with
# ExecStart pointed at the built hv5ctl (the installed one need not exist
# here). Usage: verify_unit.sh UNIT HV5CTL SCRATCH
set -euo pipefail
unit=$1 hv5ctl=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
sed "s|^ExecStart=/usr/bin/hv5ctl |ExecStart=$hv5ctl |" "$unit" >"$scratch/hv5-watch@example.service"
grep -q "^ExecStart=$hv5ctl watch --config /etc/hv5/%i.conf$" "$scratch/hv5-watch@example.service"
# verify prints its findings and fails on errors; warnings must not be there either.
# --man=no: the man page is installed by the package, not here.
out=$(systemd-analyze verify --man=no "$scratch/hv5-watch@example.service" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
    echo "$out"
    exit 1
fi
