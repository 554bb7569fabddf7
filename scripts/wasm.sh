#!/usr/bin/env bash
# Builds the encoder core for WebAssembly with Debian's emscripten, single
# threaded with the wasm SIMD kernel, into build-wasm/:
#   ztmencoder.mjs    the encoder behind the C interface of src/api, an ES
#                     module (wasm inlined) for the page's worker and node
#   kernelTests.cjs    the distance kernel checker (GoogleTest), run in node
# Usage: scripts/wasm.sh [--tests]   (--tests also builds kernelTests.cjs)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

ensure_packages $WASM_PACKAGES
# Debian's emscripten finds its JS optimiser's acorn through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

out=build-wasm
mkdir -p "$out/obj"
flags=(-std=c++17 -O3 -msimd128 -msse2 -Wall -Wextra -Isrc)

# The distance kernels; those of other processors compile to nothing here.
kernels=(src/optimiser/sad.cpp src/optimiser/sadSse2.cpp src/optimiser/sadAvx2.cpp src/optimiser/sadAvx512.cpp
         src/optimiser/sadNeon.cpp src/optimiser/sadWasm.cpp)
# The core without the command line, the C interface and the stream reader
# that gives the picture a player shows.
sources=(src/state/state.cpp src/blocks/blocks.cpp src/dither/dither.cpp src/optimiser/distance.cpp
         "${kernels[@]}" src/optimiser/kMeans.cpp src/writers/ztmWriter.cpp src/writers/tgaWriter.cpp
         src/run/encoderRun.cpp src/api/encoderApi.cpp src/reader/streamReader.cpp)

compile() {
    local src=$1 obj=$2
    shift 2
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find src -name '*.h' -newer "$obj" | head -1)" ]; then
        em++ "${flags[@]}" "$@" -c "$src" -o "$obj"
    fi
}

objects=()
pids=()
for src in "${sources[@]}"; do
    obj="$out/obj/$(echo "$src" | tr / _).o"
    objects+=("$obj")
    compile "$src" "$obj" &
    pids+=($!)
    # Two compilers at a time.
    if [ ${#pids[@]} -ge 2 ]; then
        wait "${pids[0]}"
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

exports='["_beginRun","_pictureWidth","_pictureHeight","_pictureBuffer","_encodePicture","_frameRecord","_frameRecordSize","_shownPicture","_nrOfFramesEncoded","_beginPlayback","_recordBuffer","_playRecord","_malloc","_free"]'
em++ "${flags[@]}" "${objects[@]}" -o "$out/ztmencoder.mjs" \
    -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createEncoder -sSINGLE_FILE=1 \
    -sENVIRONMENT=web,worker -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0 \
    -sEXPORTED_FUNCTIONS="$exports" -sEXPORTED_RUNTIME_METHODS='["HEAPU8"]'
echo "Built $out/ztmencoder.mjs"

if [ "${1:-}" = "--tests" ]; then
    # GoogleTest from Debian's source package, built once for wasm.
    gtest=/usr/src/googletest/googletest
    gflags=(-std=c++17 -O1 -I$gtest/include -I$gtest -DGTEST_HAS_PTHREAD=0)
    [ -f "$out/obj/gtest-all.o" ] || em++ "${gflags[@]}" -c $gtest/src/gtest-all.cc -o "$out/obj/gtest-all.o"
    [ -f "$out/obj/gtest_main.o" ] || em++ "${gflags[@]}" -c $gtest/src/gtest_main.cc -o "$out/obj/gtest_main.o"
    compile tests/optimiser/sadTest.cpp "$out/obj/sadTest.o" -I$gtest/include
    kernelObjects=()
    for src in "${kernels[@]}"; do kernelObjects+=("$out/obj/$(echo "$src" | tr / _).o"); done
    em++ "${flags[@]}" "$out/obj/sadTest.o" "${kernelObjects[@]}" "$out/obj/src_optimiser_distance.cpp.o" \
        "$out/obj/src_state_state.cpp.o" "$out/obj/gtest-all.o" "$out/obj/gtest_main.o" \
        -o "$out/kernelTests.cjs" -sSINGLE_FILE=1 -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1
    echo "Built $out/kernelTests.cjs"
fi
