#!/usr/bin/env bash
# ztmconvert against a newer FFmpeg than Debian 12's 5.1: fetches Debian 13's
# FFmpeg source package (7.x) with a deb-src entry in an apt configuration of
# its own (the machine's apt is left alone), builds a small static FFmpeg
# from it with only what ztmconvert and its tests use, and builds and runs
# ztmconvert's tests against it. The ffmpeg tool those tests compare with
# stays the machine's own.
#
#   scripts/ffmpeg7.sh [--build-only | --ffmpeg-only]
#
# --build-only builds ztmconvert and its tests against it but runs none;
# --ffmpeg-only makes the static FFmpeg in the cache and stops.
#
# The static FFmpeg is made once per machine, in the cache
# (scripts/common.sh): /var/cache/ztmencode/ffmpeg7-<key>, the key a hash of
# its configuration, the source package's version and the toolchain's.
# ztmconvert is built in build-ffmpeg7/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

option=$(script_option "${1:-}" --build-only --ffmpeg-only)

ensure_packages $FFMPEG7_PACKAGES

work=$PWD/build-ffmpeg7
mkdir -p "$work"

stage "ffmpeg7: static FFmpeg 7"
cache_lock ffmpeg7
# The deb-src entry points at the same mirror as the machine's own sources;
# the package lists are kept in the cache, so a later run fetches only what
# changed.
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -m1 '/debian$' || true)
mirror=${mirror:-http://deb.debian.org/debian}
apt_dir=$(cache_dir)/apt-ffmpeg7-source
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" >"$apt_dir/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -qq
version=$(apt-cache "${apt_options[@]}" showsrc ffmpeg | sed -n 's/^Version: //p' | sort -V | tail -1)
case "$version" in
    *:7.*) ;;
    *) echo "Debian 13's ffmpeg source is '$version', not 7.x" >&2; exit 1 ;;
esac

# What ztmconvert reads and writes (scripts/ffmpeg-components.sh): what it
# and the page read, what it reads from files besides (AV1 through dav1d, as
# Debian's FFmpeg), and its previews, .mp4 and .webm through x264 and
# libvpx. --disable-autodetect also turns
# off threads and zlib, so they are asked for. PREFIX stands for the
# install folder.
. scripts/ffmpeg-components.sh
mapfile -t components < <(ffmpeg_component_options read file file-libraries preview preview-libraries)
configuration=(--prefix=PREFIX
    --disable-shared --enable-static --disable-programs --disable-doc --disable-debug
    --disable-everything --disable-autodetect --disable-avdevice
    --enable-gpl --enable-pthreads --enable-zlib --enable-libdav1d --enable-libx264 --enable-libvpx
    "${components[@]}")
toolchain=$(dpkg-query -W -f='${Package} ${Version}\n' g++ nasm libdav1d-dev libx264-dev libvpx-dev zlib1g-dev 2>/dev/null)
prefix=$(cache_dir)/ffmpeg7-$(cache_key "${configuration[*]}" "ffmpeg $version" "$toolchain")

# Built when the cache has none for this key: into <entry>.part-<pid>, installed
# there through DESTDIR with the final prefix (which the .pc files name),
# and renamed into place when whole.
if [ -f "$prefix/done" ]; then
    echo "== FFmpeg $version: $prefix (from the cache)"
else
    part=$prefix.part-$$
    rm -rf "$part"
    mkdir -p "$part"
    echo "== Fetching Debian 13's FFmpeg source package $version"
    (cd "$part" && apt-get "${apt_options[@]}" source -qq "ffmpeg=$version" >source.log 2>&1) ||
        { cat "$part/source.log" >&2; exit 1; }
    src_dir=$(ls -d "$part"/ffmpeg-7*/ | head -1)
    echo "== Configuring a static FFmpeg with what ztmconvert uses"
    (cd "$src_dir" && ./configure "${configuration[@]/PREFIX/$prefix}" >"$part/configure.log" 2>&1) ||
        { tail -20 "$part/configure.log" >&2; exit 1; }
    echo "== Building FFmpeg $(cat "$src_dir/VERSION" 2>/dev/null || basename "$src_dir") into $prefix"
    make -C "$src_dir" -j "$(jobs)" >"$part/make.log" 2>&1 || { tail -30 "$part/make.log" >&2; exit 1; }
    make -C "$src_dir" install DESTDIR="$part/stage" >>"$part/make.log" 2>&1
    mv "$part/stage$prefix" "$part/entry"
    echo "${configuration[*]}" >"$part/entry/configuration"
    touch "$part/entry/done"
    cache_commit "$part/entry" "$prefix" done
    rm -rf "$part"
    # Builds for other keys.
    cache_prune ffmpeg7 "$prefix"
fi
cache_unlock
stage_end
[ "$option" != --ffmpeg-only ] || exit 0

stage "ffmpeg7: ztmconvert against it"
# CMake looks the libraries up afresh for another FFmpeg.
[ "$(cat "$work/build/ffmpeg-prefix" 2>/dev/null)" = "$prefix" ] || rm -rf "$work/build"
mkdir -p "$work/build"
echo "$prefix" >"$work/build/ffmpeg-prefix"
echo "== ztmconvert against $(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --modversion libavcodec) (libavcodec)"
# Only the static FFmpeg's .pc files, so nothing of 5.1 comes in by mistake.
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
    -DZTM_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/build" -j "$(jobs)" --target ztmconvert ztmconvert_tests ztmencode ztmdecode
if ldd "$work/build/$ZTMCONVERT_PROGRAM" | grep -q 'libav'; then
    echo "ztmconvert links a shared FFmpeg library, not the static $prefix" >&2
    exit 1
fi
stage_end
[ "$option" != --build-only ] || exit 0
stage "ffmpeg7: ztmconvert's tests"
# Left out: the tests that time bare H.264/HEVC streams and a change of size
# and rate as the machine's ffmpeg tool does (the output rate is the first
# picture's, as the libraries report it). Timed from what the libraries
# report while decoding (the rate, the delay), they follow the tool's own
# 5.1 libraries; with 7.x a picture here and there lands one frame off (76
# frames for its 77). Debian 12, Windows and arm64 build with 5.1.
(cd "$work/build" && ctest --output-on-failure --no-tests=error -j "$(jobs)" -R '^(conversion|ztmconvert)\.' \
    -E '^ztmconvert\.SourceTiming\.(BareStreamsTimedByTheirRate|SizeAndRateChangeMidStream|FromLandsExactly|DurationCountsTheOutputTimeline)$')
stage_end
