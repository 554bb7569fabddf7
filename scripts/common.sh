# Shared by the set-up/demo and test scripts: the Debian packages they need
# and a way to get them.

RUN_PACKAGES="g++ cmake make pkg-config libfastrtps-dev xz-utils ffmpeg libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libavutil-dev"
# time: /usr/bin/time measures ztmdecode's peak memory in a test.
# man-db, groff-base, bash-completion: the tests of the manual pages and the
# completion.
# scripts/wasm.sh and scripts/web.sh: the encoder in WebAssembly (emscripten
# needs node-acorn for its JS optimiser); the page's npm packages come from
# package-lock.json through npm ci.
WASM_PACKAGES="emscripten node-acorn xz-utils"
# chromium: the browser tests drive Debian's build headless.
TEST_PACKAGES="$RUN_PACKAGES libgtest-dev imagemagick clang libclang-rt-14-dev time man-db groff-base bash-completion $WASM_PACKAGES chromium"
# scripts/package.sh: dpkg-shlibdeps (dpkg-dev) works out the package's
# dependencies; gzip compresses the manual pages.
PACKAGE_PACKAGES="$RUN_PACKAGES dpkg-dev gzip"
# scripts/ffmpeg7.sh: dpkg-source unpacks Debian 13's FFmpeg source; nasm
# assembles FFmpeg's x86 code, so its scaler takes the same paths as the
# ffmpeg tool's; x264 and libvpx are the preview encoders.
FFMPEG7_PACKAGES="$TEST_PACKAGES dpkg-dev nasm libx264-dev libvpx-dev zlib1g-dev"
# scripts/build-windows.sh: the MinGW-w64 cross compiler with posix threads,
# static zlib for it, nasm for FFmpeg's assembly, dpkg-dev to unpack FFmpeg's
# source, Wine to run the tests; the demo clips' xz and the Linux build to
# compare with; zip for scripts/release.sh.
WINDOWS_PACKAGES="$RUN_PACKAGES g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm dpkg-dev wine wine64 zip"
# Only scripts/bench.sh needs these; CI does not install them.
BENCH_PACKAGES="$RUN_PACKAGES libbenchmark-dev valgrind time bc"

missing_packages() {
    local missing="" pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing="$missing $pkg"
    done
    echo "$missing"
}

# Installs what is missing with apt-get as root (or through sudo); otherwise
# says what to install and stops.
ensure_packages() {
    local missing
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            sudo="sudo"
        else
            echo "Missing Debian packages:$missing" >&2
            echo "Install them with:  sudo apt-get install$missing" >&2
            exit 1
        fi
    fi
    echo "Installing:$missing"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
}

jobs() { nproc 2>/dev/null || echo 2; }
