#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# systemd-analyze verify on a service template as an instance, with
# ExecStart pointed at the built hv5ctl (the installed one need not exist
# here). Usage: verify_unit.sh UNIT HV5CTL SCRATCH
set -euo pipefail
unit=$1 hv5ctl=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
# hv5-watch@.service as hv5-watch@example.service, and so on.
instance=$(basename "$unit" | sed 's|@\.service$|@example.service|')
sed "s|^ExecStart=/usr/bin/hv5ctl |ExecStart=$hv5ctl |" "$unit" >"$scratch/$instance"
grep -q "^ExecStart=$hv5ctl .*--config /etc/hv5/%i.conf$" "$scratch/$instance"
# verify prints its findings and fails on errors; warnings must not be there either.
# --man=no: the man page is installed by the package, not here.
out=$(systemd-analyze verify --man=no "$scratch/$instance" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
    echo "$out"
    exit 1
fi
