#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the package into a fresh Debian system as a user would, and takes
# it away again: in a chroot made by debootstrap (minbase, the release and
# mirrors the host's apt uses), `apt-get install ./hv5_*.deb` must pull in its
# dependencies, every program's --version must run there, and `apt-get purge`
# followed by `apt-get autoremove --purge` must leave the system as it was
# before, file for file (apt's and dpkg's own state and caches aside; the
# system user hv5 that the package makes stays, as Debian keeps a package's
# users). Then, with systemd added, the watch's service as the README sets
# it up: `systemctl enable hv5-watch@bench1` with its config and the files
# a watch leaves, `apt-get remove` keeping the enablement, and `apt-get
# purge` taking the link, the watch's folder and the conffile away (the
# site's own bench1.conf alone stays in /etc/hv5).
#   chroot.sh DEB|FOLDER    (a folder: the one hv5_*.deb in it)
#
# The debootstrap base (about 200 MB, some 30 s to make) and the downloaded
# .debs are kept in ~/.cache/hv5/ (HV5_CHROOT_CACHE names another folder),
# so a later run costs a copy of the base and the installation itself.
# Needs root (chroot, mount).
set -euo pipefail
deb=$1
if [ -d "$deb" ]; then
    debs=("$deb"/hv5_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
        echo "FAIL: not one hv5_*.deb in $deb: ${debs[*]}" >&2
        exit 1
    }
    deb=${debs[0]}
fi
deb=$(realpath "$deb")
[ "$(id -u)" -eq 0 ] || {
    echo "FAIL: the chroot test needs root" >&2
    exit 1
}
command -v debootstrap >/dev/null || {
    echo "FAIL: no debootstrap (scripts/deps.sh installs it)" >&2
    exit 1
}

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
arch=$(dpkg --print-architecture)
# The archives the host installs from: deb lines of this release's suites.
sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
    awk -v c="$codename" '$2 == c || index($2, c "-") == 1 { print "deb " $1 " " $2 " main" }' | sort -u)
mirror=$(awk -v c="$codename" '$3 == c { print $2; exit }' <<<"$sources")
[ -n "$mirror" ] || {
    echo "FAIL: no $codename archive among apt's sources" >&2
    exit 1
}

cache=${HV5_CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hv5}
base=$cache/chroot-$codename-$arch-minbase
mkdir -p "$cache/chroot-archives"
# One debootstrap at a time, and only a finished base is ever used.
(
    flock 9
    if [ ! -f "$base/.hv5-complete" ]; then
        start=$SECONDS
        rm -rf "$base" "$base.new"
        debootstrap --variant=minbase "$codename" "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
            tail -20 "$cache/debootstrap.log" >&2
            exit 1
        }
        touch "$base.new/.hv5-complete"
        mv "$base.new" "$base"
        echo "debootstrap base made in $((SECONDS - start)) s: $base"
    fi
) 9>"$cache/chroot.lock"

scratch=$(mktemp -d)
root=$scratch/root
mounts=()
cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount -l "${mounts[i]}" 2>/dev/null || true
    done
    rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        LANG=C.UTF-8 HOME=/root "$@"
}

start=$SECONDS
cp -a "$base" "$root"
rm "$root/.hv5-complete"
printf '%s\n' "$sources" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mounts+=("$root/proc")
# The .debs of earlier runs, copied in (not shared: apt locks its archives
# folder, and another run may be installing at the same time); apt checks
# each against the archive's hashes and fetches what is missing or stale.
cp "$cache/chroot-archives/"*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
in_root apt-get update -qq >"$scratch/update.log" 2>&1 || {
    cat "$scratch/update.log" >&2
    exit 1
}

# The system's files, but for what apt, dpkg and the caches keep of their
# own, and the backups of the account files that useradd makes.
snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/cache \
        -o -path ./var/log -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune -o \
        ! -regex '\./etc/g?shadow-' -print) | sort
}
snapshot >"$scratch/before"

cp "$deb" "$root/tmp/"
if ! in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log" >&2
    echo "FAIL: apt-get install of $(basename "$deb")" >&2
    exit 1
fi
rm "$root/tmp/$(basename "$deb")"
keep_downloads() {
    local file
    for file in "$root"/var/cache/apt/archives/*.deb; do
        [ -e "$cache/chroot-archives/${file##*/}" ] && continue
        cp "$file" "$cache/chroot-archives/.${file##*/}.$$" &&
            mv "$cache/chroot-archives/.${file##*/}.$$" "$cache/chroot-archives/${file##*/}"
    done
}
keep_downloads
pulled=$(grep -c '^Setting up ' "$scratch/install.log" || true)
echo "installed with $((pulled - 1)) dependencies pulled in by apt"
for library in libqt6widgets6 libqcustomplot2.1-qt6 libstdc++6; do
    in_root dpkg-query -W -f='${Status}\n' "$library" 2>/dev/null | grep -q 'install ok installed' ||
        fail "apt did not pull in $library"
done

