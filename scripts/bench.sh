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
# And the quality table (-q): ztmconvert --score on 150 frames of each clip
# of scripts/footage.sh (fetched first), with each tone and dither; and for
# two of them, pictures for the docs: the source, --tone recipe and the
# default side by side.
#
#   scripts/bench.sh [-r REPEATS] [-m] [-d] [-c] [-w] [-q [-g]] [-e ARM64_BUILD_DIR] [-W WINDOWS_BUILD_DIR] [PLAIN_BUILD_DIR]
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
# ztmconvert alone, -w the browser edition alone, -q the quality table alone;
# -g adds to it a grid of hand settings (--gamma, --contrast, dither) on
# --tone recipe, with each clip's best beside the default. Builds into
# build-bench/.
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
    ffmpeg -nostdin -loglevel error -y -flags +bitexact -i "$1" "${scaler[@]}" -vf "$recipe" -f rawvideo "$scratch/route.raw" &&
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
    # --tone recipe: the same frames as the two-step route, so the same
    # stream; the default and --score are timed beside it.
    local convert="" route="" decode="" automatic="" scored=""
    for ((r = 0; r < repeats; r++)); do
        convert+="$(seconds_of "build-bench/$ZTMCONVERT_PROGRAM" -q --tone recipe "$clip" "$scratch/convert.ztm") "
        route+="$(seconds_of two_step "$clip") "
        decode+="$(seconds_of ffmpeg -nostdin -loglevel error -flags +bitexact -i "$clip" "${scaler[@]}" -vf "$recipe" -f null -) "
        automatic+="$(seconds_of "build-bench/$ZTMCONVERT_PROGRAM" -q "$clip" "$scratch/auto.ztm") "
        scored+="$(seconds_of "build-bench/$ZTMCONVERT_PROGRAM" -q --tone recipe --score "$clip" "$scratch/scored.ztm") "
    done
    cmp -s "$scratch/convert.ztm" "$scratch/route.ztm" || echo "WARNING: the streams of the two routes differ"
    convert=$(echo "$convert" | median_of)
    route=$(echo "$route" | median_of)
    decode=$(echo "$decode" | median_of)
    automatic=$(echo "$automatic" | median_of)
    scored=$(echo "$scored" | median_of)
    printf "%-46s %8.3f\n" "ztmconvert --tone recipe" "$convert" \
        "two-step: ffmpeg recipe to raw, then ztmencode" "$route" \
        "ffmpeg decoding and filtering alone (-f null)" "$decode" \
        "ztmconvert (the default, --tone auto)" "$automatic" \
        "ztmconvert --tone recipe --score" "$scored"
    printf "ztmconvert / two-step: %.2f   ztmconvert / ffmpeg alone: %.2f\n" \
        "$(echo "$convert / $route" | bc -l)" "$(echo "$convert / $decode" | bc -l)"
    printf "the default / --tone recipe: %.2f   --score / without: %.2f\n" \
        "$(echo "$automatic / $convert" | bc -l)" "$(echo "$scored / $convert" | bc -l)"

    # What the exact inverse transform costs where it matters: ffmpeg's
    # decoding with and without -flags +bitexact, ztmconvert (always exact).
    clip="$clips/city_1280x720_asp.avi"
    [ -f "$clip" ] || ffmpeg -nostdin -loglevel error -y -i "$clips/city_1280x720.mp4" -c:v mpeg4 -vtag XVID \
        -bf 2 -q:v 4 "$clip"
    echo
    echo "300 frames of 1280x720 MPEG-4 ASP (Xvid) to ws (seconds, median of $repeats runs taken in turn)"
    local exact="" fastest="" asp=""
    for ((r = 0; r < repeats; r++)); do
        exact+="$(seconds_of ffmpeg -nostdin -loglevel error -flags +bitexact -i "$clip" "${scaler[@]}" -vf "$recipe" -f null -) "
        fastest+="$(seconds_of ffmpeg -nostdin -loglevel error -i "$clip" "${scaler[@]}" -vf "$recipe" -f null -) "
        asp+="$(seconds_of "build-bench/$ZTMCONVERT_PROGRAM" -q --tone recipe "$clip" "$scratch/asp.ztm") "
    done
    exact=$(echo "$exact" | median_of)
    fastest=$(echo "$fastest" | median_of)
    asp=$(echo "$asp" | median_of)
    printf "%-46s %8.3f\n" "ffmpeg -flags +bitexact, decoding alone" "$exact" \
        "ffmpeg, the processor's own transform" "$fastest" \
        "ztmconvert --tone recipe" "$asp"
    printf "exact / the processor's own: %.2f   ztmconvert / exact decoding alone: %.2f\n" \
        "$(echo "$exact / $fastest" | bc -l)" "$(echo "$asp / $exact" | bc -l)"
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

