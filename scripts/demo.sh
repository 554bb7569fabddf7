#!/usr/bin/env bash
# Sets everything up on a Debian machine, builds the programs, encodes the
# demo clip and converts the sample video. Outputs go to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

ensure_packages $RUN_PACKAGES
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZTM_BUILD_TESTS=OFF -DZTM_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(jobs)"

mkdir -p out/tga
xz -dc demo/city_ws_100.raw.xz > out/city_ws_100.raw

echo "Encoding the demo clip (100 widescreen frames) to a ZTM stream:"
build/ztmencode -t 2 out/city_ws_100.raw out/city_ws.ztm
echo
echo "Encoding it again as TGA pictures:"
build/ztmencode -t 2 -o seq out/city_ws_100.raw out/tga/city_ws_
echo
echo "Decoding the ZTM stream back into pictures, as a ZX81 player reads it:"
mkdir -p out/decoded
build/tools/ztmdecode/ztmdecode out/city_ws.ztm out/decoded/city_ws_
preview=""
if command -v ffmpeg >/dev/null 2>&1; then
    build/tools/ztmdecode/ztmdecode -o raw out/city_ws.ztm - |
        ffmpeg -loglevel error -y -f rawvideo -pix_fmt gray -s 256x144 -r 25 -i - \
            -vf scale=512:-1:flags=neighbor out/city_ws_preview.gif
    preview=out/city_ws_preview.gif
fi
echo
echo "Converting the sample video (an ordinary mp4) in one step with ztmconvert:"
build/tools/ztmconvert/ztmconvert demo/city_640x360_100.mp4 out/city.ztm
echo
echo "Done."
echo "  ZTM stream:    out/city_ws.ztm ($(stat -c %s out/city_ws.ztm) bytes)"
echo "  TGA pictures:  out/tga/city_ws_000000.tga .. city_ws_000099.tga"
echo "  Decoded:       out/decoded/city_ws_000000.tga .. city_ws_000099.tga"
if [ -n "$preview" ]; then
    echo "  Preview:       $preview (open it in a browser or image viewer)"
fi
echo "  Converted:     out/city.ztm, from demo/city_640x360_100.mp4"
