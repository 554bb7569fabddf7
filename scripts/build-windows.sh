#!/usr/bin/env bash
# The Windows build (x86-64), made on Debian with MinGW-w64 and tested under
# Wine: builds Debian's FFmpeg source statically for MinGW with only what
# ztmconvert and the tests use (once per machine, in the cache), cross-builds
# the three programs and their tests (cmake/x86_64-w64-mingw32.cmake), runs
# the suite under Wine, and checks that the .exe files write the same streams
# as the Linux build on the demo clips.
#
#   scripts/build-windows.sh [--no-tests | --ffmpeg-only]
#
# --no-tests builds the tests but does not run them; --ffmpeg-only makes
# the static FFmpeg in the cache and stops (.ci/run does that early, in the
# background).
#
# Builds into build-windows/; the static FFmpeg is in the cache
# (scripts/common.sh: /var/cache/ztmencode/ffmpeg-mingw-<key>, the key a
# hash of its configuration, the source package's version and the
# toolchain's), linked from build-windows/ffmpeg. The Linux programs to
# compare with are those of the Release build in build/ (built there when
# missing).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

option=$(script_option "${1:-}" --no-tests --ffmpeg-only)

ensure_packages $WINDOWS_PACKAGES
started=$SECONDS
top=$PWD
out=$top/build-windows
mkdir -p "$out"

# What the static FFmpeg holds (scripts/ffmpeg-components.sh): for
# ztmconvert.exe, what ztmconvert and the page read, what ztmconvert reads
# from files besides, and its previews but for .mp4 and .webm (Debian has
# no libx264 or libvpx for MinGW, so those are refused for want of their
# encoder), AV1 through dav1d (below); for ffmpeg.exe and ffprobe.exe, what
# the tests under Wine ask of them. Tests whose videos need more (libx264,
# drawbox, testsrc2, MPEG-TS) skip by name on Windows.
. scripts/ffmpeg-components.sh

# The configuration, with PREFIX where the install folder goes.
ffmpeg_configure() {
    echo --prefix=PREFIX --target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32- \
        --pkg-config=pkg-config --enable-static --disable-shared --disable-autodetect --disable-everything \
        --enable-gpl --enable-w32threads --enable-zlib --enable-libdav1d --disable-doc --disable-debug --disable-network --disable-ffplay \
        --enable-ffmpeg --enable-ffprobe --enable-avdevice --enable-swresample \
        --extra-cflags=-I/usr/x86_64-w64-mingw32/include --extra-ldflags=-static
    ffmpeg_component_options read file file-libraries preview tool
}

# The toolchain that the libraries are built with, for the key.
toolchain_versions() {
    dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm 2>/dev/null
}

# dav1d, by which FFmpeg decodes AV1 (its own AV1 decoder needs hardware
# acceleration), as Debian's FFmpeg does: Debian's source built statically
# with meson for MinGW, in the cache (dav1d-mingw-<key>), once per machine.
dav1d_ensure() {
    local version key
    version=$(apt_source_version dav1d)
    [ -n "$version" ] || { echo "no dav1d source package in the Debian suites of this machine" >&2; exit 1; }
    dav1d_version=$version
    key=$(cache_key "dav1d $version" "$(toolchain_versions)" "$(dpkg-query -W -f='${Version}' meson 2>/dev/null)")
    dav1d_dir=$(cache_dir)/dav1d-mingw-$key
    if [ -f "$dav1d_dir/done" ]; then
        echo "== dav1d $version for MinGW: $dav1d_dir (from the cache)"
        return
    fi
    echo "== dav1d $version for MinGW: Debian's source, built statically into $dav1d_dir"
    local part=$dav1d_dir.part-$$ source t=$SECONDS
    rm -rf "$part"
    mkdir -p "$part"
    source=$(apt_source_fetch dav1d "$version" "$part")
    { meson setup "$part/build" "$source" --cross-file "$source/package/crossfiles/x86_64-w64-mingw32.meson" \
        --prefix="$dav1d_dir" --default-library=static --buildtype=release \
        -Denable_tools=false -Denable_tests=false -Denable_examples=false &&
        DESTDIR=$part/stage ninja -C "$part/build" -j "$(jobs)" install; } >"$part/build.log" 2>&1 ||
        { tail -30 "$part/build.log" >&2; exit 1; }
    echo "built in $((SECONDS - t)) s"
    cp "$source/COPYING" "$part/stage$dav1d_dir/COPYING"
    touch "$part/stage$dav1d_dir/done"
    cache_commit "$part/stage$dav1d_dir" "$dav1d_dir" done
    rm -rf "$part"
    cache_prune dav1d-mingw "$dav1d_dir"
}

