#!/usr/bin/env bash
# Builds the Debian package of the three programs into dist/:
# dist/ztmencode_<version>_<arch>.deb.
#
#   scripts/package.sh [--arch arm64] [--build-dir DIR]
#
# Without --arch, for this machine, built in build-package/; --build-dir
# packs the programs of a Release build made before instead (CI gives the
# Release build of its fast tier, build/: the same programs, compiled once).
# --arch arm64 cross-builds for the Raspberry Pi (Debian 12 arm64) in the
# build root of scripts/arm64-root.sh, where dpkg-shlibdeps finds the arm64
# libraries (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

arch=""
dir=build-package
given_dir=""
while [ $# -gt 0 ]; do
    case "$1" in
        --arch) arch=${2:?"--arch needs an architecture (arm64)"}; shift 2 ;;
        --build-dir) given_dir=${2:?"--build-dir needs a build folder"}; shift 2 ;;
        *) echo "usage: $0 [--arch arm64] [--build-dir DIR]" >&2; exit 2 ;;
    esac
done
case "$arch" in
    "" | "$(dpkg --print-architecture)") arch="" ;;
    arm64) ;;
    *) echo "$0: no cross-build for '$arch'; there is one for arm64" >&2; exit 2 ;;
esac

if [ -n "$given_dir" ] && [ -n "$arch" ]; then
    echo "$0: --build-dir is for this machine's package; the arm64 one is built in its root" >&2
    exit 2
fi
# The value of a setting in a build folder's CMake cache.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$given_dir/CMakeCache.txt"; }

if [ -z "$arch" ]; then
    ensure_packages $PACKAGE_PACKAGES
    if [ -n "$given_dir" ]; then
        # Only a plain Release build holds the programs the package ships.
        [ -f "$given_dir/CMakeCache.txt" ] || { echo "$0: $given_dir is not a build folder" >&2; exit 2; }
        if [ "$(cache_value CMAKE_BUILD_TYPE)" != Release ] || [ -n "$(cache_value ZTM_SANITIZE)" ] ||
            [ "$(cache_value ZTM_SIMD)" != ON ]; then
            echo "$0: $given_dir is not a Release build with SIMD and without sanitizers" >&2
            exit 2
        fi
        dir=$given_dir
    else
        cmake -S . -B $dir -DCMAKE_BUILD_TYPE=Release -DZTM_BUILD_TESTS=OFF -DZTM_BUILD_BENCH=OFF >/dev/null
    fi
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
