#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made, the way a user meets
# it: installs dist/ztmencode_*.deb with apt-get (so that apt resolves its
# dependencies), runs the installed programs, encodes a few demo frames, opens
# the manual pages and the completion, and removes the package again.
# Needs root: CI runs it on a fresh machine after the test suite.
#
#   scripts/package-check.sh [--arch arm64]
#
# --arch arm64 checks the Raspberry Pi package in the build root of
# scripts/arm64-root.sh, where the arm64 programs run under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

if [ "$(id -u)" -ne 0 ]; then
    echo "package-check.sh installs and removes a package: run it as root." >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
case "${1:-}" in
    --arch) arch=${2:?"--arch needs an architecture (arm64)"} ;;
    "") ;;
    *) echo "usage: $0 [--arch arm64]" >&2; exit 2 ;;
esac
# A foreign package is checked from inside the build root, by this script.
if [ "$arch" != "$(dpkg --print-architecture)" ] && [ -z "${ZTM_IN_ARM64_ROOT:-}" ]; then
    [ "$arch" = arm64 ] || { echo "$0: no build root for '$arch'; there is one for arm64" >&2; exit 2; }
    . scripts/arm64-root.sh
    arm64_root_ensure
    arm64_root_enter
    arm64_binfmt
    arm64_run "bash scripts/package-check.sh --arch arm64"
    exit 0
fi
debs=(dist/ztmencode_*_"$arch".deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "Expected exactly one dist/ztmencode_*_$arch.deb; make it with scripts/package.sh." >&2
    exit 1
fi
deb=${debs[0]}
if dpkg-query -W -f='${Status}' ztmencode 2>/dev/null | grep -q "install ok installed"; then
    echo "The package ztmencode is installed already; this check would remove it." >&2
    echo "Remove it first (apt-get remove ztmencode) and run the check again." >&2
    exit 1
fi
ensure_packages man-db groff-base bash-completion xz-utils
export DEBIAN_FRONTEND=noninteractive

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
programs="ztmencode ztmdecode ztmconvert"
version=$(dpkg-deb -f "$deb" Version)

echo "== $deb: contents"
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
outside=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$contents" || true)
[ -z "$outside" ] || fail "files outside /usr:"$'\n'"$outside"
for name in $programs; do
    for path in usr/bin/$name usr/share/man/man1/$name.1.gz usr/share/bash-completion/completions/$name; do
        grep -qx "\./$path" <<<"$contents" || fail "$path is not in the package"
    done
done
for path in usr/share/doc/ztmencode/copyright usr/share/doc/ztmencode/README.md usr/share/doc/ztmencode/docs/ztmconvert.md; do
    grep -qx "\./$path" <<<"$contents" || fail "$path is not in the package"
done
echo "$(wc -l <<<"$contents") entries, all under /usr"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "the package is for $(dpkg-deb -f "$deb" Architecture), not $arch"

echo "== Installing with apt-get"
scratch=$(mktemp -d)
cleanup() {
    rm -rf "$scratch"
    if dpkg-query -W -f='${Status}' ztmencode 2>/dev/null | grep -q "install ok installed"; then
        apt-get remove -y -qq ztmencode >/dev/null
    fi
}
trap cleanup EXIT
apt-get update -qq
apt-get install -y -qq "./$deb" 2>&1 | grep -v "^(Reading database" || true
dpkg-query -W -f='${Status}\n' ztmencode 2>/dev/null | grep -q "install ok installed" || { echo "apt-get could not install $deb" >&2; exit 1; }

echo "== Versions"
for name in $programs; do
    first=$("/usr/bin/$name" --version | head -n 1)
    echo "$first"
    # ztmencode keeps the version text it has always printed.
    expected="$name version $version"
    [ "$name" = ztmencode ] && expected="ztmencode version 0.3"
    [ "$first" = "$expected" ] || fail "$name --version says '$first', expected '$expected'"
done

echo "== Encoding demo frames with the installed programs"
xz -dc demo/city_ws_100.raw.xz >"$scratch/city_ws.raw"
/usr/bin/ztmencode -f 5 "$scratch/city_ws.raw" "$scratch/city.ztm" >/dev/null || fail "ztmencode failed"
size=$(stat -c %s "$scratch/city.ztm" 2>/dev/null || echo 0)
[ "$size" -eq $((1024 + 768 * 5)) ] || fail "ztmencode wrote $size bytes for 5 ws frames"
/usr/bin/ztmdecode --check "$scratch/city.ztm" || fail "ztmdecode --check refused ztmencode's stream"
/usr/bin/ztmconvert -q -f 5 demo/city_640x360_100.mp4 "$scratch/converted.ztm" || fail "ztmconvert failed"
/usr/bin/ztmdecode --check "$scratch/converted.ztm" || fail "ztmdecode --check refused ztmconvert's stream"

echo "== Manual pages"
# Docker-style Debian images may tell dpkg to leave out /usr/share/man
# (path-exclude in /etc/dpkg/dpkg.cfg.d/); then the page is checked from
# the package itself.
for name in $programs; do
    if [ -f "/usr/share/man/man1/$name.1.gz" ]; then
        [ "$(man -w "$name")" = "/usr/share/man/man1/$name.1.gz" ] || fail "man $name finds $(man -w "$name"), not the installed page"
        text=$(MANPAGER=cat MANWIDTH=80 man "$name" 2>&1) || fail "man $name failed: $text"
    else
        excludes=$(grep -ls 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/* || true)
        if [ -z "$excludes" ]; then
            fail "/usr/share/man/man1/$name.1.gz was not installed"
            continue
        fi
        echo "note: dpkg leaves out /usr/share/man on this machine ($excludes); rendering $name(1) from the package"
        rm -rf "$scratch/unpacked"
        dpkg-deb -x "$deb" "$scratch/unpacked"
        text=$(MANPAGER=cat MANWIDTH=80 man -l "$scratch/unpacked/usr/share/man/man1/$name.1.gz" 2>&1) ||
            fail "man -l $name.1.gz failed: $text"
    fi
    name_line=$(sed -n '/^NAME/{n;p;q}' <<<"$text" | tr -s ' ' | sed 's/^ //')
    echo "$name_line"
    [[ $name_line == "$name - "* ]] || fail "man $name shows no NAME line for $name"
done

echo "== Bash completion"
for name in $programs; do
    # As bash-completion loads it on the first Tab: by the program's name.
    loaded=$(bash -c '. /usr/share/bash-completion/bash_completion; __load_completion "$1" && complete -p "$1"' _ "$name" 2>&1) ||
        fail "bash-completion does not find the completion of $name"
    echo "$loaded"
done

echo "== Removing the package"
apt-get remove -y -qq ztmencode >/dev/null
for name in $programs; do
    [ ! -e "/usr/bin/$name" ] || fail "/usr/bin/$name is still there after removal"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "The package installs, works and removes cleanly."
