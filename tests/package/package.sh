#!/usr/bin/env bash
# Builds the Debian package from a configured, built tree, unpacks it into a
# scratch root (dpkg -x) and checks it as a user's machine would see it: its
# name, its dependencies, a man page for every program, the menu entries and
# icons of the windows, and every program's --version run from there.
#   package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

arch=$(dpkg --print-architecture)
(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
    cat "$scratch/cpack.log" >&2
    exit 1
}
deb="$scratch/out/hv5_${version}_${arch}.deb"
[ -f "$deb" ] || {
    ls "$scratch/out" >&2
    echo "FAIL: no $(basename "$deb")" >&2
    exit 1
}

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6core6 libc6 libstdc++6 qt6-translations-l10n; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = hv5 ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

root="$scratch/root"
dpkg -x "$deb" "$root"

programs=()
for program in "$root"/usr/bin/*; do
    programs+=("$(basename "$program")")
done
for wanted in hv5panel hv5tool hv5sim; do
    [ -x "$root/usr/bin/$wanted" ] || fail "no usr/bin/$wanted"
done
# Every program the tree installs, also those of later folders.
for program in "${programs[@]}"; do
    out=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --version 2>&1) ||
        fail "$program --version from the package: exit $?: $out"
    grep -q "$version" <<<"$out" || fail "$program --version printed '$out'"
    [ -f "$root/usr/share/man/man1/$program.1.gz" ] || [ -f "$root/usr/share/man/man1/$program.1" ] ||
        fail "no man page for $program"
done
echo "programs: ${programs[*]}"

for window in hv5panel hv5tool; do
    desktop="$root/usr/share/applications/pl.hv5.$window.desktop"
    [ -f "$desktop" ] || fail "no menu entry for $window"
    grep -q "^Exec=$window" "$desktop" || fail "$window's menu entry does not start it"
    [ -f "$root/usr/share/metainfo/pl.hv5.$window.metainfo.xml" ] || fail "no metainfo for $window"
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$window.svg" ] || fail "no SVG icon for $window"
    for size in 16 22 24 32 48 64 128 256; do
        png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$window.png"
        if [ ! -f "$png" ]; then
            fail "no ${size}x${size} icon for $window"
            continue
        fi
        file -b "$png" | grep -q "PNG image data, $size x $size" ||
            fail "$png is $(file -b "$png")"
    done
done
# Nothing of the build or the tests gets into the package.
if dpkg-deb -c "$deb" | grep -E 'test|bench|\.a$|include/' >&2; then
    fail "build or test files in the package"
fi

[ "$failures" -eq 0 ] && echo "$(basename "$deb"): as expected"
exit $((failures > 0))
