#!/usr/bin/env bash
# Sets everything up on a Debian machine, builds the programs, converts the
# sample video with a side-by-side preview, and encodes the raw demo clip
# the two-step way. Outputs go to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

ensure_packages $RUN_PACKAGES
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZTM_BUILD_TESTS=OFF -DZTM_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(jobs)"
mkdir -p out/tga out/decoded

echo "Converting the sample video (an ordinary mp4) to a ZTM stream, with a preview"
echo "of the source beside what the ZX81 shows:"
"build/$ZTMCONVERT_PROGRAM" --preview out/city_preview.gif --side-by-side \
    demo/city_640x360_100.mp4 out/city.ztm
echo
echo "The raw-input route: encoding the demo clip (100 widescreen frames of raw grey) to a ZTM stream:"
xz -dc demo/city_ws_100.raw.xz > out/city_ws_100.raw
build/ztmencode -t 2 out/city_ws_100.raw out/city_ws.ztm
echo
echo "Encoding it again as TGA pictures:"
build/ztmencode -t 2 -o seq out/city_ws_100.raw out/tga/city_ws_
echo
echo "Decoding the ZTM stream back into pictures, as a ZX81 player reads it:"
"build/$ZTMDECODE_PROGRAM" out/city_ws.ztm out/decoded/city_ws_
echo
echo "Done."
echo "  Converted:     out/city.ztm ($(stat -c %s out/city.ztm) bytes), from demo/city_640x360_100.mp4"
echo "  Preview:       out/city_preview.gif (source left, ZX81 right; open it in a browser or image viewer)"
echo "  Raw route:     out/city_ws.ztm ($(stat -c %s out/city_ws.ztm) bytes)"
echo "  TGA pictures:  out/tga/city_ws_000000.tga .. city_ws_000099.tga"
echo "  Decoded:       out/decoded/city_ws_000000.tga .. city_ws_000099.tga"
