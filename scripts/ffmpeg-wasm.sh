#!/usr/bin/env bash
# FFmpeg's libraries for the web page, in WebAssembly: builds Debian's FFmpeg
# source statically with Debian's emscripten, with only what the page's
# converter reads, decodes and filters, once per machine, in the cache.
# zlib (PNG, MOV and Matroska need it) is built from Debian's source too:
# emscripten's own port of it would be downloaded from the network.
#
#   scripts/ffmpeg-wasm.sh
#
# The last line printed is the install folder: lib/*.a, include/ and
# lib/pkgconfig/*.pc, read with
#   PKG_CONFIG_LIBDIR=<folder>/lib/pkgconfig pkg-config --static --libs ...
# It is /var/cache/ztmencode/ffmpeg-wasm-<key> (scripts/common.sh), the key
# a hash of the configuration, the source package's version, the toolchain's
# and the zlib built for it (zlib-wasm-<key> beside it, which FFmpeg's .pc
# files name).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

# shellcheck disable=SC2086 # a list of names
ensure_packages $WASM_FFMPEG_PACKAGES
# Debian's emscripten finds its JS optimiser's acorn through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# Both libraries are built with these; -msimd128 lets clang vectorise the
# plain C that FFmpeg falls back to without assembly (the page needs a
# browser with WebAssembly SIMD).
cflags="-O3 -msimd128"

# What the page's converter uses: what ztmconvert and the page both read
# (scripts/ffmpeg-components.sh), with the converter's own I/O in place of
# FFmpeg's protocols.
. scripts/ffmpeg-components.sh

# FFmpeg's configuration, one option a line, with PREFIX where the install
# folder goes. With --disable-asm, configure builds the generic C whatever
# --arch says; iconv is not one of the libraries --disable-autodetect turns
# off. zlib is found through its .pc file (PKG_CONFIG_LIBDIR), so that its
# folder goes into FFmpeg's .pc files.
ffmpeg_configure() {
    printf '%s\n' --prefix=PREFIX --target-os=none --arch=x86_32 --enable-cross-compile \
        --cc=emcc --cxx=em++ --ar=emar --ranlib=emranlib --nm=emnm --pkg-config=pkg-config \
        --enable-static --disable-shared --disable-asm --disable-programs --disable-doc --disable-debug \
        --disable-autodetect --disable-everything --disable-pthreads --disable-iconv --disable-network \
        --disable-avdevice --disable-swresample --disable-postproc --enable-gpl --enable-zlib \
        "--extra-cflags=$cflags"
    ffmpeg_component_options read
}

# The scaler's loops in WebAssembly SIMD, which give the bytes of FFmpeg's C
# loops (web/ffmpeg): FFmpeg has no vector code for WebAssembly, and the
# page's pictures spend most of their scaling in these two.
scaler_loops=(web/ffmpeg/swscale_simd128.c web/ffmpeg/swscale_simd128.h web/ffmpeg/swscale-simd128.patch)

# zlib's configure takes the tools from the environment.
zlib_environment=(CC=emcc AR=emar RANLIB=emranlib "CFLAGS=$cflags")
zlib_options=(--static)

# The toolchain that the libraries are built with, for the keys: emscripten
# and the LLVM and Binaryen it drives.
toolchain_versions() {
    dpkg-query -W -f='${Package} ${Version}\n' emscripten clang-14 llvm-14 lld-14 binaryen 2>/dev/null
}

# A library in the cache, built when the cache has none for its key: into
# <entry>.part-<pid>, installed there through DESTDIR with the final prefix
# (which the .pc files name), and renamed into place when whole.
#   start_part ENTRY  sets part, the folder to build in
start_part() {
    part=$1.part-$$
    rm -rf "$part"
    mkdir -p "$part"
}
#   finish_part ENTRY KIND  moves the staged install into place
finish_part() {
    local entry=$1 kind=$2
    touch "$part/stage$entry/done"
    cache_commit "$part/stage$entry" "$entry" "done"
    rm -rf "$part"
    # Builds for other keys.
    cache_prune "$kind" "$entry"
}

