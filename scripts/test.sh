#!/usr/bin/env bash
# Builds and runs the whole test suite: the Release build and all its tests
# first; then the suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# the threaded tests under ThreadSanitizer, a short fuzzing run of
# ztmdecode's stream reader, the encoder without SIMD kernels, and last the
# browser edition against the Release programs: the encoder in WebAssembly
# in node (kernel checker, same bytes as ztmencode) and the page in Debian's
# Chromium.
#
#   scripts/test.sh [--fast | --full]
#
# --fast: the Release build and its suite only (.ci/fast; a few minutes).
# --full: all but that (.ci/full runs it after .ci/fast); it uses the Release
# build in build/, and builds it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

fast=1
full=1
case "${1:-}" in
    --fast) full=0 ;;
    --full) fast=0 ;;
    "") ;;
    *) echo "usage: $0 [--fast | --full]" >&2; exit 2 ;;
esac

if [ "$full" = 1 ]; then
    ensure_packages $TEST_PACKAGES
else
    ensure_packages $SUITE_PACKAGES
fi

# Configures DIR with the tests and the options given, builds TARGETS (all
# when empty) and runs the tests that FILTER matches and EXCLUDE does not
# (all when empty).
build_and_test() {
    local dir=$1 targets=$2 filter=$3 exclude=$4
    shift 4
    cmake -S . -B "$dir" -DZTM_BUILD_TESTS=ON "$@" >/dev/null
    if [ -n "$targets" ]; then
        # shellcheck disable=SC2086
        cmake --build "$dir" -j "$(jobs)" --target $targets
    else
        cmake --build "$dir" -j "$(jobs)"
    fi
    (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$(jobs)" ${filter:+-R "$filter"} ${exclude:+-E "$exclude"})
}

# Builds the ZTM stream reader's libFuzzer target with clang and runs it
# briefly, seeded with a few frames of both modes encoded on the spot by the
# Release ztmencode (six frames, so the table banks wrap round).
fuzz_stream_reader() {
    local dir=$1
    release_build ztmencode >/dev/null
    CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZTM_BUILD_TESTS=OFF -DZTMDECODE_FUZZER=ON -DZTM_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "$(jobs)" --target ztmdecode_fuzz
    rm -rf "$dir/fuzz-seeds" "$dir/fuzz-corpus"
    mkdir -p "$dir/fuzz-seeds" "$dir/fuzz-corpus"
    xz -dc demo/city_ws_100.raw.xz > "$dir/city_ws.raw"
    xz -dc demo/city_fs_60.raw.xz > "$dir/city_fs.raw"
    local encoder=build/$ZTMENCODE_PROGRAM
    "$encoder" -f 6 "$dir/city_ws.raw" "$dir/fuzz-seeds/ws6.ztm" >/dev/null
    "$encoder" -f 1 -s 20 "$dir/city_ws.raw" "$dir/fuzz-seeds/ws1.ztm" >/dev/null
    "$encoder" -i fs -f 6 "$dir/city_fs.raw" "$dir/fuzz-seeds/fs6.ztm" >/dev/null
    "$encoder" -i fs -f 1 -s 30 "$dir/city_fs.raw" "$dir/fuzz-seeds/fs1.ztm" >/dev/null
    "$dir/$(dirname "$ZTMDECODE_PROGRAM")/ztmdecode_fuzz" -max_total_time=30 -rss_limit_mb=2048 -max_len=8192 \
        -artifact_prefix="$dir/" "$dir/fuzz-corpus" "$dir/fuzz-seeds"
}

if [ "$fast" = 1 ]; then
    stage "Release: build"
    release_build
    stage_end
    stage "Release: the whole suite"
    (cd build && ctest --output-on-failure --no-tests=error -j "$(jobs)")
    stage_end
fi

[ "$full" = 1 ] || exit 0

# At -O1, as the sanitizers' own documentation advises: every check stays,
# and the encoder runs several times faster than at -O0 (the converter's
# tests encode thousands of frames).
stage "Sanitizers: address + undefined, the whole suite"
build_and_test build-asan "" "" "" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DZTM_SANITIZE=address,undefined -DZTM_BUILD_BENCH=OFF
stage_end

# The converter's threads (decoding, encoding, the queue between them) meet
# in every run alike; its runs here cover the ways a run ends: whole, cut
# short by -f, by a failure on either side, by a signal; with --score, its
# fidelity's thread, whole and cut short by a failure. Left out: the
# converter's comparisons with the ffmpeg tool (Options/SameStream...,
# Sources/EvenlySpaced..., SourceTiming..., and FromLands..., RateAndPart...
# below), whose differences are worked out in the decoding thread alone; at
# many times their native time under ThreadSanitizer they took most of its
# stage.
stage "Sanitizer: thread (the tests that start worker threads, and the converter's runs)"
build_and_test build-tsan "ztm_tests ztmconvert_tests" \
    "Thread|Distance|KMeans|Footage|ztmconvert\.Convert|ztmconvert\.Score|FileSizeLimitFailsCleanly" \
    '^ztmconvert\.Convert\.(FromLandsOnThePictureAskedFor|RateAndPartOfTheVideo)$' \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZTM_SANITIZE=thread -DZTM_BUILD_BENCH=OFF
stage_end

stage "Fuzzing the ZTM stream reader (30 s)"
fuzz_stream_reader build-fuzz
stage_end

# Without SIMD only the encoder's distance kernel changes: the encoder's own
# tests run (the kernel checker among them: the scalar kernel against the
# reference), and its streams and pictures must be the SIMD build's, byte
# for byte. The converter, the reader and the manual pages hold no kernel
# code; the Release suite has run their tests.
stage "Portable build: scalar distance kernel only"
build_and_test build-nosimd "ztmencode ztmdecode ztm_tests" "" '^(conversion|ztmconvert|ztmdecode|packaging|layering)\.|_NOT_BUILT$' \
    -DCMAKE_BUILD_TYPE=Release -DZTM_SIMD=OFF -DZTM_BUILD_BENCH=OFF
release_build ztmencode ztmdecode >/dev/null
same_bytes build-nosimd/same-bytes simd run_here build no-simd run_here build-nosimd
stage_end

# FFmpeg's libraries for WebAssembly come from the cache; the first run on
# a machine builds them from Debian's source (about 15 minutes).
stage "Browser edition: FFmpeg for WebAssembly"
bash scripts/ffmpeg-wasm.sh >/dev/null
stage_end

stage "Browser edition: the encoder and the converter in node, the page in Chromium"
release_build ztmencode ztmdecode ztmconvert >/dev/null
bash scripts/web.sh --build-only
bash scripts/wasm.sh --tests
node build-wasm/kernelTests.cjs
# Two test files at a time: node runs one fewer than the cores, one at a
# time on CI's two, and one file alone leaves a core idle much of the time
# (on two cores: 89 s for these tests against 118 s).
ZTM_BUILD_DIR=build node --test --test-concurrency=2 tests/web/
stage_end
