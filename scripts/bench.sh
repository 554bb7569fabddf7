#!/usr/bin/env bash
# Encoder speed on the demo clips, ws (100 frames) and fs (60 frames):
#   - frames per second with one and with two threads (whole runs, start-up
#     included; best and median of the repeats, runs of the builds taken in
#     turn so that both see the same machine load);
#   - instructions per frame under callgrind (one thread, default options,
#     start-up included), which does not drift with machine load;
#   - peak memory (maximum resident set size, and the heap peak under
#     massif);
#   - ztmdecode's peak memory on sparse all-zero ws streams (well formed:
#     code 0 is legal) from 1 frame to 1 GB; it should not grow.
# And ztmconvert on H.264 clips it makes from the sample video (300 frames
# of 1280x720 and of 1920x1080): its wall time beside the two-step route
# (ffmpeg recipe to a raw file, then ztmencode) and beside ffmpeg decoding
# and filtering alone, and its peak memory beside ffmpeg's.
#
# And the browser edition: the WebAssembly encoder in Chromium beside the
# native ztmencode -t 1 on the demo clips, and the page converting the demo
# mp4 (bench/webBench.mjs).
#
#   scripts/bench.sh [-r REPEATS] [-m] [-d] [-c] [-w] [-e ARM64_BUILD_DIR] [-W WINDOWS_BUILD_DIR] [PLAIN_BUILD_DIR]
#
# -W measures the frames per second of the Windows build (build-windows/ of
# scripts/build-windows.sh) beside this one, under Wine on this machine:
# Wine's speed, not Windows'; nothing else is measured then.
# PLAIN_BUILD_DIR: a build of the plain implementation to measure side by
# side. -e measures the frames per second of an arm64 build (build-arm64/ of
# scripts/arm64.sh) beside this one, emulated by qemu-user through the
# binfmt entry scripts/arm64.sh registers: emulated speed, not a Raspberry
# Pi's; nothing else is measured then. -m also runs the Google Benchmark timings of the kernels, builders
# and character choice (bench/). -d measures ztmdecode's memory alone, -c
# ztmconvert alone, -w the browser edition alone. Builds into build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

# ztmconvert against the ffmpeg command-line tool on clips made here.
median_of() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
seconds_of() {
    local start end
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$EPOCHREALTIME
    echo "$end - $start" | bc -l
}
peak_kb() {
    /usr/bin/time -f "%M" -o "$scratch/rss" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    tail -1 "$scratch/rss"
}
two_step() {
    ffmpeg -nostdin -loglevel error -y -i "$1" "${scaler[@]}" -vf "$recipe" -f rawvideo "$scratch/route.raw" &&
        build-bench/ztmencode "$scratch/route.raw" "$scratch/route.ztm"
}
converter_bench() {
    recipe="scale=256:144:force_original_aspect_ratio=increase,crop=256:144,format=gray"
    scaler=(-sws_flags bicubic+accurate_rnd+bitexact)
    local size clip
    for size in 1280x720 1920x1080; do
        clip="$clips/city_$size.mp4"
        [ -f "$clip" ] || ffmpeg -nostdin -loglevel error -y -stream_loop 2 -i demo/city_640x360_100.mp4 \
            -vf "scale=${size/x/:}" -frames:v 300 -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p "$clip"
    done
    clip="$clips/city_1280x720.mp4"
    echo
    echo "ztmconvert, 300 frames of 1280x720 H.264 to ws (seconds, median of $repeats runs taken in turn)"
    local convert="" route="" decode=""
    for ((r = 0; r < repeats; r++)); do
        convert+="$(seconds_of "build-bench/$ZTMCONVERT_PROGRAM" -q "$clip" "$scratch/convert.ztm") "
        route+="$(seconds_of two_step "$clip") "
        decode+="$(seconds_of ffmpeg -nostdin -loglevel error -i "$clip" "${scaler[@]}" -vf "$recipe" -f null -) "
    done
    cmp -s "$scratch/convert.ztm" "$scratch/route.ztm" || echo "WARNING: the streams of the two routes differ"
    convert=$(echo "$convert" | median_of)
    route=$(echo "$route" | median_of)
    decode=$(echo "$decode" | median_of)
    printf "%-46s %8.3f\n" "ztmconvert" "$convert" \
        "two-step: ffmpeg recipe to raw, then ztmencode" "$route" \
        "ffmpeg decoding and filtering alone (-f null)" "$decode"
    printf "ztmconvert / two-step: %.2f   ztmconvert / ffmpeg alone: %.2f\n" \
        "$(echo "$convert / $route" | bc -l)" "$(echo "$convert / $decode" | bc -l)"
    echo
    echo "Peak resident memory in KB (median of 5 runs)"
    printf "%-10s %12s %12s %10s\n" clip ztmconvert "ffmpeg alone" difference
    for size in 1280x720 1920x1080; do
        clip="$clips/city_$size.mp4"
        local mine="" theirs=""
        for ((r = 0; r < 5; r++)); do
            mine+="$(peak_kb "build-bench/$ZTMCONVERT_PROGRAM" -q "$clip" "$scratch/convert.ztm") "
            theirs+="$(peak_kb ffmpeg -nostdin -loglevel error -i "$clip" "${scaler[@]}" -vf "$recipe" -f null -) "
        done
        mine=$(echo "$mine" | median_of)
        theirs=$(echo "$theirs" | median_of)
        printf "%-10s %12d %12d %10d\n" "$size" "$mine" "$theirs" $((mine - theirs))
    done
}

