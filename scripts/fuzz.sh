#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets (preset fuzz: clang 14, libFuzzer, AddressSanitizer
# and UBSan) and runs each for SECONDS (default 60) from its seed corpus in
# fuzz/corpus/. New inputs go to build/fuzz/corpus/, never into the tree; an
# input that breaks a target is kept under build/fuzz/artifacts/ and the
# script fails.
#
#     bash scripts/fuzz.sh [SECONDS] [controller|master]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
targets=("${@:2}")
((${#targets[@]})) || targets=(controller master)

bash scripts/deps.sh test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

status=0
for target in "${targets[@]}"; do
    echo "=== fuzz $target, ${seconds} s"
    work="build/fuzz/corpus/$target"
    artifacts="build/fuzz/artifacts/$target"
    log="build/fuzz/$target.log"
    mkdir -p "$work" "$artifacts"
    if "build/fuzz/fuzz/hv5fuzz_$target" -max_total_time="$seconds" -max_len=512 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$target" \
        >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz $target: ${runs:-?} executions in ${seconds} s, nothing found (corpus $(ls "$work" | wc -l) inputs)"
    else
        status=1
        tail -n 40 "$log"
        echo "fuzz $target: FAILED, input kept in $artifacts/ (log $log)"
    fi
done
exit "$status"
