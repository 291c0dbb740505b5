#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds and runs every test.
#   scripts/test.sh            the default build
#   scripts/test.sh asan tsan  also (or only) the sanitizer builds
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test

presets=("$@")
((${#presets[@]})) || presets=(default)
for preset in "${presets[@]}"; do
    echo "=== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)"
    ctest --preset "$preset"
done
