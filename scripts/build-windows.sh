#!/usr/bin/env bash
# The Windows build (x86-64), made on Debian with MinGW-w64 and tested under
# Wine: builds Debian's FFmpeg source statically for MinGW with only what
# ztmconvert and the tests use (once; a rerun reuses it), cross-builds the
# three programs and their tests (cmake/x86_64-w64-mingw32.cmake), runs the
# suite under Wine, and checks that the .exe files write the same streams as
# the Linux build on the demo clips.
#
#   scripts/build-windows.sh [--no-tests]
#
# --no-tests builds the tests but does not run them.
#
# Builds into build-windows/ (FFmpeg in build-windows/ffmpeg/) and
# build-x86-64/ (the Linux programs to compare with).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

run_tests=1
[ "${1:-}" = "--no-tests" ] && run_tests=0

ensure_packages $WINDOWS_PACKAGES
started=$SECONDS
top=$PWD
out=$top/build-windows
ffmpeg_dir=$out/ffmpeg
mkdir -p "$ffmpeg_dir"

# What the static FFmpeg holds: the common video decoders, demuxers and
# parsers (not AV1: 5.1's decoder needs hardware acceleration), every filter
# the chains of ztmconvert and its previews use (eq is GPL-only), the GIF and FFV1 encoders and
# muxers of the previews; for the ffmpeg tool that the tests compare with and
# that makes their inputs: the lavfi sources, a few encoders and muxers.
video_decoders=h264,hevc,mpeg4,mpeg1video,mpeg2video,msmpeg4v1,msmpeg4v2,msmpeg4v3,h263,h263p,flv,vp8,vp9,theora,mjpeg,png,gif,ffv1,rawvideo,prores,dnxhd,wmv1,wmv2,wmv3,vc1,huffyuv,utvideo,cinepak,dvvideo,qtrle,svq3,indeo5,webp,bmp,tiff
demuxers=mov,matroska,avi,mpegps,mpegts,flv,ogg,asf,gif,image2,rawvideo,h264,hevc,m4v,mpegvideo,ivf,dv,nut,wav,yuv4mpegpipe,concat
parsers=h264,hevc,mpeg4video,mpegvideo,vp8,vp9,mjpeg,png,gif,h263,vc1,dvbsub,ac3,aac,mpegaudio,opus,vorbis
filters=trim,eq,scale,crop,pad,transpose,hflip,vflip,format,setsar,hstack,buffer,buffersink,null,fps,setpts,select,atrim,aformat,anull,abuffer,abuffersink,aresample,testsrc2,color,sine,anullsrc,split,settb
encoders=gif,ffv1,rawvideo,mpeg4,mpeg2video,png,pcm_s16le,wrapped_avframe
muxers=gif,matroska,mp4,mov,avi,mpeg1system,vob,rawvideo,wav,nut,image2,null,framecrc,framemd5
audio_decoders=aac,mp3,ac3,opus,vorbis,pcm_s16le,pcm_s24le,pcm_f32le,flac

ffmpeg_configure() {
    echo --prefix="$ffmpeg_dir/install" --target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32- \
        --pkg-config=pkg-config --enable-static --disable-shared --disable-autodetect --disable-everything \
        --enable-gpl --enable-w32threads --enable-zlib --disable-doc --disable-network --disable-ffplay \
        --enable-ffmpeg --enable-ffprobe --enable-avdevice --enable-indev=lavfi --enable-swresample \
        --enable-protocol=file,pipe --enable-decoder=$video_decoders,$audio_decoders \
        --enable-demuxer=$demuxers --enable-parser=$parsers --enable-filter=$filters \
        --enable-encoder=$encoders --enable-muxer=$muxers \
        --extra-cflags=-I/usr/x86_64-w64-mingw32/include --extra-ldflags=-static
}