# The quality table. Runs go two at a time, each on one thread.
quality_frames=150
# tone and dither: the setting's name|ztmconvert's options. bayer8 is the
# dither when none is given, except with --tone auto, which picks its own.
quality_settings=(
    "recipe bayer8|--tone recipe -d bayer8"
    "recipe bayer4|--tone recipe -d bayer4"
    "recipe simple|--tone recipe -d simple"
    "linear bayer8|--tone linear -d bayer8"
    "linear bayer4|--tone linear -d bayer4"
    "linear simple|--tone linear -d simple"
    "auto|--tone auto"
)
# The clips pictured in docs/quality-<clip>.png: a dark one and one of people.
quality_pictured=(balle vtest)
quality_gammas=(0.25 0.3 0.35 0.4 0.45)
quality_contrasts=(1 1.25 1.5)
quality_dithers=(bayer8 bayer4 simple)

# Runs the jobs of a file, two at a time: lines "ID|START|CLIP|OPTIONS";
# each leaves ztmconvert's messages in $scored/ID.log (the stream itself is
# not kept).
score_jobs() {
    local id start clip options words running=0
    while IFS='|' read -r id start clip options; do
        read -ra words <<<"$options"
        nice "build-bench/$ZTMCONVERT_PROGRAM" -q --score --from "$start" -f "$quality_frames" "${words[@]}" \
            "$clip" - </dev/null >/dev/null 2>"$scored/$id.log" &
        running=$((running + 1))
        if [ "$running" -ge 2 ]; then
            wait -n || true
            running=$((running - 1))
        fi
    done <"$1"
    wait || true
}

# "M Q F" from the summary line of a run (M and Q are - when no frame
# counted); stops the bench when the run wrote none.
score_of() {
    local line
    line=$(sed -nE 's/^ztmconvert: .*, fidelity (-?[0-9.]+|-) dB \(P10 (-?[0-9.]+|-) dB\), flicker (-?[0-9.]+) %$/\1 \2 \3/p' \
        "$scored/$1.log")
    if [ -z "$line" ]; then
        echo "no score from run $1:" >&2
        cat "$scored/$1.log" >&2
        exit 1
    fi
    echo "$line"
}

# What --tone auto chose, as the summary line says it.
auto_choice_of() { sed -nE 's/^ztmconvert: .*, tone auto \(([^)]*)\), .*/\1/p' "$scored/$1.log"; }

# The source, --tone recipe and the default, each as a player shows it
# (ztmdecode), on the 30th frame from the clip's start, side by side at twice
# the size: docs/quality-NAME.png.
#   quality_picture NAME START CLIP
quality_picture() {
    local name=$1 start=$2 clip=$3 work=$scratch/picture-$1 setting mode height
    mkdir -p "$work"
    for setting in recipe default; do
        local options=()
        [ "$setting" = recipe ] && options=(--tone recipe)
        nice "build-bench/$ZTMCONVERT_PROGRAM" -q --from "$start" -f 30 "${options[@]}" "$clip" "$work/$setting.ztm" \
            2>"$work/$setting.log" || { cat "$work/$setting.log" >&2; exit 1; }
        # The image mode is the one ztmconvert chose for the clip.
        mode=$(sed -nE 's/^ztmconvert: .*: (ws|fs) \(.*/\1/p' "$work/$setting.log")
        "build-bench/$ZTMDECODE_PROGRAM" -i "$mode" "$work/$setting.ztm" "$work/$setting-" >/dev/null \
            2>"$work/$setting-decode.log" || { cat "$work/$setting-decode.log" >&2; exit 1; }
        cp "$(find "$work" -name "$setting-*.tga" | sort | tail -1)" "$work/$setting.tga"
    done
    height=144
    [ "$mode" = fs ] && height=192
    nice ffmpeg -nostdin -loglevel error -y -ss "$start" -flags +bitexact -i "$clip" -sws_flags bicubic+accurate_rnd+bitexact \
        -vf "scale=256:$height:force_original_aspect_ratio=increase,crop=256:$height,format=gray" \
        -frames:v 30 -f rawvideo "$work/source.raw"
    tail -c $((256 * height)) "$work/source.raw" >"$work/source.gray"
    # The TGA pictures' rows are stored bottom first: -auto-orient turns
    # them upright.
    convert -size "256x$height" -depth 8 "gray:$work/source.gray" "$work/recipe.tga" "$work/default.tga" \
        -auto-orient -bordercolor gray50 -border 1 +append -filter point -resize 200% "docs/quality-$name.png"
    echo "docs/quality-$name.png: $name at $start s + 29 frames; source | --tone recipe | default"
}

