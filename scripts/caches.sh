#!/usr/bin/env bash
# Makes the slow entries of the cache (scripts/common.sh) that the later
# stages take, in the order they are needed: FFmpeg for WebAssembly (the
# browser edition), the arm64 build root, FFmpeg for MinGW, FFmpeg 7. Each
# is made by the script that uses it, so the entry is the same; an entry
# already there costs a second or two.
#
#   scripts/caches.sh
#
# .ci/run starts this in the background at the lowest priority as soon as
# the packages are in, so that a fresh machine builds them on what the
# suites leave idle (configure runs on one core, a suite waits on its
# slowest test). A stage that needs an entry still being made waits for it
# (cache_lock) rather than making it a second time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

bash scripts/ffmpeg-wasm.sh >/dev/null
if [ "$(id -u)" -eq 0 ]; then
    bash scripts/arm64.sh --root-only
fi
bash scripts/build-windows.sh --ffmpeg-only
bash scripts/ffmpeg7.sh --ffmpeg-only
