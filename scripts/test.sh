#!/usr/bin/env bash
# Builds and runs the whole test suite: under AddressSanitizer +
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, a
# short fuzzing run of ztmdecode's stream reader, the suite without SIMD
# kernels, the Release build, and last the browser edition against the
# Release programs: the encoder in WebAssembly in node (kernel checker, same
# bytes as ztmencode) and the page in Debian's Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

ensure_packages $TEST_PACKAGES

build_and_test() {
    local dir=$1 filter=$2
    shift 2
    cmake -S . -B "$dir" -DZTM_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build "$dir" -j "$(jobs)"
    (cd "$dir" && ctest --output-on-failure -j "$(jobs)" ${filter:+-R "$filter"})
}

# Builds the ZTM stream reader's libFuzzer target with clang and runs it
# briefly, seeded with a few frames of both modes encoded on the spot (six
# frames, so the table banks wrap round).
fuzz_stream_reader() {
    local dir=$1
    CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZTM_BUILD_TESTS=OFF -DZTMDECODE_FUZZER=ON >/dev/null
    cmake --build "$dir" -j "$(jobs)" --target ztmencode ztmdecode_fuzz
    rm -rf "$dir/fuzz-seeds" "$dir/fuzz-corpus"
    mkdir -p "$dir/fuzz-seeds" "$dir/fuzz-corpus"
    xz -dc demo/city_ws_100.raw.xz > "$dir/city_ws.raw"
    xz -dc demo/city_fs_60.raw.xz > "$dir/city_fs.raw"
    "$dir/ztmencode" -f 6 "$dir/city_ws.raw" "$dir/fuzz-seeds/ws6.ztm" >/dev/null
    "$dir/ztmencode" -f 1 -s 20 "$dir/city_ws.raw" "$dir/fuzz-seeds/ws1.ztm" >/dev/null
    "$dir/ztmencode" -i fs -f 6 "$dir/city_fs.raw" "$dir/fuzz-seeds/fs6.ztm" >/dev/null
    "$dir/ztmencode" -i fs -f 1 -s 30 "$dir/city_fs.raw" "$dir/fuzz-seeds/fs1.ztm" >/dev/null
    "$dir/programs/ztmdecode/ztmdecode_fuzz" -max_total_time=30 -rss_limit_mb=2048 -max_len=8192 \
        -artifact_prefix="$dir/" "$dir/fuzz-corpus" "$dir/fuzz-seeds"
}

echo "== Sanitizers: address + undefined"
build_and_test build-asan "" -DCMAKE_BUILD_TYPE=Debug -DZTM_SANITIZE=address,undefined -DZTM_BUILD_BENCH=OFF
echo "== Sanitizer: thread (tests that start worker threads, and the converter runs)"
build_and_test build-tsan "Thread|Distance|KMeans|Footage|ztmconvert.Convert" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZTM_SANITIZE=thread -DZTM_BUILD_BENCH=OFF
echo "== Fuzzing the ZTM stream reader (30 s)"
fuzz_stream_reader build-fuzz
echo "== Portable build: scalar distance kernel only"
build_and_test build-nosimd "" -DCMAKE_BUILD_TYPE=Release -DZTM_SIMD=OFF -DZTM_BUILD_BENCH=OFF
echo "== Release"
build_and_test build "" -DCMAKE_BUILD_TYPE=Release
echo "== Browser edition: WebAssembly encoder in node, the page in Chromium"
bash scripts/web.sh --build-only
bash scripts/wasm.sh --tests
node build-wasm/kernelTests.cjs
ZTM_BUILD_DIR=build node --test tests/api/ tests/web/
