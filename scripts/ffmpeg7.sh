#!/usr/bin/env bash
# ztmconvert against a newer FFmpeg than Debian 12's 5.1: fetches Debian 13's
# FFmpeg source package (7.x) with a deb-src entry in an apt configuration of
# its own (the machine's apt is left alone), builds a small static FFmpeg
# from it with only what ztmconvert and its tests use, and builds and runs
# ztmconvert's tests against it. The ffmpeg tool those tests compare with
# stays the machine's own.
#
#   scripts/ffmpeg7.sh [--build-only]
#
# Works in build-ffmpeg7/: apt/ (the private apt state), src/ (the source
# package), prefix/ (the static libraries), build/ (ztmconvert).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

build_only=0
[ "${1:-}" = "--build-only" ] && build_only=1

ensure_packages $FFMPEG7_PACKAGES

work=$PWD/build-ffmpeg7
mkdir -p "$work"

# The deb-src entry points at the same mirror as the machine's own sources.
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -m1 '/debian$' || true)
mirror=${mirror:-http://deb.debian.org/debian}
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" >"$apt_dir/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)

src_dir=$(ls -d "$work"/src/ffmpeg-7* 2>/dev/null | head -1 || true)
if [ -z "$src_dir" ]; then
    echo "== Fetching Debian 13's FFmpeg source package"
    apt-get "${apt_options[@]}" update -qq
    version=$(apt-cache "${apt_options[@]}" showsrc ffmpeg | sed -n 's/^Version: //p' | sort -V | tail -1)
    case "$version" in
        *:7.*) ;;
        *) echo "Debian 13's ffmpeg source is '$version', not 7.x" >&2; exit 1 ;;
    esac
    mkdir -p "$work/src"
    (cd "$work/src" && apt-get "${apt_options[@]}" source -qq "ffmpeg=$version" >/dev/null)
    src_dir=$(ls -d "$work"/src/ffmpeg-7* | head -1)
fi
echo "== FFmpeg source: $src_dir"

prefix=$work/prefix
# Only what ztmconvert's tests feed it and what its previews write, to keep
# the build short: the containers and codecs of the test videos (and the
# raw-stream demuxers, by which MPEG-PS and MPEG-TS probe their streams),
# the preview encoders and muxers, the filters of ztmconvert's chains (eq
# is GPL). --disable-autodetect also turns off threads and zlib, so they are
# asked for.
configuration=(--prefix="$prefix"
    --disable-shared --enable-static --disable-programs --disable-doc --disable-debug
    --disable-everything --disable-autodetect --disable-avdevice
    --enable-gpl --enable-pthreads --enable-zlib --enable-libx264 --enable-libvpx
    --enable-protocol=file,pipe
    --enable-demuxer=mov,matroska,avi,mpegps,mpegts,mpegvideo,m4v,h264,gif,image2,image2pipe,png_pipe,rawvideo,aac,mp3,wav
    --enable-decoder=h264,mpeg4,mpeg2video,mpeg1video,ffv1,gif,png,targa,rawvideo,aac,mp3,pcm_s16le
    --enable-parser=h264,mpeg4video,mpegvideo,png,gif,aac,mpegaudio
    --enable-encoder=gif,ffv1,libx264,libvpx_vp9
    --enable-muxer=gif,mp4,webm,matroska
    --enable-bsf=vp9_superframe,aac_adtstoasc
    --enable-filter=buffer,buffersink,scale,crop,format,eq,trim,transpose,hflip,vflip,pad,setsar,hstack,null)
# Built again when the configuration changes.
if [ ! -f "$prefix/lib/pkgconfig/libavcodec.pc" ] || [ "$(cat "$prefix/configuration" 2>/dev/null)" != "${configuration[*]}" ]; then
    echo "== Configuring a static FFmpeg with what ztmconvert uses"
    (cd "$src_dir" && ./configure "${configuration[@]}" >"$work/configure.log" 2>&1) ||
        { tail -20 "$work/configure.log" >&2; exit 1; }
    echo "== Building FFmpeg $(cat "$src_dir/VERSION" 2>/dev/null || basename "$src_dir")"
    make -C "$src_dir" -j "$(jobs)" >"$work/make.log" 2>&1 || { tail -30 "$work/make.log" >&2; exit 1; }
    rm -rf "$prefix"
    make -C "$src_dir" install >>"$work/make.log" 2>&1
    echo "${configuration[*]}" >"$prefix/configuration"
    # CMake looks the libraries up afresh.
    rm -rf "$work/build"
fi

echo "== ztmconvert against $(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --modversion libavcodec) (libavcodec)"
# Only the static FFmpeg's .pc files, so nothing of 5.1 comes in by mistake.
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
    -DZTM_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/build" -j "$(jobs)" --target ztmconvert ztmconvert_tests ztmencode ztmdecode
if ldd "$work/build/programs/ztmconvert/ztmconvert" | grep -q 'libav'; then
    echo "ztmconvert links a shared FFmpeg library, not the static $prefix" >&2
    exit 1
fi
[ "$build_only" = 1 ] && exit 0
(cd "$work/build" && ctest --output-on-failure -j "$(jobs)" -R '^ztmconvert\.')