# The static FFmpeg in the cache, built when the cache has none for this key:
# into <entry>.part-<pid>, installed there through DESTDIR with the final prefix
# (which the .pc files name), and renamed into place when whole.
ffmpeg_ensure() {
    local version key
    apt_source_update
    dav1d_ensure
    version=$(apt_source_version ffmpeg)
    [ -n "$version" ] || { echo "no ffmpeg source package in the Debian suites of this machine" >&2; exit 1; }
    key=$(cache_key "$(ffmpeg_configure)" "ffmpeg $version" "$(toolchain_versions)" "$dav1d_dir")
    ffmpeg_dir=$(cache_dir)/ffmpeg-mingw-$key
    # build-windows/ffmpeg names it (scripts/release.sh reads it there).
    [ -L "$out/ffmpeg" ] || rm -rf "$out/ffmpeg"
    ln -sfn "$ffmpeg_dir" "$out/ffmpeg"
    if [ -f "$ffmpeg_dir/done" ]; then
        echo "== FFmpeg $version for MinGW: $ffmpeg_dir (from the cache)"
        return
    fi
    echo "== FFmpeg $version for MinGW: Debian's source, built statically into $ffmpeg_dir"
    local part=$ffmpeg_dir.part-$$
    rm -rf "$part"
    mkdir -p "$part/build"
    local source
    source=$(apt_source_fetch ffmpeg "$version" "$part")
    local t=$SECONDS
    # Only dav1d's .pc file: nothing of this machine's own libraries.
    # shellcheck disable=SC2046
    (cd "$part/build" && PKG_CONFIG_LIBDIR=$dav1d_dir/lib/pkgconfig \
        "$source/configure" $(ffmpeg_configure | sed "s|PREFIX|$ffmpeg_dir|") >configure.log 2>&1) ||
        { tail -30 "$part/build/configure.log" >&2; exit 1; }
    echo "configured in $((SECONDS - t)) s"
    t=$SECONDS
    make -C "$part/build" -j "$(jobs)" >"$part/build/make.log" 2>&1 ||
        { tail -30 "$part/build/make.log" >&2; exit 1; }
    make -C "$part/build" install DESTDIR="$part/stage" >>"$part/build/make.log" 2>&1
    echo "built in $((SECONDS - t)) s"
    local entry=$part/entry
    mv "$part/stage$ffmpeg_dir" "$entry"
    cp "$source/COPYING.GPLv2" "$entry/COPYING.GPLv2"
    # dav1d is linked in too: its licence goes with FFmpeg's.
    cp "$dav1d_dir/COPYING" "$entry/dav1d-COPYING"
    echo "$dav1d_version" >"$entry/dav1d-debian-version"
    basename "$source" | sed 's/^ffmpeg-//' >"$entry/version"
    echo "$version" >"$entry/debian-version"
    ffmpeg_configure | sed 's|PREFIX|<prefix>|' >"$entry/configuration"
    touch "$entry/done"
    cache_commit "$entry" "$ffmpeg_dir" done
    rm -rf "$part"
    # Builds for other keys.
    cache_prune ffmpeg-mingw "$ffmpeg_dir"
}