repeats=7
micro=0
decoderOnly=0
converter_only=0
web_only=0
emulated=""
under_wine=""
while getopts "r:mdcwe:W:" option; do
    case $option in
        r) repeats=$OPTARG ;;
        m) micro=1 ;;
        d) decoderOnly=1 ;;
        c) converter_only=1 ;;
        w) web_only=1 ;;
        e) emulated=$OPTARG ;;
        W) under_wine=$(cd "$OPTARG" && pwd) ;;
        *) echo "usage: $0 [-r REPEATS] [-m] [-d] [-c] [-w] [-e ARM64_BUILD_DIR] [-W WINDOWS_BUILD_DIR] [PLAIN_BUILD_DIR]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

ensure_packages $BENCH_PACKAGES
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZTM_BUILD_TESTS=OFF -DZTM_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(jobs)" --target ztmencode ztmdecode ztmconvert ztm_bench >/dev/null

builds=("build-bench")
names=("this")
if [ $# -ge 1 ]; then
    builds+=("$(cd "$1" && pwd)")
    names+=("plain")
fi
if [ -n "$emulated" ]; then
    . scripts/arm64-root.sh
    if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || ! arm64_root_is_complete; then
        echo "No qemu-user entry for arm64 programs, or no build root: run scripts/arm64.sh first." >&2
        exit 1
    fi
    # qemu finds the arm64 loader and libraries in the build root.
    export QEMU_LD_PREFIX=$ARM64_ROOT
    builds+=("$(cd "$emulated" && pwd)")
    names+=("qemu")
fi

clips=build-bench/clips
mkdir -p "$clips"
for clip in city_ws_100 city_fs_60; do
    [ -f "$clips/$clip.raw" ] || xz -dc "demo/$clip.raw.xz" > "$clips/$clip.raw"
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -n "$under_wine" ]; then
    # Wine in a prefix of its own in the scratch folder, started once so
    # that the runs do not count its set-up.
    export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
    wine "$under_wine/ztmencode.exe" --version >/dev/null 2>&1 || true
    mkdir -p "$scratch/wine-build"
    printf '#!/bin/sh\nexec wine "%s/ztmencode.exe" "$@"\n' "$under_wine" >"$scratch/wine-build/ztmencode"
    chmod +x "$scratch/wine-build/ztmencode"
    builds+=("$scratch/wine-build")
    names+=("wine")
    # Wine's server of that prefix ends before the scratch folder goes.
    trap 'wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
fi

# Peak resident memory of ztmdecode, --check and -o raw, on sparse ws streams
# of growing length. Decoding every frame of the longest takes a while, so
# -o raw stops at 100 MB.
decoder_memory() {
    echo "ztmdecode peak memory: maximum resident set size in KB"
    printf "%-12s %12s %10s %10s\n" stream bytes check raw
    local frames size check raw
    for frames in 1 1300 130000 1398101; do
        size=$((1024 + 768 * frames))
        truncate -s 0 "$scratch/sparse.ztm"
        truncate -s "$size" "$scratch/sparse.ztm"
        check=$(/usr/bin/time -f "%M" "build-bench/$ZTMDECODE_PROGRAM" --check "$scratch/sparse.ztm" 2>&1 >/dev/null | tail -1)
        raw="-"
        if [ "$frames" -le 130000 ]; then
            raw=$(/usr/bin/time -f "%M" "build-bench/$ZTMDECODE_PROGRAM" -o raw "$scratch/sparse.ztm" /dev/null 2>&1 |
                tail -1)
        fi
        printf "%-12s %12d %10s %10s\n" "$frames frames" "$size" "$check" "$raw"
    done
}

if [ "$decoderOnly" = 1 ]; then
    decoder_memory
    exit 0
fi

clip_of() { [ "$1" = ws ] && echo "$clips/city_ws_100.raw" || echo "$clips/city_fs_60.raw"; }
frames_of() { [ "$1" = ws ] && echo 100 || echo 60; }

