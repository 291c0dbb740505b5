# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts: a scratch folder ($scratch) and the
# processes to end on exit ($pids: add each one started in the background);
# on exit they are ended and waited for, and the folder removed. Needs
# $scratch_name.
scratch=$(mktemp -d "/tmp/${scratch_name:?}.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