quality_bench() {
    bash scripts/footage.sh build-footage
    local list=build-footage/footage.list
    scored=$scratch/scored
    mkdir -p "$scored"
    local name set start clip entry setting n score m q f
    : >"$scratch/jobs"
    while IFS=$'\t' read -r name set start clip; do
        n=0
        for entry in "${quality_settings[@]}"; do
            echo "$name-$n|$start|$clip|${entry#*|}" >>"$scratch/jobs"
            n=$((n + 1))
        done
    done <"$list"
    echo
    echo "Running ztmconvert --score on $(wc -l <"$list") clips, $(wc -l <"$scratch/jobs") runs"
    score_jobs "$scratch/jobs"

    echo
    echo "Quality on $quality_frames frames from each clip's start: fidelity M (mean) and Q (10th percentile) in"
    echo "dB, higher is closer to the video; flicker in %, lower is steadier"
    printf "%-12s %-6s %-14s %8s %8s %8s  %s\n" clip set setting M Q flicker "auto chose"
    : >"$scratch/scores"
    while IFS=$'\t' read -r name set start clip; do
        n=0
        for entry in "${quality_settings[@]}"; do
            setting=${entry%%|*}
            score=$(score_of "$name-$n")
            read -r m q f <<<"$score"
            printf "%-12s %-6s %-14s %8s %8s %8s  %s\n" "$name" "$set" "$setting" "$m" "$q" "$f" \
                "$(auto_choice_of "$name-$n")"
            printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$set" "$setting" "$m" "$q" "$f" >>"$scratch/scores"
            n=$((n + 1))
        done
    done <"$list"

    echo
    echo "Mean M in dB per setting (clips with no counted frame left out)"
    printf "%-14s %8s %8s\n" setting judge tune
    for entry in "${quality_settings[@]}"; do
        setting=${entry%%|*}
        awk -F'\t' -v s="$setting" '$3 == s && $4 != "-" {sum[$2] += $4; n[$2]++}
            END {printf "%-14s %8s %8s\n", s, n["judge"] ? sprintf("%.2f", sum["judge"] / n["judge"]) : "-",
                n["tune"] ? sprintf("%.2f", sum["tune"] / n["tune"]) : "-"}' "$scratch/scores"
    done

    [ "$quality_grid" = 1 ] && quality_grid_bench "$list"

    echo
    for name in "${quality_pictured[@]}"; do
        entry=$(awk -F'\t' -v n="$name" '$1 == n' "$list")
        [ -n "$entry" ] || { echo "no clip $name in $list" >&2; exit 1; }
        IFS=$'\t' read -r name set start clip <<<"$entry"
        quality_picture "$name" "$start" "$clip"
    done
}

