#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The command lines of the programs: --help and --version print and end with
# 0; a bad command line says why on stderr and ends with 2. None of these
# opens a window: the window programs run with a display that does not
# exist, where creating their application would abort instead.
#   commandline.sh VERSION HV5PANEL HV5TOOL HV5SIM
set -uo pipefail
version=$1
shift
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

run() { # program args... -> $out $err $rc
    local errfile
    errfile=$(mktemp)
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$@" 2>"$errfile")
    rc=$?
    err=$(cat "$errfile")
    rm -f "$errfile"
}

for program in "$@"; do
    name=$(basename "$program")
    run "$program" --version
    [ "$rc" -eq 0 ] || fail "$name --version: exit $rc"
    [ "$out" = "$name $version" ] || fail "$name --version printed '$out'"

    run "$program" --help
    [ "$rc" -eq 0 ] || fail "$name --help: exit $rc"
    for option in --help --version; do
        grep -q -- "$option" <<<"$out" || fail "$name --help does not mention $option"
    done
    [ "$name" = hv5sim ] || grep -q -- "--port NAME" <<<"$out" || fail "$name --help lacks --port"

    for bad in "--bogus" "stray" "--port" "--version=x"; do
        [ "$name" = hv5sim ] && [ "$bad" = "--port" ] && continue
        run "$program" $bad
        [ "$rc" -eq 2 ] || fail "$name $bad: exit $rc, not 2 (stderr: $err)"
        [ -z "$out" ] || fail "$name $bad printed on stdout: $out"
        grep -q "^$name: " <<<"$err" || fail "$name $bad: no message of its own on stderr: $err"
    done
done

[ "$failures" -eq 0 ] && echo "all command lines as expected"
exit $((failures > 0))
