#!/usr/bin/env bash
# The files of a release, in dist/:
#   ztmencode_<version>_amd64.deb, ztmencode_<version>_arm64.deb
#     (scripts/package.sh, and with --arch arm64 its cross-build);
#   ztmencode-<version>-windows-x86_64.zip: the three .exe files of
#     scripts/build-windows.sh, README.txt, LICENSE.txt, and FFmpeg's licence
#     with its version and configuration (ztmconvert.exe holds a static
#     FFmpeg built with GPL parts), dav1d's after it;
#   SHA256SUMS of them all.
# Needs root (the arm64 build root, the packages it installs).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

version=$(sed -n 's/^project(ztmencode VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

bash scripts/package.sh
bash scripts/package.sh --arch arm64

# The Windows programs: built (FFmpeg reused when built before) and
# compared with the Linux build's bytes; the tests run in CI.
bash scripts/build-windows.sh --no-tests
# The static FFmpeg it linked (a link into the cache).
ffmpeg_install=build-windows/ffmpeg
folder=ztmencode-$version-windows-x86_64
staging=build-windows/release/$folder
rm -rf "build-windows/release"
mkdir -p "$staging"
cp "build-windows/$ZTMENCODE_PROGRAM.exe" "build-windows/$ZTMDECODE_PROGRAM.exe" \
    "build-windows/$ZTMCONVERT_PROGRAM.exe" "$staging/"
x86_64-w64-mingw32-strip "$staging"/*.exe
# Windows line ends, so that Notepad shows the lines.
sed 's/$/\r/' README.md >"$staging/README.txt"
sed 's/$/\r/' LICENSE >"$staging/LICENSE.txt"
# The README's links lead into docs/.
mkdir -p "$staging/docs"
cp docs/*.md docs/*.png "$staging/docs/"
{
    echo "ztmconvert.exe contains FFmpeg's libraries, linked statically."
    echo "FFmpeg version: $(cat "$ffmpeg_install/version") (Debian's source package ffmpeg $(cat "$ffmpeg_install/debian-version")),"
    echo "built with --enable-gpl, so ztmconvert.exe as a whole is under the GNU General Public License,"
    echo "version 2 or later, which follows. ztmencode.exe and ztmdecode.exe contain no FFmpeg code."
    echo "The source is Debian's (apt-get source ffmpeg=$(cat "$ffmpeg_install/debian-version")) and ztmencode's own;"
    echo "scripts/build-windows.sh in ztmencode's source builds it."
    echo
    echo "FFmpeg's configuration:"
    cat "$ffmpeg_install/configuration"
    echo
    cat "$ffmpeg_install/COPYING.GPLv2"
    echo
    echo "FFmpeg decodes AV1 there through dav1d, linked statically too: Debian's source package dav1d"
    echo "$(cat "$ffmpeg_install/dav1d-debian-version"), under this licence:"
    echo
    cat "$ffmpeg_install/dav1d-COPYING"
} | sed 's/$/\r/' >"$staging/FFMPEG-LICENSE.txt"
mkdir -p dist
rm -f "dist/$folder.zip"
(cd build-windows/release && zip -q -r -X "$OLDPWD/dist/$folder.zip" "$folder")

(cd dist && rm -f SHA256SUMS && sha256sum "ztmencode_${version}_amd64.deb" "ztmencode_${version}_arm64.deb" \
    "$folder.zip" >SHA256SUMS)
echo "Release $version in dist/:"
(cd dist && ls -l "ztmencode_${version}_amd64.deb" "ztmencode_${version}_arm64.deb" "$folder.zip" SHA256SUMS)