# The hand settings on --tone recipe: each clip's best M beside --tone
# auto's (from the table above).
quality_grid_bench() {
    local list=$1 name set start clip gamma contrast dither
    : >"$scratch/grid-jobs"
    while IFS=$'\t' read -r name set start clip; do
        for gamma in "${quality_gammas[@]}"; do
            for contrast in "${quality_contrasts[@]}"; do
                for dither in "${quality_dithers[@]}"; do
                    echo "$name-g$gamma-c$contrast-$dither|$start|$clip|--tone recipe --gamma $gamma --contrast $contrast -d $dither" \
                        >>"$scratch/grid-jobs"
                done
            done
        done
    done <"$list"
    echo
    echo "Hand settings on --tone recipe: --gamma ${quality_gammas[*]} x --contrast ${quality_contrasts[*]} x"
    echo "-d ${quality_dithers[*]}, $(wc -l <"$scratch/grid-jobs") runs"
    score_jobs "$scratch/grid-jobs"
    echo
    printf "%-12s %-6s %-30s %8s %8s   %8s %8s\n" clip set "best grid setting (by M)" M Q "auto M" "auto Q"
    : >"$scratch/grid-best"
    local best best_m best_q score m q f id
    while IFS=$'\t' read -r name set start clip; do
        best="" best_m="" best_q=""
        for gamma in "${quality_gammas[@]}"; do
            for contrast in "${quality_contrasts[@]}"; do
                for dither in "${quality_dithers[@]}"; do
                    id=$name-g$gamma-c$contrast-$dither
                    score=$(score_of "$id")
                    read -r m q f <<<"$score"
                    [ "$m" = - ] && continue
                    if [ -z "$best" ] || awk -v a="$m" -v b="$best_m" 'BEGIN {exit !(a > b)}'; then
                        best="gamma $gamma, contrast $contrast, $dither" best_m=$m best_q=$q
                    fi
                done
            done
        done
        score=$(awk -F'\t' -v n="$name" '$1 == n && $3 == "auto" {print $4, $5}' "$scratch/scores")
        read -r m q <<<"$score"
        printf "%-12s %-6s %-30s %8s %8s   %8s %8s\n" "$name" "$set" "${best:--}" "${best_m:--}" "${best_q:--}" "$m" "$q"
        printf '%s\t%s\t%s\n' "$set" "${best_m:--}" "$m" >>"$scratch/grid-best"
    done <"$list"
    awk -F'\t' '$2 != "-" && $3 != "-" {g[$1] += $2; a[$1] += $3; n[$1]++}
        END {for (s in n) printf "mean over the %s set: best grid %.2f dB, auto %.2f dB (%d clips)\n", s, g[s] / n[s], a[s] / n[s], n[s]}' \
        "$scratch/grid-best" | sort
}

repeats=7
micro=0
decoderOnly=0
converter_only=0
web_only=0
quality_only=0
quality_grid=0
emulated=""
under_wine=""
while getopts "r:mdcwqge:W:" option; do
    case $option in
        r) repeats=$OPTARG ;;
        m) micro=1 ;;
        d) decoderOnly=1 ;;
        c) converter_only=1 ;;
        w) web_only=1 ;;
        q) quality_only=1 ;;
        g) quality_grid=1 ;;
        e) emulated=$OPTARG ;;
        W) under_wine=$(cd "$OPTARG" && pwd) ;;
        *) echo "usage: $0 [-r REPEATS] [-m] [-d] [-c] [-w] [-q [-g]] [-e ARM64_BUILD_DIR] [-W WINDOWS_BUILD_DIR] [PLAIN_BUILD_DIR]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ "$quality_grid" = 1 ] && [ "$quality_only" = 0 ]; then
    echo "-g goes with -q" >&2
    exit 2
fi

ensure_packages $BENCH_PACKAGES
# The quality table's pictures are put together with ImageMagick.
[ "$quality_only" = 1 ] && ensure_packages imagemagick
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
    # 720p with a sound track, 4:2:0 and High 4:4:4.
    [ -f "$clips/city_1280x720_10s.mp4" ] || ffmpeg -nostdin -loglevel error -y -stream_loop 2 \
        -i demo/city_640x360_100.mp4 -f lavfi -i sine=frequency=440:sample_rate=48000 -map 0:v -map 1:a \
        -vf scale=1280:720 -t 10 -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p -c:a aac \
        "$clips/city_1280x720_10s.mp4"
    [ -f "$clips/city_1280x720_10s_444.mp4" ] || ffmpeg -nostdin -loglevel error -y -i "$clips/city_1280x720_10s.mp4" \
        -c:v libx264 -preset fast -crf 20 -pix_fmt yuv444p -c:a copy "$clips/city_1280x720_10s_444.mp4"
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
if [ "$quality_only" = 1 ]; then
    quality_bench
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
