#!/usr/bin/env bash
# The Debian package as a user meets it: built from the build tree, checked
# by lintian, installed with apt-get into a clean Debian 12 root (a
# debootstrap in the build tree; this machine's own /usr is never touched),
# then used from there (tavlo-align's version and an alignment, lv2ls, the
# manual page, every shell example of the README, the VST3 loaded from
# /usr/lib/vst3 by the project's own host), and removed again, leaving no file of it behind.
#
# usage: run_package_test.sh BUILD_DIR SOURCE_DIR VERSION PLUGIN_LOAD
# Needs root (chroot; through sudo where it asks no password), debootstrap and
# Debian's mirror; exits 77 (skipped) without them.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3 load=$4
# The mirror this machine's apt uses, so the clean root comes from where apt already reaches.
host_mirror=$(grep -hoE '^(URIs: |deb )https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null \
              | head -n 1 | sed -E 's/^(URIs: |deb )//; s/ $//' || true)
mirror=${TAVLO_DEBIAN_MIRROR:-${host_mirror:-http://deb.debian.org/debian}}

if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    exec sudo -n "$0" "$@"
fi
if [ "$(id -u)" -ne 0 ] || ! command -v debootstrap >/dev/null; then
    echo "skipped: the clean root needs root privileges and debootstrap"
    exit 77
fi

work="$build/package-test"
root="$work/root"
base="$work/base"   # the pristine debootstrap, kept between runs of this build tree
cleanup() {
    for m in "$root/proc" "$root/dev"; do
        if mountpoint -q "$m"; then umount -l "$m" || true; fi
    done
    # Never into a mount that is still there: the root's /dev is this machine's.
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work"
rm -f "$work"/*.deb
(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/cpack/orvik-tavlo_"$version"-*_amd64.deb)
echo "package: $deb ($(du -h "$deb" | cut -f1))"

# Every tag lintian would give, but the one explained in docs/packaging.md.
tags=$(lintian --suppress-tags initial-upload-closes-no-bugs "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$tags" ] || fail "lintian: $tags"

if [ ! -x "$base/bin/sh" ]; then
    rm -rf "$base"
    # A machine that cannot make the root (no mirror, a container without the
    # rights debootstrap needs) skips the install; the package and lintian are checked above.
    if ! debootstrap --variant=minbase bookworm "$base" "$mirror" >"$work/debootstrap.log" 2>&1; then
        tail -20 "$work/debootstrap.log"
        rm -rf "$base"
        echo "skipped: no clean Debian 12 root could be made here (debootstrap from $mirror)"
        exit 77
    fi
fi
rm -rf --one-file-system "$root"
cp -a "$base" "$root"
# apt's proxy, if this machine has one, for the root's apt as well.
apt-config dump 2>/dev/null | grep -i '^Acquire::.*::Proxy' >"$root/etc/apt/apt.conf.d/99proxy" || rm -f "$root/etc/apt/apt.conf.d/99proxy"
# /proc and /dev for apt and man in the root, where this machine allows the mounts.
mount -t proc proc "$root/proc" 2>/dev/null || echo "note: /proc not mounted in the root"
mount --bind /dev "$root/dev" 2>/dev/null || echo "note: /dev not mounted in the root"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

cp "$deb" "$root/tmp/"
in_root apt-get update -qq >/dev/null
in_root apt-get install -y -qq --no-install-recommends lilv-utils man-db sudo >"$work/apt.log" 2>&1 || { tail "$work/apt.log"; fail "tools for the checks"; }
before=$(cd "$root" && find . -xdev -not -path './tmp*' -not -path './var/*' -not -path './proc*' -not -path './dev*' | sort)
(cd "$root/tmp" && in_root sh -c "cd /tmp && apt-get install -y -qq ./$(basename "$deb")") >>"$work/apt.log" 2>&1 \
    || { tail "$work/apt.log"; fail "apt-get install ./$(basename "$deb")"; }

[ "$(in_root tavlo-align --version)" = "tavlo-align $version" ] || fail "tavlo-align --version: $(in_root tavlo-align --version)"
in_root lv2ls | grep -qFx "https://orvik.audio/plugins/tavlo" || fail "lv2ls does not list the plug-in: $(in_root lv2ls)"
in_root man -P cat tavlo-align 2>/dev/null | grep -q "tavlo-align - align the timing of vocal takes" || fail "man tavlo-align does not render"

# An alignment from the installed binary, on audio made here.
mkdir -p "$root/tmp/align"
sox -n -r 48000 "$root/tmp/align/guide.wav" synth 2 sine 300 tremolo 3 90 2>/dev/null
sox "$root/tmp/align/guide.wav" "$root/tmp/align/take.wav" pad 0.04 0
[ "$(in_root tavlo-align -q -g /tmp/align/guide.wav -o /tmp/align/out /tmp/align/take.wav)" = "/tmp/align/out/take.wav" ] \
    || fail "tavlo-align did not align the take"
[ -s "$root/tmp/align/out/take.wav" ] || fail "no aligned take written"

# The VST3 from /usr/lib/vst3, loaded, instantiated and played by a host
# program (tavlo_plugin_load) run inside the root.
cp "$load" "$root/tmp/tavlo_plugin_load"
loaded=$(in_root /tmp/tavlo_plugin_load "/usr/lib/vst3/ORVIK Tavlo.vst3" 2>&1) || fail "the installed VST3 does not load: $loaded"
[ "$(tail -n 1 <<<"$loaded")" = "ORVIK Tavlo $version by ORVIK, 2 in, 2 out" ] || fail "the installed VST3 says: $loaded"

# Every shell example of the README, as written, in a folder holding the files it names.
"$source/tests/package/run_readme_examples.sh" "$source/README.md" "$root" "$deb" || fail "the README's examples"

# The README's removal ran `apt-get remove` already; where it no longer does, it is done here.
if in_root dpkg -s orvik-tavlo >/dev/null 2>&1; then
    in_root apt-get remove -y -qq orvik-tavlo >>"$work/apt.log" 2>&1 || fail "apt-get remove"
fi
! in_root dpkg -s orvik-tavlo 2>/dev/null | grep -q '^Status: install' || fail "orvik-tavlo is still installed"
after=$(cd "$root" && find . -xdev -not -path './tmp*' -not -path './var/*' -not -path './proc*' -not -path './dev*' | sort)
# What is new since the install and belongs to no installed package: the
# libraries apt brought in stay (they are other packages, for autoremove).
# (Packages list /lib and /bin paths, which Debian 12's merged /usr keeps under /usr.)
owned=$(cat "$root"/var/lib/dpkg/info/*.list | sed 's|^/|./|' | sed -E 'p; s#^\./(lib|lib64|bin|sbin)/#./usr/\1/#' | sort -u)
left=$(comm -13 <(echo "$before") <(echo "$after") | comm -23 - <(echo "$owned"))
[ -z "$left" ] || fail "apt-get remove left files behind: $left"
while IFS= read -r path; do
    [ ! -e "$root/$path" ] || fail "the package's $path is still there"
done < <(dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}//; s|^\./||' | grep -v '/$')
echo "package installed, used and removed cleanly"