mapfile -t programs < <(in_root dpkg-query -L hv5 | grep '^/usr/bin/.')
((${#programs[@]} >= 5)) || fail "only ${#programs[@]} programs installed: ${programs[*]}"
for program in "${programs[@]}"; do
    out=$(in_root env QT_QPA_PLATFORM=offscreen "$program" --version 2>&1) ||
        fail "$program --version in the chroot: exit $?: $out"
    grep -q "$(dpkg-deb -f "$deb" Version)" <<<"$out" || fail "$program --version printed '$out'"
done
man=$(in_root sh -c 'ls /usr/share/man/man1/hv5*.1.gz | wc -l')
[ "$man" -eq "${#programs[@]}" ] || fail "$man man pages for ${#programs[@]} programs"

# The watch's user, group and folder. Here without systemd: postinst makes
# the user that /usr/lib/sysusers.d/hv5.conf describes with useradd.
check_user() { # how it was made
    local entry
    entry=$(in_root getent passwd hv5) || {
        fail "no user hv5 after the install ($1)"
        return
    }
    [ "$(cut -d: -f6,7 <<<"$entry")" = /var/lib/hv5:/usr/sbin/nologin ] ||
        fail "user hv5 ($1): $entry"
    (($(cut -d: -f3 <<<"$entry") < 1000)) || fail "user hv5 ($1) is no system user: $entry"
    in_root getent group hv5 >/dev/null || fail "no group hv5 ($1)"
    [ "$(in_root stat -c '%U:%G %a' /var/lib/hv5)" = "root:hv5 750" ] ||
        fail "/var/lib/hv5 ($1): $(in_root stat -c '%U:%G %a' /var/lib/hv5)"
}
check_user useradd

if ! in_root apt-get purge -y -q hv5 >"$scratch/purge.log" 2>&1; then
    cat "$scratch/purge.log" >&2
    fail "apt-get purge hv5"
fi
in_root dpkg-query -W hv5 >/dev/null 2>&1 && fail "dpkg still knows hv5 after the purge"
# Every file and folder of the package is gone, and nothing else of ours. A
# folder that a package pulled in with hv5 owns too (/lib/systemd/system,
# /usr/share/mime/packages) is that package's to keep.
while read -r path; do
    [ -e "$root/$path" ] && ! grep -qxF "./$path" "$scratch/before" &&
        ! { [ -d "$root/$path" ] && in_root dpkg-query -S "/$path" >/dev/null 2>&1; } &&
        fail "left behind: /$path"
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||; s|/$||; /^$/d')
stray=$(cd "$root" && find . -xdev -path ./proc -prune -o -iname '*hv5*' -print)
[ -z "$stray" ] && echo "apt-get purge hv5: no file of the package left" || fail "left behind: $stray"
in_root getent passwd hv5 >/dev/null || fail "the purge took the user hv5 away"

# With the dependencies that came for it taken away too, the system is the
# one it was before the install.
if ! in_root apt-get autoremove --purge -y -q >"$scratch/autoremove.log" 2>&1; then
    cat "$scratch/autoremove.log" >&2
    fail "apt-get autoremove --purge"
fi
snapshot >"$scratch/after"
if ! diff "$scratch/before" "$scratch/after" >"$scratch/diff"; then
    fail "the system differs from before the install:"
    head -40 "$scratch/diff" >&2
fi

# The service, with systemd there as on a user's machine (it runs nothing
# in a chroot: the watch's files are made here as it would make them). The
# user of the first install goes, so that systemd-sysusers makes it anew.
in_root userdel hv5 || fail "userdel hv5"
in_root getent group hv5 >/dev/null && in_root groupdel hv5
if ! in_root apt-get install -y -q --no-install-recommends systemd >"$scratch/systemd.log" 2>&1; then
    cat "$scratch/systemd.log" >&2
    echo "FAIL: apt-get install systemd" >&2
    exit 1
fi
cp "$deb" "$root/tmp/"
if ! in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$scratch/install2.log" 2>&1; then
    cat "$scratch/install2.log" >&2
    echo "FAIL: apt-get install of $(basename "$deb") with systemd" >&2
    exit 1
fi
keep_downloads
check_user systemd-sysusers
link=/etc/systemd/system/multi-user.target.wants/hv5-watch@bench1.service
in_root cp /etc/hv5/example.conf /etc/hv5/bench1.conf
out=$(in_root systemctl enable hv5-watch@bench1 2>&1) || fail "systemctl enable hv5-watch@bench1: $out"
[ -L "$root$link" ] || fail "systemctl enable made no $link: $out"
in_root sh -c 'mkdir -m 0750 /var/lib/hv5/bench1 && echo 20.0 >/var/lib/hv5/bench1/temp.log &&
    chown -R hv5:hv5 /var/lib/hv5/bench1' || fail "the watch's folder could not be made"

if ! in_root apt-get remove -y -q hv5 >"$scratch/remove.log" 2>&1; then
    cat "$scratch/remove.log" >&2
    fail "apt-get remove hv5"
fi
[ -L "$root$link" ] || fail "apt-get remove took the enablement away; only a purge may"
[ -f "$root/var/lib/hv5/bench1/temp.log" ] || fail "apt-get remove took the watch's log away; only a purge may"
if ! in_root apt-get purge -y -q hv5 >"$scratch/purge2.log" 2>&1; then
    cat "$scratch/purge2.log" >&2
    fail "apt-get purge hv5 after the enable"
fi
for path in "$link" /var/lib/hv5 /etc/hv5/example.conf; do
    [ -e "$root$path" ] || [ -L "$root$path" ] && fail "left behind after the purge: $path"
done
left=$(cd "$root" && find ./etc/systemd ./var/lib/systemd ./lib/systemd -iname '*hv5*' 2>/dev/null)
[ -z "$left" ] || fail "systemd's folders still name hv5 after the purge: $left"
[ "$(ls "$root/etc/hv5" 2>/dev/null)" = bench1.conf ] ||
    fail "/etc/hv5 after the purge holds '$(ls "$root/etc/hv5" 2>/dev/null)', not the site's bench1.conf alone"
in_root getent passwd hv5 >/dev/null || fail "the purge took the user hv5 away"
((failures)) || echo "hv5-watch@bench1 enabled, removed, purged: no link, state or conffile left"

echo "chroot install and removal: $((SECONDS - start)) s"
[ "$failures" -eq 0 ] && echo "$(basename "$deb"): installs, runs and goes away cleanly"
exit $((failures > 0))