# Wine in a prefix of its own, so that nothing is written to the home folder;
# no menu entries, no debug output.
wine_environment() {
    export WINEPREFIX=$out/wine
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    # Wine makes a new prefix on its first start; several first starts at once
    # (the build lists the tests of its test programs in parallel) race over
    # it, so one start makes it first.
    wineboot -i >/dev/null 2>&1 || { echo "wine could not set up $WINEPREFIX" >&2; exit 1; }
    wineserver -w
}

build_programs() {
    local optionparser
    optionparser=$(dirname "$(find /usr/include -name optionparser.h -path '*optionparser*' | head -1)")
    forget_other_ffmpeg "$out" "$ffmpeg_dir"
    PKG_CONFIG_LIBDIR=$ffmpeg_dir/lib/pkgconfig cmake -S . -B "$out" \
        -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
        -DOPTIONPARSER_INCLUDE_DIR="$optionparser" -DZTM_BUILD_BENCH=OFF -DZTM_BUILD_TESTS=ON \
        -DZTM_GTEST_SOURCE_DIR=/usr/src/googletest \
        -DFFMPEG_PROGRAM="$ffmpeg_dir/bin/ffmpeg.exe" -DFFPROBE_PROGRAM="$ffmpeg_dir/bin/ffprobe.exe" \
        >/dev/null
    cmake --build "$out" -j "$(jobs)"
    for program in "$out/$ZTMENCODE_PROGRAM.exe" "$out/$ZTMDECODE_PROGRAM.exe" "$out/$ZTMCONVERT_PROGRAM.exe"; do
        file -b "$program" | grep -q 'PE32+ executable.*x86-64' || { echo "$program is not a Windows x86-64 program" >&2; exit 1; }
        if x86_64-w64-mingw32-objdump -p "$program" | grep 'DLL Name' | grep -viqE 'kernel32|msvcrt|user32|advapi32|shell32|bcrypt|ws2_32|ole32|gdi32|secur32|psapi|shlwapi'; then
            echo "$program needs a DLL that Windows does not have:" >&2
            x86_64-w64-mingw32-objdump -p "$program" | grep 'DLL Name' >&2
            exit 1
        fi
    done
}

# One shard of a test program under Wine. Wine answers 0 for a program that
# crashed into its debugger, so only GoogleTest's closing summary counts as
# finishing.
run_shard() {
    local program=$1 shard=$2 shards=$3 log=$4
    (cd "$(dirname "$program")" && GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
        wine "./$(basename "$program")" --gtest_brief=1 >"$log" 2>&1) &&
        grep -q '^\[  PASSED  \]' "$log"
}

