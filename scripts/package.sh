#!/usr/bin/env bash
# Builds the Debian package of the three programs into dist/:
# dist/ztmencode_<version>_<arch>.deb.
#
#   scripts/package.sh [--arch arm64]
#
# Without --arch, for this machine. --arch arm64 cross-builds for the
# Raspberry Pi (Debian 12 arm64) in the build root of scripts/arm64-root.sh,
# where dpkg-shlibdeps finds the arm64 libraries (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

arch=""
case "${1:-}" in
    --arch) arch=${2:?"--arch needs an architecture (arm64)"} ;;
    "") ;;
    *) echo "usage: $0 [--arch arm64]" >&2; exit 2 ;;
esac
case "$arch" in
    "" | "$(dpkg --print-architecture)") arch="" ;;
    arm64) ;;
    *) echo "$0: no cross-build for '$arch'; there is one for arm64" >&2; exit 2 ;;
esac

if [ -z "$arch" ]; then
    ensure_packages $PACKAGE_PACKAGES
    dir=build-package
    cmake -S . -B $dir -DCMAKE_BUILD_TYPE=Release -DZTM_BUILD_TESTS=OFF -DZTM_BUILD_BENCH=OFF >/dev/null
    cmake --build $dir -j "$(jobs)"
    rm -rf $dir/_CPack_Packages
    (cd $dir && cpack -G DEB)
else
    . scripts/arm64-root.sh
    arm64_root_ensure
    arm64_root_enter
    arm64_binfmt
    # The build scripts/arm64.sh tested, when it is there. DEB_HOST_ARCH:
    # dpkg-shlibdeps reads the arm64 programs with the cross objdump and
    # looks their libraries up among the arm64 packages.
    dir=$ARM64_BUILD
    arm64_build
    arm64_run "cd $dir && rm -rf _CPack_Packages && DEB_HOST_ARCH=arm64 cpack -G DEB"
fi
mkdir -p dist
deb=$(ls $dir/ztmencode_*.deb)
mv -f "$deb" dist/
echo "Built dist/$(basename "$deb")"
