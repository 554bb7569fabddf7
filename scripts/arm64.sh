#!/usr/bin/env bash
# The Raspberry Pi build (Debian 12 arm64), made and tested on an x86-64
# machine: builds the three programs and their tests with the aarch64 cross
# compiler (cmake/aarch64-linux-gnu.cmake) in the build root of
# scripts/arm64-root.sh, runs the whole suite under qemu-user (ztmconvert
# against the arm64 ffmpeg tool), and checks that the arm64 ztmencode and
# ztmdecode write the same bytes as the x86-64 build on the demo clips.
# Needs root.
#
#   scripts/arm64.sh [--no-tests]
#
# Builds into build-arm64/ (arm64) and build-x86-64/ (the programs to compare
# with).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
. scripts/arm64-root.sh

run_tests=1
[ "${1:-}" = "--no-tests" ] && run_tests=0

arm64_need_root_user
started=$SECONDS
arm64_root_ensure
arm64_root_enter
arm64_binfmt
echo "== In the root: $(arm64_run 'ffmpeg -version | head -1 | cut -d" " -f1-3; file -bL /usr/bin/ffmpeg | cut -d, -f2' | paste -sd,)"

echo "== Cross-building for arm64 in build-arm64/"
arm64_build
for program in build-arm64/ztmencode build-arm64/programs/ztmdecode/ztmdecode build-arm64/programs/ztmconvert/ztmconvert; do
    arm64_run "file -b $program" | grep -q 'ARM aarch64' || { echo "$program is not an arm64 program" >&2; exit 1; }
done

if [ "$run_tests" = 1 ]; then
    echo "== The test suite under qemu-user"
    ARM64_ENV=(ZTM_TEST_UNDER_QEMU=1)
    arm64_run "cd build-arm64 && ctest --output-on-failure -j $(jobs)"
    ARM64_ENV=()
    # The kernel checker's verdict on the NEON kernel, shown by name.
    arm64_run "build-arm64/tests/ztm_tests --gtest_filter='DistanceKernelChoice.*:Available/DistanceKernels.*/neon'" |
        grep -E '^\[ +(OK|FAILED) +\]'
fi

echo "== Same bytes as x86-64: ztmencode and ztmdecode on the demo clips"
cmake -S . -B build-x86-64 -DCMAKE_BUILD_TYPE=Release -DZTM_BUILD_TESTS=OFF -DZTM_BUILD_BENCH=OFF >/dev/null
cmake --build build-x86-64 -j "$(jobs)" --target ztmencode ztmdecode >/dev/null
compare=build-arm64/same-bytes
rm -rf "$compare"
mkdir -p "$compare/x86-64" "$compare/arm64"
xz -dc demo/city_ws_100.raw.xz >"$compare/city_ws.raw"
xz -dc demo/city_fs_60.raw.xz >"$compare/city_fs.raw"
# name | input | ztmencode's options | ztmdecode's options for the stream
cases=(
    "ws|city_ws.raw||-o raw"
    "ws-bayer4|city_ws.raw|-d bayer4|-o raw"
    "ws-simple-from-10|city_ws.raw|-d simple -s 10 -f 40|-o raw"
    "ws-3threads-2loops|city_ws.raw|-t 3 -l 2|-o raw"
    "fs|city_fs.raw|-i fs|-i fs -o raw"
    "fs-bayer4-2threads|city_fs.raw|-i fs -d bayer4 -t 2|-i fs -o raw"
    "ws-pictures|city_ws.raw|-o seq -f 3|"
    "fs-pictures|city_fs.raw|-o seq -i fs -f 3|"
)
differences=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name input encode decode <<<"$entry"
    for arch in x86-64 arm64; do
        out=$compare/$arch/$name
        mkdir -p "$out"
        target=$out/stream.ztm
        [[ $encode == *"-o seq"* ]] && target=$out/pic
        # Paths relative to the project folder, which both sides start in.
        command="build-$arch/ztmencode $encode $compare/$input $target >/dev/null"
        [ -n "$decode" ] && command+=" && build-$arch/programs/ztmdecode/ztmdecode $decode $target $out/decoded.raw 2>/dev/null"
        if [ "$arch" = x86-64 ]; then bash -c "$command"; else arm64_run "$command"; fi
    done
    files=$(cd "$compare/x86-64/$name" && ls)
    for file in $files; do
        if ! cmp -s "$compare/x86-64/$name/$file" "$compare/arm64/$name/$file"; then
            echo "DIFFERENT: $name/$file"
            differences=$((differences + 1))
        fi
    done
    [ "$(cd "$compare/arm64/$name" && ls)" = "$files" ] || { echo "DIFFERENT: $name: other files"; differences=$((differences + 1)); }
    echo "$name: $(echo $files | wc -w) files, $(cat "$compare/x86-64/$name"/* | wc -c) bytes compared"
done
if [ "$differences" -ne 0 ]; then
    echo "$differences file(s) differ between arm64 and x86-64" >&2
    exit 1
fi
echo "arm64 and x86-64 wrote the same bytes. ($((SECONDS - started)) s in all)"
