#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package with scripts/package.sh (the `package` preset, as
# the README does) in BUILD_DIR, leaves it in DIST_DIR, unpacks it into a
# scratch root (dpkg -x) and checks it as a user's machine would see it: its
# name, its dependencies, a man page for every program, the menu entries and
# icons of the windows, the copyright and changelog, every program's
# --version run from there, and lintian with no error or warning.
#   package.sh SOURCE_DIR BUILD_DIR DIST_DIR VERSION
set -euo pipefail
source=$1
build=$2
dist=$3
version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

arch=$(dpkg --print-architecture)
rm -rf "$dist"
start=$SECONDS
HV5_PACKAGE_BUILD=$build HV5_DIST=$dist HV5_JOBS=${HV5_JOBS:-4} \
    bash "$source/scripts/package.sh" >"$scratch/package.log" 2>&1 || {
    cat "$scratch/package.log" >&2
    echo "FAIL: scripts/package.sh" >&2
    exit 1
}
echo "scripts/package.sh: $((SECONDS - start)) s"
deb="$dist/hv5_${version}_${arch}.deb"
[ -f "$deb" ] || {
    ls "$dist" >&2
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
# The Prometheus alerting rules, where a site's Prometheus is pointed at them.
[ -f "$root/usr/share/hv5/hv5-alerts.yml" ] || fail "no usr/share/hv5/hv5-alerts.yml"

for window in hv5panel hv5tool; do
    desktop="$root/usr/share/applications/pl.hv5.$window.desktop"
    [ -f "$desktop" ] || fail "no menu entry for $window"
    grep -q "^Exec=$window" "$desktop" || fail "$window's menu entry does not start it"
    if [ "$window" = hv5panel ]; then
        grep -qx "Exec=hv5panel --documents" "$desktop" ||
            fail "hv5panel's menu entry does not keep its log in the documents folder"
    fi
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
for window in hv5panel hv5tool; do
    grep -q '<project_license>GPL-3.0-or-later</project_license>' \
        "$root/usr/share/metainfo/pl.hv5.$window.metainfo.xml" || fail "$window's metainfo: not GPL-3.0-or-later"
done

# The machine-readable copyright: the tree's file, ours under GPL-3+, and
# what is linked in, each with its licence.
doc=$root/usr/share/doc/hv5
if cmp -s "$doc/copyright" "$source/cmake/debian/copyright"; then
    head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "copyright is not in the DEP-5 format"
    grep -A2 -x 'Files: \*' "$doc/copyright" | grep -qx 'License: GPL-3+' || fail "copyright: Files: * is not GPL-3+"
    grep -q '/usr/share/common-licenses/GPL-3' "$doc/copyright" || fail "copyright: no pointer to the GPL's text"
    for linked in 'QCustomPlot.*GPL-3' 'CLI11.*BSD-3-clause' 'nlohmann-json.*Expat' 'Qt 6.*' 'LGPL-3 or GPL-3'; do
        grep -q "$linked" "$doc/copyright" || fail "copyright does not name $linked"
    done
else
    fail "usr/share/doc/hv5/copyright is not cmake/debian/copyright"
fi
# A native package's changelog.gz, packed without a name or time stamp.
if gzip -t "$doc/changelog.gz" 2>/dev/null; then
    [ "$(od -An -tx1 -j3 -N5 "$doc/changelog.gz" | tr -d ' ')" = 0000000000 ] ||
        fail "changelog.gz carries a file name or time stamp (gzip -n)"
    zcat "$doc/changelog.gz" >"$scratch/changelog"
    logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
    [ "$logged" = "$version" ] || fail "changelog's version $logged, the package's $version"
else
    fail "no usr/share/doc/hv5/changelog.gz"
fi

# The operator's guide, and every picture it shows beside it.
if [ -f "$doc/PODRECZNIK.md" ]; then
    pictures=$(grep -o '](podrecznik-[^)]*\.png)' "$doc/PODRECZNIK.md" | sed 's/^](//; s/)$//' | sort -u)
    [ -n "$pictures" ] || fail "PODRECZNIK.md shows no picture"
    for picture in $pictures; do
        [ -f "$doc/$picture" ] || fail "PODRECZNIK.md shows $picture, which the package lacks"
    done
else
    fail "no usr/share/doc/hv5/PODRECZNIK.md"
fi

# The watch's service: its user (sysusers.d), one state folder per bench
# (which keeps its audit log too),
# and the maintainer scripts that make the user and clean up after the
# watches (the chroot test runs them).
sysusers=$root/usr/lib/sysusers.d/hv5.conf
grep -qx 'u hv5 - .* /var/lib/hv5 /usr/sbin/nologin' "$sysusers" 2>/dev/null ||
    fail "no user hv5 in usr/lib/sysusers.d/hv5.conf"
# The program's service runs as the watch's does.
for name in hv5-watch@.service hv5-program@.service; do
    unit=$root/lib/systemd/system/$name
    for line in User=hv5 Group=hv5 StateDirectory=hv5/%i StateDirectoryMode=0750 \
        WorkingDirectory=/var/lib/hv5/%i Environment=HV5_AUDIT=/var/lib/hv5/%i/audit.log; do
        grep -qx "$line" "$unit" 2>/dev/null || fail "$name lacks $line"
    done
    grep -q '^DynamicUser' "$unit" 2>/dev/null && fail "$name still has a dynamic user"
done
[ -f "$root/etc/hv5/example-program.conf" ] || fail "no /etc/hv5/example-program.conf"
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm; do
    [ -x "$scratch/control/$script" ] || fail "the package has no $script"
done

# No error and no warning; what we keep on purpose is overridden in the
# package, each with its reason.
if ! lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1; then
    cat "$scratch/lintian.log" >&2
    fail "lintian"
fi

# Nothing of the build or the tests gets into the package.
if dpkg-deb -c "$deb" | grep -E 'test|bench|\.a$|include/' >&2; then
    fail "build or test files in the package"
fi

[ "$failures" -eq 0 ] && echo "$(basename "$deb"): as expected"
exit $((failures > 0))
