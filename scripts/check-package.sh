#!/usr/bin/env bash
# Builds the .deb, installs it into a freshly made minimal Debian 12 root and runs both programs from the installed paths.
# Needs root (debootstrap, chroot). Not part of ./test.sh. Usage: scripts/check-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# shellcheck disable=SC2086
kivo_install $KIVO_BUILD_PACKAGES dpkg-dev debootstrap
kivo_build >/dev/null
cmake --build build --target package >/dev/null
deb=$(ls build/kivodecode_*.deb)
echo "check-package: built $deb"

cache=$PWD/build/package-check
mkdir -p "$cache"
base=$cache/base
if [ ! -x "$base/usr/bin/apt-get" ]; then
    mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    echo "check-package: making a minimal Debian 12 root"
    rm -rf "$base"
    debootstrap --variant=minbase bookworm "$base" ${mirror:+"$mirror"} >"$cache.debootstrap.log" 2>&1
fi
root=$(mktemp -d -p "$cache")
cleanup() { for m in dev/pts dev sys proc; do umount "$root/root/$m" 2>/dev/null || true; done; rm -rf "$root"; }
trap cleanup EXIT
cp -a "$base" "$root/root"
cp /etc/resolv.conf "$root/root/etc/resolv.conf" 2>/dev/null || true
for m in proc sys dev dev/pts; do mount --bind "/$m" "$root/root/$m"; done
cp "$deb" "$root/root/tmp/"
cp examples/sample.kivo examples/sample.txt "$root/root/tmp/"
chroot "$root/root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash -euc '
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends man-db shared-mime-info ./tmp/kivodecode_*.deb >/dev/null
    kivo-decode --version
    cd /tmp && kivo-decode sample.kivo && cmp sample_.log sample.txt && echo "decode from the installed program: ok"
    test -x /usr/bin/KivoDecode && ldd /usr/bin/KivoDecode | grep -q "not found" && exit 1 || echo "KivoDecode: all libraries found"
    man -P cat kivo-decode 2>/dev/null | grep -q "decode .kivo log files" && echo "man kivo-decode: ok"
    test -f /usr/share/applications/KivoDecode.desktop && test -f /usr/share/icons/hicolor/96x96/apps/KivoDecode.png && echo "desktop entry and icon: ok"
    grep -q "^application/x-kivo-log:\*\.kivo" /usr/share/mime/globs && echo "file type of *.kivo: ok"
'
echo "check-package: passed"
