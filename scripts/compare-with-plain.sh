#!/usr/bin/env bash
# Encodes the demo clips and a few tie-heavy variants of them with a plain
# reference build and with this build, and compares every output byte: ZTM
# streams and TGA sequences, both image modes, all dither modes, thread
# counts 1 to 32, several start frames and loop counts.
#
#   scripts/compare-with-plain.sh PLAIN_BUILD_DIR [BUILD_DIR]
#
# PLAIN_BUILD_DIR holds the ztmencode of the plain implementation (for
# example the first commit built on its own); BUILD_DIR defaults to build/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
    echo "usage: $0 PLAIN_BUILD_DIR [BUILD_DIR]" >&2
    exit 2
fi
plain=$(cd "$1" && pwd)/ztmencode
fresh=$(cd "${2:-build}" && pwd)/ztmencode
for program in "$plain" "$fresh"; do
    [ -x "$program" ] || { echo "no ztmencode at $program" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for clip in city_ws_100 city_fs_60; do
    xz -dc "demo/$clip.raw.xz" > "$work/$clip.raw"
done
# Four grey levels only: many identical cells and equal distances, so every
# tie-break decides real cases.
levels=""
for ((i = 0; i < 256; i++)); do
    levels+=$(printf '\\%03o' $((i & 0xC0)))
done
LC_ALL=C tr '\000-\377' "$levels" < "$work/city_ws_100.raw" > "$work/posterized_ws.raw"
LC_ALL=C tr '\000-\377' "$levels" < "$work/city_fs_60.raw" > "$work/posterized_fs.raw"
# All black: every cell and every distance alike.
head -c $((256 * 144 * 48)) /dev/zero > "$work/black_ws.raw"
head -c $((256 * 192 * 48)) /dev/zero > "$work/black_fs.raw"

passed=0
failed=0

# compare CLIP OUTPUT_MODE ARGS...: one run of each build, outputs compared.
compare() {
    local clip=$1 output=$2
    shift 2
    local mode=ws
    case $clip in *fs*) mode=fs ;; esac
    local a="$work/plain" b="$work/fresh" target_a target_b
    rm -rf "$a" "$b"
    mkdir -p "$a" "$b"
    if [ "$output" = seq ]; then
        target_a="$a/f_"
        target_b="$b/f_"
    else
        target_a="$a/out.ztm"
        target_b="$b/out.ztm"
    fi
    local status_a=0 status_b=0
    "$plain" -i "$mode" -o "$output" "$@" "$work/$clip.raw" "$target_a" > /dev/null || status_a=$?
    "$fresh" -i "$mode" -o "$output" "$@" "$work/$clip.raw" "$target_b" > /dev/null || status_b=$?
    if [ "$status_a" = "$status_b" ] && diff -r "$a" "$b" > /dev/null && [ -n "$(ls "$a")" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "DIFFERENT: $clip -o $output $*"
    fi
}

for clip in city_ws_100 city_fs_60 posterized_ws posterized_fs black_ws black_fs; do
    for dither in bayer8 bayer4 simple; do
        compare "$clip" ztm -d "$dither"
        compare "$clip" ztm -d "$dither" -t 3
        compare "$clip" seq -d "$dither" -f 24
    done
    for start in 1 2 3 5 41; do
        compare "$clip" ztm -s "$start" -f 9
        compare "$clip" seq -s "$start" -f 5 -d bayer4
    done
    for loops in 1 2 30; do
        compare "$clip" ztm -l "$loops" -f 8
    done
done
for clip in city_ws_100 city_fs_60 posterized_fs; do
    for ((threads = 1; threads <= 32; threads++)); do
        compare "$clip" ztm -t "$threads" -f 10 -s 3
    done
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