zlib_ensure() {
    local version key
    version=$(apt_source_version zlib)
    [ -n "$version" ] || { echo "no zlib source package in the Debian suites of this machine" >&2; exit 1; }
    key=$(cache_key "${zlib_environment[@]}" "${zlib_options[@]}" "zlib $version" "$(toolchain_versions)")
    zlib_dir=$(cache_dir)/zlib-wasm-$key
    if [ -f "$zlib_dir/done" ]; then
        echo "== zlib $version for WebAssembly: $zlib_dir (from the cache)"
        return
    fi
    echo "== zlib $version for WebAssembly: Debian's source, built with emscripten into $zlib_dir"
    start_part "$zlib_dir"
    local source t=$SECONDS
    source=$(apt_source_fetch zlib "$version" "$part")
    (cd "$source" && env "${zlib_environment[@]}" ./configure "${zlib_options[@]}" --prefix="$zlib_dir" \
        >configure.log 2>&1) ||
        { tail -30 "$source/configure.log" >&2; exit 1; }
    { make -C "$source" -j "$(jobs)" libz.a && make -C "$source" install DESTDIR="$part/stage"; } \
        >"$part/make.log" 2>&1 || { tail -30 "$part/make.log" >&2; exit 1; }
    echo "built in $((SECONDS - t)) s"
    cp "$source/LICENSE" "$part/stage$zlib_dir/LICENSE"
    echo "$version" >"$part/stage$zlib_dir/debian-version"
    finish_part "$zlib_dir" zlib-wasm
}

ffmpeg_ensure() {
    local version key
    version=$(apt_source_version ffmpeg)
    [ -n "$version" ] || { echo "no ffmpeg source package in the Debian suites of this machine" >&2; exit 1; }
    key=$(cache_key "$(ffmpeg_configure)" "ffmpeg $version" "$(toolchain_versions)" "$zlib_dir" "$(cat "${scaler_loops[@]}")")
    ffmpeg_dir=$(cache_dir)/ffmpeg-wasm-$key
    if [ -f "$ffmpeg_dir/done" ]; then
        echo "== FFmpeg $version for WebAssembly: $ffmpeg_dir (from the cache)"
        return
    fi
    echo "== FFmpeg $version for WebAssembly: Debian's source, built statically with emscripten into $ffmpeg_dir"
    start_part "$ffmpeg_dir"
    mkdir -p "$part/build"
    local source options t=$SECONDS
    source=$(apt_source_fetch ffmpeg "$version" "$part")
    mkdir -p "$source/libswscale/wasm"
    cp web/ffmpeg/swscale_simd128.c web/ffmpeg/swscale_simd128.h "$source/libswscale/wasm/"
    patch -d "$source" -p1 --forward --fuzz=0 --quiet <web/ffmpeg/swscale-simd128.patch
    mapfile -t options < <(ffmpeg_configure | sed "s|PREFIX|$ffmpeg_dir|")
    (cd "$part/build" && PKG_CONFIG_LIBDIR=$zlib_dir/lib/pkgconfig "$source/configure" "${options[@]}" \
        >configure.log 2>&1) || { tail -30 "$part/build/configure.log" >&2; exit 1; }
    echo "configured in $((SECONDS - t)) s"
    t=$SECONDS
    { make -C "$part/build" -j "$(jobs)" && make -C "$part/build" install DESTDIR="$part/stage"; } \
        >"$part/build/make.log" 2>&1 || { tail -30 "$part/build/make.log" >&2; exit 1; }
    echo "built in $((SECONDS - t)) s"
    local entry=$part/stage$ffmpeg_dir
    cp "$source/COPYING.GPLv2" "$entry/COPYING.GPLv2"
    basename "$source" | sed 's/^ffmpeg-//' >"$entry/version"
    echo "$version" >"$entry/debian-version"
    ffmpeg_configure | sed 's|PREFIX|<prefix>|' >"$entry/configuration"
    finish_part "$ffmpeg_dir" ffmpeg-wasm
}

cache_lock ffmpeg-wasm
apt_source_update
zlib_ensure
ffmpeg_ensure
echo "$ffmpeg_dir"