# Seconds of one whole encode.
encode_seconds() {
    local program=$1 mode=$2 threads=$3 start end
    start=$EPOCHREALTIME
    "$program" -i "$mode" -t "$threads" "$(clip_of "$mode")" "$scratch/out.ztm" >/dev/null
    end=$EPOCHREALTIME
    echo "$end - $start" | bc -l
}

# The WebAssembly encoder and the page in Debian's Chromium.
web_bench() {
    ensure_packages $WASM_PACKAGES chromium
    bash scripts/web.sh --build-only >/dev/null
    [ -f "$clips/city_1280x720_10s.mp4" ] || ffmpeg -nostdin -loglevel error -y -stream_loop 2 \
        -i demo/city_640x360_100.mp4 -vf scale=1280:720 -t 10 -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p \
        "$clips/city_1280x720_10s.mp4"
    echo
    node bench/webBench.mjs build-bench "$clips" "$repeats"
}

echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores"
if [ "$web_only" = 1 ]; then
    web_bench
    exit 0
fi
if [ "$converter_only" = 1 ]; then
    converter_bench
    exit 0
fi
echo
echo "Frames per second (best / median of $repeats runs)"
printf "%-6s %-5s %-8s %10s %10s\n" mode build threads best median
for mode in ws fs; do
    for threads in 1 2; do
        declare -A times=()
        for ((r = 0; r < repeats; r++)); do
            for b in "${!builds[@]}"; do
                times[$b]+="$(encode_seconds "${builds[$b]}/ztmencode" "$mode" "$threads") "
            done
        done
        for b in "${!builds[@]}"; do
            read -r best median < <(echo "${times[$b]}" | tr ' ' '\n' | grep . | sort -g |
                awk '{v[NR] = $1} END {print v[1], v[int((NR + 1) / 2)]}')
            printf "%-6s %-5s %-8s %10.1f %10.1f\n" "$mode" "${names[$b]}" "$threads" \
                "$(echo "$(frames_of "$mode") / $best" | bc -l)" "$(echo "$(frames_of "$mode") / $median" | bc -l)"
        done
        unset times
    done
done
if [ -n "$emulated" ]; then
    echo "qemu: the arm64 build emulated by qemu-user on this machine, not a Raspberry Pi's speed"
    exit 0
fi
if [ -n "$under_wine" ]; then
    echo "wine: the Windows build under Wine on this machine (its start included), not Windows' speed"
    exit 0
fi

echo
echo "Instructions per frame (callgrind, one thread, whole clip, start-up included)"
for mode in ws fs; do
    for b in "${!builds[@]}"; do
        valgrind --tool=callgrind --callgrind-out-file="$scratch/callgrind.out" \
            "${builds[$b]}/ztmencode" -i "$mode" "$(clip_of "$mode")" "$scratch/out.ztm" \
            >/dev/null 2>"$scratch/callgrind.log"
        total=$(sed -n 's/.*Collected : *//p' "$scratch/callgrind.log")
        printf "%-6s %-5s %12d\n" "$mode" "${names[$b]}" $((total / $(frames_of "$mode")))
    done
done

echo
echo "Peak memory: maximum resident set size in KB (least / median of 5 runs; it moves"
echo "by a few pages from run to run) and heap peak in bytes (massif, exact)"
printf "%-6s %-5s %-8s %8s %8s %12s\n" mode build threads least median heap
for mode in ws fs; do
    for threads in 1 2; do
        for b in "${!builds[@]}"; do
            program="${builds[$b]}/ztmencode"
            for ((r = 0; r < 5; r++)); do
                /usr/bin/time -f "%M" -o "$scratch/rss" \
                    "$program" -i "$mode" -t "$threads" "$(clip_of "$mode")" "$scratch/out.ztm" >/dev/null
                cat "$scratch/rss"
            done | sort -n > "$scratch/rss-all"
            heap="-"
            if [ "$threads" = 1 ]; then
                valgrind --tool=massif --massif-out-file="$scratch/massif.out" \
                    "$program" -i "$mode" "$(clip_of "$mode")" "$scratch/out.ztm" >/dev/null 2>&1
                heap=$(awk -F= '/mem_heap_B/ {h = $2} /mem_heap_extra_B/ {if (h + $2 > m) m = h + $2} END {print m}' \
                    "$scratch/massif.out")
            fi
            printf "%-6s %-5s %-8s %8s %8s %12s\n" "$mode" "${names[$b]}" "$threads" \
                "$(head -1 "$scratch/rss-all")" "$(sed -n 3p "$scratch/rss-all")" "$heap"
        done
    done
done

echo
decoder_memory

if [ "$micro" = 1 ]; then
    echo
    build-bench/bench/ztm_bench
fi

converter_bench
web_bench