# Debian's FFmpeg source of the suites this machine installs from, through a
# deb-src entry in a sources file and package lists of our own.
fetch_ffmpeg_source() {
    local apt=$ffmpeg_dir/apt
    rm -rf "$apt" && mkdir -p "$apt/lists/partial" "$apt/sources.list.d"
    local file=/etc/apt/sources.list.d/debian.sources
    [ -f "$file" ] || { echo "no $file to take the Debian suites from" >&2; exit 1; }
    sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt/sources.list.d/debian-src.sources"
    local options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources.list.d"
        -o Dir::State::Lists="$apt/lists" -o APT::Sandbox::User=root)
    apt-get "${options[@]}" update -qq
    (cd "$ffmpeg_dir" && apt-get "${options[@]}" source -qq ffmpeg >source.log 2>&1) ||
        { cat "$ffmpeg_dir/source.log" >&2; exit 1; }
}

build_ffmpeg() {
    if [ -f "$ffmpeg_dir/install/done" ] && [ "$(cat "$ffmpeg_dir/install/done")" = "$(ffmpeg_configure)" ]; then
        echo "== FFmpeg for MinGW: already built in $ffmpeg_dir/install"
        return
    fi
    echo "== FFmpeg for MinGW: Debian's source, built statically"
    local source
    source=$(ls -d "$ffmpeg_dir"/ffmpeg-*/ 2>/dev/null | head -1 || true)
    if [ -z "$source" ]; then
        fetch_ffmpeg_source
        source=$(ls -d "$ffmpeg_dir"/ffmpeg-*/ | head -1)
    fi
    rm -rf "$ffmpeg_dir/build" "$ffmpeg_dir/install"
    mkdir -p "$ffmpeg_dir/build"
    local t=$SECONDS
    # shellcheck disable=SC2046
    (cd "$ffmpeg_dir/build" && "$source/configure" $(ffmpeg_configure) >configure.log 2>&1) ||
        { tail -30 "$ffmpeg_dir/build/configure.log" >&2; exit 1; }
    echo "configured in $((SECONDS - t)) s"
    t=$SECONDS
    make -C "$ffmpeg_dir/build" -j "$(jobs)" >"$ffmpeg_dir/build/make.log" 2>&1 ||
        { tail -30 "$ffmpeg_dir/build/make.log" >&2; exit 1; }
    make -C "$ffmpeg_dir/build" install >>"$ffmpeg_dir/build/make.log" 2>&1
    echo "built in $((SECONDS - t)) s"
    cp "$source/COPYING.GPLv2" "$ffmpeg_dir/install/COPYING.GPLv2"
    basename "$source" | sed 's/^ffmpeg-//' >"$ffmpeg_dir/install/version"
    (cd "$source" && dpkg-parsechangelog -S Version) >"$ffmpeg_dir/install/debian-version"
    ffmpeg_configure >"$ffmpeg_dir/install/done"
}

# Wine in a prefix of its own, so that nothing is written to the home folder;
# no menu entries, no debug output.
wine_environment() {
    export WINEPREFIX=$out/wine
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
}

build_programs() {
    echo "== The three programs for Windows in $out"
    local optionparser
    optionparser=$(dirname "$(find /usr/include -name optionparser.h -path '*optionparser*' | head -1)")
    PKG_CONFIG_LIBDIR=$ffmpeg_dir/install/lib/pkgconfig cmake -S . -B "$out" \
        -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
        -DOPTIONPARSER_INCLUDE_DIR="$optionparser" -DZTM_BUILD_BENCH=OFF -DZTM_BUILD_TESTS=ON \
        -DZTM_GTEST_SOURCE_DIR=/usr/src/googletest \
        -DFFMPEG_PROGRAM="$ffmpeg_dir/install/bin/ffmpeg.exe" -DFFPROBE_PROGRAM="$ffmpeg_dir/install/bin/ffprobe.exe" \
        >/dev/null
    cmake --build "$out" -j "$(jobs)"
    for program in "$out/ztmencode.exe" "$out/programs/ztmdecode/ztmdecode.exe" "$out/programs/ztmconvert/ztmconvert.exe"; do
        file -b "$program" | grep -q 'PE32+ executable.*x86-64' || { echo "$program is not a Windows x86-64 program" >&2; exit 1; }
        if x86_64-w64-mingw32-objdump -p "$program" | grep 'DLL Name' | grep -viqE 'kernel32|msvcrt|user32|advapi32|shell32|bcrypt|ws2_32|ole32|gdi32|secur32|psapi|shlwapi'; then
            echo "$program needs a DLL that Windows does not have:" >&2
            x86_64-w64-mingw32-objdump -p "$program" | grep 'DLL Name' >&2
            exit 1
        fi
    done
}