# Under Wine, starting a process costs more than most tests take: each test
# program runs whole rather than once per test (as CTest would), split in as
# many shards as there are cores, all at once. A shard that fails runs once
# more on its own (now and then Wine crashes in a new prefix, or a child
# program does not start); one that fails again has its output shown.
run_tests_under_wine() {
    local program shard shards=$(jobs) logs=$out/wine-tests failed=0
    local -a pids=() names=() programs=() indexes=()
    rm -rf "$logs"
    mkdir -p "$logs"
    while read -r program; do
        for ((shard = 0; shard < shards; shard++)); do
            local log=$logs/$(basename "$program" .exe)-$shard.log
            run_shard "$program" "$shard" "$shards" "$log" &
            pids+=($!)
            names+=("$log")
            programs+=("$program")
            indexes+=("$shard")
        done
    done < <(find "$out" -name '*_tests.exe' -not -path '*/googletest/*' | sort)
    [ ${#pids[@]} -gt 0 ] || { echo "no test programs in $out" >&2; exit 1; }
    for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then
            echo "${names[$i]} did not finish; its end, then once more:" >&2
            mv "${names[$i]}" "${names[$i]%.log}.first"
            tail -15 "${names[$i]%.log}.first" >&2
            if ! run_shard "${programs[$i]}" "${indexes[$i]}" "$shards" "${names[$i]}"; then
                echo "== ${names[$i]}:" >&2
                cat "${names[$i]}" >&2
                failed=1
            fi
        fi
    done
    local passed skipped
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$logs"/*.log | awk '{s += $1} END {print s + 0}')
    skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$logs"/*.log | awk '{s += $1} END {print s + 0}')
    echo "Under Wine: $passed tests passed, $skipped skipped (Windows has no fork, or its FFmpeg lacks what they use)"
    [ "$failed" = 0 ] || { echo "tests failed under Wine" >&2; exit 1; }
}

# Streams and pictures of the .exe files against the Linux build's, byte for
# byte, on the demo clips.
compare_with_linux() {
    release_build ztmencode ztmdecode ztmconvert >/dev/null
    local compare=$out/same-bytes
    rm -rf "$compare"
    mkdir -p "$compare/linux" "$compare/windows"
    xz -dc demo/city_ws_100.raw.xz >"$compare/city_ws.raw"
    xz -dc demo/city_fs_60.raw.xz >"$compare/city_fs.raw"
    # name | program | options and input (in the comparison folder) | output
    local cases=(
        "ws|ztmencode|city_ws.raw|stream.ztm"
        "ws-bayer4-3threads|ztmencode|-d bayer4 -t 3 city_ws.raw|stream.ztm"
        "fs-simple|ztmencode|-i fs -d simple city_fs.raw|stream.ztm"
        "ws-pictures|ztmencode|-o seq -f 3 city_ws.raw|pic"
        "decode-ws|ztmdecode|-o raw linux/ws/stream.ztm|decoded.raw"
        "decode-fs-pictures|ztmdecode|-i fs linux/fs-simple/stream.ztm|pic"
    )
    local entry name program arguments output system dir
    DIFFERENCES=0
    for entry in "${cases[@]}"; do
        IFS='|' read -r name program arguments output <<<"$entry"
        for system in linux windows; do
            dir=$system/$name
            mkdir -p "$compare/$dir"
            local command
            case $program in
                ztmencode) command=$ZTMENCODE_PROGRAM ;;
                ztmdecode) command=$ZTMDECODE_PROGRAM ;;
            esac
            if [ "$system" = linux ]; then
                command=$top/build/$command
            else
                command="wine $out/$command.exe"
            fi
            # Relative names, which both sides read alike.
            (cd "$compare" && $command $arguments "$dir/$output" >/dev/null 2>&1) ||
                { echo "FAILED: $system $name" >&2; DIFFERENCES=$((DIFFERENCES + 1)); }
        done
        same_case_files "$compare/linux/$name" "$compare/windows/$name" "$name"
    done
    same_bytes_verdict Linux Windows || exit 1
    # ztmconvert against the x86-64 Linux build's streams.
    same_conversions build-windows/same-conversions Linux run_here "build/$ZTMCONVERT_PROGRAM" \
        Windows run_here "wine build-windows/$ZTMCONVERT_PROGRAM.exe" || exit 1
    # And on the codec table's clips, those the tests under Wine cannot make
    # among them.
    same_codec_conversions build-windows/same-codecs "" Linux run_here "build/$ZTMCONVERT_PROGRAM" \
        Windows run_here "wine build-windows/$ZTMCONVERT_PROGRAM.exe" || exit 1
}

stage "windows: static FFmpeg for MinGW"
cache_lock ffmpeg-mingw
ffmpeg_ensure
cache_unlock
stage_end
[ "$option" != --ffmpeg-only ] || exit 0
wine_environment
stage "windows: the three programs and their tests"
build_programs
stage_end
if [ "$option" != --no-tests ]; then
    stage "windows: the test suite under Wine"
    run_tests_under_wine
    stage_end
fi
stage "windows: same bytes as Linux"
compare_with_linux
stage_end
echo "The Windows programs wrote the same bytes as Linux. ($((SECONDS - started)) s in all)"
