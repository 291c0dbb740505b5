#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows installer under wine64, in a Wine prefix of its own (made here,
# removed at the end): a silent install into a scratch folder puts the files,
# the Start-menu shortcuts, the folder hv5panel starts in, hv5plot's "Open
# with" entry for .log files (never their default program) and the uninstall
# key in place, the installed hv5tool.exe runs, and the silent uninstall
# takes all of it away again. The service component is off by default; a
# second install with /SERVICE puts its example config in ProgramData\HV5,
# a service installed from it by the installed hv5ctl.exe is stopped and
# removed by the uninstall, and its folder and files stay.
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
# Any key, and the text of one of its values (/ve: the default value).
reg_has_key() { "${wine[@]}" reg query "$1" >/dev/null 2>&1; }
# reg prints in the Windows code page: grep -a, lest it take that for binary.
reg_value() { "${wine[@]}" reg query "$1" "${@:2}" 2>/dev/null | tr -d '\r' | grep -av '^HKEY' | sed '/^$/d' || true; }
reg_absent() { ! reg_has_key "$1"; }
# A key's default value as reg export writes it (@="..."), nothing when the
# key or the value is not there; the export's words are not localised, as
# reg query's are.
default_of() {
    local file=$work/default.reg
    rm -f "$file"
    "${wine[@]}" reg export "$1" "Z:${file//\//\\}" /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | awk '/^\[/ { n++ } n == 1 && /^@=/'
}
value_of() { "${wine[@]}" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

"${wine[@]}" --prefix >/dev/null
target='C:\hv5-installed'
dir=$WINEPREFIX/drive_c/hv5-installed
user=$(id -un)
menu="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/HV5"
logdir=$WINEPREFIX/drive_c/users/$user/Documents/HV5

plot_app='HKLM\Software\Classes\Applications\hv5plot.exe'
log_type='HKLM\Software\Classes\.log'
plot_keys=("$plot_app" "$plot_app\SupportedTypes" "$plot_app\shell\open\command"
    "$plot_app\DefaultIcon" "$log_type\OpenWithList\hv5plot.exe")
# What opens a .log before hv5 is there (the system's choice, if any) opens it after.
log_default=$(default_of "$log_type")
echo "(.log's default value before the install: ${log_default:-none})"

echo "--- silent install into $target"
start=$SECONDS
"${wine[@]}" "$root/$installer" /S "/D=$target"
"$wineserver" -w
echo "(install took $((SECONDS - start)) s)"
for f in hv5panel.exe hv5tool.exe hv5ctl.exe hv5plot.exe translations/qtbase_pl.qm podrecznik/PODRECZNIK.md \
    CZYTAJ-README.txt example.conf hv5panel.ico hv5tool.ico hv5plot.ico Uninstall.exe; do
    check "installed $f" test -f "$dir/$f"
done
plot_link="Wykres temperatury HV5.lnk"
for f in hv5panel.lnk hv5tool.lnk "$plot_link"; do
    check "Start-menu shortcut $f" test -f "$menu/$f"
done
# A shortcut's paths are UTF-16 or 8-bit, as the shell chose.
link_text() { strings -el "$menu/$1"; strings "$menu/$1"; }
for text in 'Documents\HV5' "$target\hv5plot.exe" "$target\hv5plot.ico"; do
    check "the shortcut \"${plot_link%.lnk}\" names $text" grep -qF "$text" <(link_text "$plot_link")
done
check "hv5panel's shortcut starts it in Documents\\HV5" grep -qF 'Documents\HV5' <(link_text hv5panel.lnk)
for k in "${plot_keys[@]}"; do
    check "key $k" reg_has_key "$k"
done
check "hv5plot offers itself for .log" grep -aq '^ *\.log ' <(reg_value "$plot_app\SupportedTypes" /v .log)
check "Open with runs the installed hv5plot.exe on the file" \
    grep -aqF "\"$target\\hv5plot.exe\" \"%1\"" <(reg_value "$plot_app\shell\open\command" /ve)
check "what opens a .log is left as it was" test "$(default_of "$log_type")" = "$log_default"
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

programdata=$WINEPREFIX/drive_c/ProgramData/HV5
check "no service example without /SERVICE" absent "$programdata/example.conf"
echo "--- silent install with the service component (/SERVICE)"
"${wine[@]}" "$root/$installer" /S /SERVICE "/D=$target"
"$wineserver" -w
check "the service's example is ProgramData\\HV5\\example.conf" \
    grep -q '^port = "COM' "$programdata/example.conf"
check "the example has CR LF" grep -q $'\r$' "$programdata/example.conf"
# The example's port, made one that no serial line is behind: a service
# starts with the system, and this one must never reach a COM port.
sed 's|^port = .*|port = "tcp://127.0.0.1:9"|' "$programdata/example.conf" >"$programdata/bench.conf"
check "the installed hv5ctl.exe installs a service from it" \
    "${wine[@]}" "$target\\hv5ctl.exe" service install bench --config 'C:\ProgramData\HV5\bench.conf' --manual
service_there() { "${wine[@]}" sc query hv5-watch-bench >/dev/null 2>&1; }
check "the service hv5-watch-bench is there" service_there
echo "record" >"$programdata/bench/temp.log"
"$wineserver" -w

echo "--- silent uninstall"
"${wine[@]}" "$target\\Uninstall.exe" /S
# The uninstaller copies itself to a temporary folder and returns at once.
"$wineserver" -w
check "the install folder is gone" absent "$dir"
check "the Start-menu folder is gone" absent "$menu"
check "the empty Documents\\HV5 is gone" absent "$logdir"
service_absent() { ! "${wine[@]}" sc query hv5-watch-bench >/dev/null 2>&1; }
check "the service hv5-watch-bench is gone" service_absent
check "the service's temp.log stays" test -f "$programdata/bench/temp.log"
check "the example config stays" test -f "$programdata/example.conf"
for k in "${plot_keys[@]}"; do
    check "key $k is gone" reg_absent "$k"
done
check "what opens a .log is still as it was" test "$(default_of "$log_type")" = "$log_default"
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
