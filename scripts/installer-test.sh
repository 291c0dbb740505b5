#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows installer under wine64, in a Wine prefix of its own (made here,
# removed at the end): a silent install into a scratch folder puts the files,
# the Start-menu shortcuts, the folder hv5panel starts in and the uninstall
# key in place, the installed hv5tool.exe runs, and the silent uninstall
# takes all of it away again.
#
#   scripts/installer-test.sh [INSTALLER]   (default dist/hv5-setup-x64.exe,
#                                            made by scripts/windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

installer=${1:-dist/hv5-setup-x64.exe}
if [ ! -f "$installer" ]; then
    echo "installer-test.sh: no $installer (bash scripts/windows.sh makes it)" >&2
    exit 1
fi
work=$(mktemp -d)
export WINEPREFIX=$work/prefix
# Wine links a new prefix's Documents to the Unix home's: a scratch home keeps
# the test out of the real one.
export HOME=$work/home
mkdir -p "$HOME"
wineserver=${HV5_WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}
wine=(bash "$root/scripts/wine.sh")
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok    $what"
    else
        echo "FAIL  $what"
        failures=$((failures + 1))
    fi
}
absent() { [ ! -e "$1" ]; }

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\hv5'
values=(DisplayName DisplayVersion Publisher UninstallString QuietUninstallString
    InstallLocation DisplayIcon NoModify NoRepair EstimatedSize)
has_value() { "${wine[@]}" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | grep -q "$1"; }
has_key() { "${wine[@]}" reg query "$key" >/dev/null 2>&1; }
value_of() { "${wine[@]}" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

"${wine[@]}" --prefix >/dev/null
target='C:\hv5-installed'
dir=$WINEPREFIX/drive_c/hv5-installed
user=$(id -un)
menu="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/HV5"
logdir=$WINEPREFIX/drive_c/users/$user/Documents/HV5

echo "--- silent install into $target"
start=$SECONDS
"${wine[@]}" "$root/$installer" /S "/D=$target"
"$wineserver" -w
echo "(install took $((SECONDS - start)) s)"
for f in hv5panel.exe hv5tool.exe hv5ctl.exe translations/qtbase_pl.qm CZYTAJ-README.txt podrecznik/PODRECZNIK.md \
    hv5panel.ico hv5tool.ico Uninstall.exe; do
    check "installed $f" test -f "$dir/$f"
done
for f in hv5panel.lnk hv5tool.lnk; do
    check "Start-menu shortcut $f" test -f "$menu/$f"
done
check "hv5panel's shortcut starts it in Documents\\HV5" \
    grep -q 'Documents\\HV5' <(strings -el "$menu/hv5panel.lnk"; strings "$menu/hv5panel.lnk")
check "the folder Documents\\HV5 is there" test -d "$logdir"
for v in "${values[@]}"; do
    check "uninstall key has $v" has_value "$v"
done
check "InstallLocation is $target" test "$(value_of InstallLocation)" = "$target"
check "the uninstaller is registered" \
    test "$(value_of UninstallString)" = "\"$target\\Uninstall.exe\""
version=$(sed -n 's/^project(hv5 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tool_version=$("${wine[@]}" "$target\\hv5tool.exe" --version 2>/dev/null | tr -d '\r')
check "the installed hv5tool.exe --version says $version ($tool_version)" \
    test "$tool_version" = "hv5tool $version"

echo "--- silent uninstall"
"${wine[@]}" "$target\\Uninstall.exe" /S
# The uninstaller copies itself to a temporary folder and returns at once.
"$wineserver" -w
check "the install folder is gone" absent "$dir"
check "the Start-menu folder is gone" absent "$menu"
check "the empty Documents\\HV5 is gone" absent "$logdir"
if has_key; then
    echo "FAIL  the uninstall key is gone"
    failures=$((failures + 1))
else
    echo "ok    the uninstall key is gone"
fi

if ((failures)); then
    echo "installer-test.sh: $failures check(s) FAILED"
    exit 1
fi
echo "installer-test.sh: all checks passed"
