#!/usr/bin/env bash
# Builds the page's modules for WebAssembly with Debian's emscripten, from the
# same CMake targets as the native build (web/bindings), into build-wasm/:
#   ztmencoder.mjs    the encoder behind its binding (web/bindings/encoder), an
#                     ES module (wasm inlined) for the page's worker and node
#   ztmconverter.mjs  the conversion library behind its binding
#   ztmconverter.wasm (web/bindings/converter), with FFmpeg's libraries built
#                     for WebAssembly from Debian's source (scripts/ffmpeg-wasm.sh)
#   kernelTests.cjs   the distance kernel checker (GoogleTest), run in node
# Usage: scripts/wasm.sh [--tests]   (--tests also builds kernelTests.cjs)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

targets=(ztmencoder ztmconverter)
outputs=(build-wasm/ztmencoder.mjs build-wasm/ztmconverter.mjs build-wasm/ztmconverter.wasm)
packages=$WASM_PACKAGES
case "${1:-}" in
# GoogleTest's sources, built for wasm with the checker.
--tests) targets+=(kernelTests); outputs+=(build-wasm/kernelTests.cjs); packages="$packages libgtest-dev" ;;
"") ;;
*) echo "usage: scripts/wasm.sh [--tests]" >&2; exit 2 ;;
esac

ensure_packages $packages
# Debian's emscripten finds its JS optimiser's acorn through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

ffmpeg_dir=$(bash scripts/ffmpeg-wasm.sh | tail -1)
forget_other_ffmpeg build-wasm "$ffmpeg_dir"
emcmake cmake --preset wasm -DZTM_WASM_FFMPEG_DIR="$ffmpeg_dir" >/dev/null
cmake --build build-wasm -j2 --target "${targets[@]}"
for output in "${outputs[@]}"; do echo "Built $output"; done