run_tests_under_wine() {
    echo "== The test suite under Wine"
    (cd "$out" && ctest --output-on-failure -j "$(jobs)")
}

# Streams and pictures of the .exe files against the Linux build's, byte for
# byte, on the demo clips.
compare_with_linux() {
    echo "== Same bytes as Linux: the three programs on the demo clips"
    cmake -S . -B build-x86-64 -DCMAKE_BUILD_TYPE=Release -DZTM_BUILD_TESTS=OFF -DZTM_BUILD_BENCH=OFF >/dev/null
    cmake --build build-x86-64 -j "$(jobs)" --target ztmencode ztmdecode ztmconvert >/dev/null
    local compare=$out/same-bytes
    rm -rf "$compare"
    mkdir -p "$compare/linux" "$compare/windows"
    xz -dc demo/city_ws_100.raw.xz >"$compare/city_ws.raw"
    xz -dc demo/city_fs_60.raw.xz >"$compare/city_fs.raw"
    cp demo/city_640x360_100.mp4 "$compare/city.mp4"
    # name | program | options and input (in the comparison folder) | output
    local cases=(
        "ws|ztmencode|city_ws.raw|stream.ztm"
        "ws-bayer4-3threads|ztmencode|-d bayer4 -t 3 city_ws.raw|stream.ztm"
        "fs-simple|ztmencode|-i fs -d simple city_fs.raw|stream.ztm"
        "ws-pictures|ztmencode|-o seq -f 3 city_ws.raw|pic"
        "decode-ws|ztmdecode|-o raw linux/ws/stream.ztm|decoded.raw"
        "decode-fs-pictures|ztmdecode|-i fs linux/fs-simple/stream.ztm|pic"
        "convert-ws|ztmconvert|city.mp4|stream.ztm"
        "convert-fs-pad-eq|ztmconvert|-i fs --fit pad --gamma 1.3 -f 40 city.mp4|stream.ztm"
        "convert-preview|ztmconvert|-f 10 --preview side.gif city.mp4|stream.ztm"
    )
    local differences=0 entry name program arguments output system dir
    for entry in "${cases[@]}"; do
        IFS='|' read -r name program arguments output <<<"$entry"
        for system in linux windows; do
            dir=$system/$name
            mkdir -p "$compare/$dir"
            local command
            if [ "$system" = linux ]; then
                case $program in
                    ztmencode) command=$top/build-x86-64/ztmencode ;;
                    *) command=$top/build-x86-64/programs/$program/$program ;;
                esac
            else
                case $program in
                    ztmencode) command="wine $out/ztmencode.exe" ;;
                    *) command="wine $out/programs/$program/$program.exe" ;;
                esac
            fi
            # Relative names, which both sides read alike; the preview in the
            # case's own folder.
            (cd "$compare" && $command ${arguments//side.gif/$dir/side.gif} "$dir/$output" >/dev/null 2>&1) ||
                { echo "FAILED: $system $name" >&2; differences=$((differences + 1)); }
        done
        local files
        files=$(cd "$compare/linux/$name" && find . -type f | sort)
        for file in $files; do
            if ! cmp -s "$compare/linux/$name/$file" "$compare/windows/$name/$file"; then
                echo "DIFFERENT: $name/$file"
                differences=$((differences + 1))
            fi
        done
        [ "$(cd "$compare/windows/$name" && find . -type f | sort)" = "$files" ] ||
            { echo "DIFFERENT: $name: other files"; differences=$((differences + 1)); }
        echo "$name: $(echo $files | wc -w) files, $(cat "$compare/linux/$name"/* 2>/dev/null | wc -c) bytes compared"
    done
    if [ "$differences" -ne 0 ]; then
        echo "$differences file(s) differ between Windows and Linux" >&2
        exit 1
    fi
}

wine_environment
build_ffmpeg
build_programs
[ "$run_tests" = 1 ] && run_tests_under_wine
compare_with_linux
echo "The Windows programs wrote the same bytes as Linux. ($((SECONDS - started)) s in all)"
