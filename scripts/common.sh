# Shared by the set-up/demo, test and CI scripts: where the programs are in
# a build folder, the Debian packages the scripts need and a way to get
# them, the machine-wide cache of what takes long to make, and stage timing.

# The programs in a build folder (the .exe files of the Windows build add
# .exe).
ZTMENCODE_PROGRAM=ztmencode
ZTMDECODE_PROGRAM=programs/ztmdecode/ztmdecode
ZTMCONVERT_PROGRAM=programs/ztmconvert/ztmconvert

RUN_PACKAGES="g++ cmake make pkg-config libfastrtps-dev xz-utils ffmpeg libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libavutil-dev"
# time: /usr/bin/time measures ztmdecode's peak memory in a test.
# man-db, groff-base, bash-completion: the tests of the manual pages and the
# completion.
# scripts/wasm.sh and scripts/web.sh: the encoder in WebAssembly (emscripten
# needs node-acorn for its JS optimiser); the page's npm packages come from
# package-lock.json through npm ci.
WASM_PACKAGES="emscripten node-acorn xz-utils"
# The Release build's suite (scripts/test.sh --fast); python3-numpy runs
# bench/fidelity.py, the cross-check of ztmconvert --score.
SUITE_PACKAGES="$RUN_PACKAGES libgtest-dev imagemagick time man-db groff-base bash-completion python3-numpy"
# clang, libclang-rt: the fuzzer. chromium: the browser tests drive Debian's
# build headless.
TEST_PACKAGES="$SUITE_PACKAGES clang libclang-rt-14-dev $WASM_PACKAGES chromium"
# scripts/package.sh: dpkg-shlibdeps (dpkg-dev) works out the package's
# dependencies; gzip compresses the manual pages.
PACKAGE_PACKAGES="$RUN_PACKAGES dpkg-dev gzip"
# scripts/ffmpeg7.sh: dpkg-source unpacks Debian 13's FFmpeg source; nasm
# assembles FFmpeg's x86 code, so its scaler takes the same paths as the
# ffmpeg tool's; dav1d decodes AV1, x264 and libvpx are the preview
# encoders.
FFMPEG7_PACKAGES="$SUITE_PACKAGES dpkg-dev nasm libdav1d-dev libx264-dev libvpx-dev zlib1g-dev"
# scripts/build-windows.sh: the MinGW-w64 cross compiler with posix threads,
# static zlib for it, nasm for FFmpeg's assembly, dpkg-dev to unpack FFmpeg's
# source, meson and ninja to build dav1d's, Wine to run the tests; the demo
# clips' xz and the Linux build to compare with; zip for scripts/release.sh.
WINDOWS_PACKAGES="$RUN_PACKAGES g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm dpkg-dev meson ninja-build wine wine64 zip"
# scripts/ffmpeg-wasm.sh: FFmpeg's libraries and zlib for the page, from
# Debian's sources (dpkg-dev unpacks them) compiled with emscripten; make
# builds them, patch adds the page's vector loops to its scaler (web/ffmpeg)
# and pkg-config finds zlib for FFmpeg's configure.
WASM_FFMPEG_PACKAGES="$WASM_PACKAGES dpkg-dev make patch pkg-config"
# scripts/arm64-root.sh makes its build root with debootstrap.
ARM64_HOST_PACKAGES="debootstrap"
# Everything CI installs, once, before its tiers (.ci/run); ccache keeps
# the compiled objects of every build in the cache (below).
CI_PACKAGES="$TEST_PACKAGES $PACKAGE_PACKAGES $FFMPEG7_PACKAGES $WINDOWS_PACKAGES $WASM_FFMPEG_PACKAGES $ARM64_HOST_PACKAGES ccache"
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

# The one option a script takes, among those named: the word given, or
# nothing; another word gets the usage line and status 2.
#   option=$(script_option "${1:-}" --no-tests --root-only)
script_option() {
    local given=$1 word
    shift
    [ -n "$given" ] || return 0
    for word in "$@"; do
        [ "$given" != "$word" ] || { echo "$word"; return 0; }
    done
    local IFS='|'
    echo "usage: $0 [$*]" >&2
    exit 2
}

# The folder of the cache: /var/cache/ztmencode when it can be written
# (root, CI), else under $XDG_CACHE_HOME; ZTM_CACHE_DIR chooses another.
cache_dir() {
    local dir=${ZTM_CACHE_DIR:-/var/cache/ztmencode}
    if ! { mkdir -p "$dir" 2>/dev/null && [ -w "$dir" ]; }; then
        dir=${XDG_CACHE_HOME:-$HOME/.cache}/ztmencode
        mkdir -p "$dir"
    fi
    echo "$dir"
}

# With ccache installed, every CMake build folder made by these scripts
# compiles through it (CMake takes the launcher from the environment when
# it configures a folder the first time), its objects kept in the cache
# folder: ccache's key is the preprocessed source, the compiler and its
# options, so a second run compiles only what changed. Paths inside the
# project count from the project folder, so that another clone hits too.
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_DIR=${CCACHE_DIR:-$(cache_dir)/ccache}
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
fi

# A cache entry's name: its kind and a hash of everything that decides its
# contents (the build's definition, the source's version, the toolchain), so
# an entry made from anything else is never taken for it.
cache_key() { printf '%s\n' "$@" | sha256sum | cut -c1-16; }

# An entry is built in <entry>.part-<pid> and renamed into place when whole,
# its marker file (MARKER) written last: cache_commit PART ENTRY MARKER. A
# run that finished the same entry first keeps its own; a folder there
# without the marker is not an entry and goes.
cache_commit() {
    local part=$1 entry=$2 marker=$3
    mv -T "$part" "$entry" 2>/dev/null && return 0
    if [ -e "$entry/$marker" ]; then
        rm -rf --one-file-system "$part"
        return 0
    fi
    rm -rf --one-file-system "$entry"
    mv -T "$part" "$entry"
}

# What the cache held of the slow entries (the three FFmpegs, the arm64
# build root) and of compiled objects: warm when it had them all, cold when
# none, partly warm otherwise. .ci/run reads it when it starts, for its
# stage lines. An entry made for an older key still counts.
cache_state() {
    local dir kind held=0 kinds=0
    dir=$(cache_dir)
    for kind in ffmpeg-wasm-*/done ffmpeg-mingw-*/done ffmpeg7-*/done arm64-root-*/.ztm-root-complete ccache/*/; do
        kinds=$((kinds + 1))
        if compgen -G "$dir/$kind" >/dev/null; then held=$((held + 1)); fi
    done
    if [ "$held" = "$kinds" ]; then echo warm; elif [ "$held" = 0 ]; then echo cold; else echo "partly warm"; fi
}

# One run at a time builds an entry of a kind: another that needs it waits,
# then finds it made (.ci/run builds the slow ones in the background while
# the suites run). The lock is held until cache_unlock or the script's end:
#   cache_lock KIND
cache_lock() {
    exec {CACHE_LOCK_FD}>"$(cache_dir)/$1.lock"
    if ! flock -n "$CACHE_LOCK_FD"; then
        echo "== $1: another run is making it; waiting for that run"
        flock "$CACHE_LOCK_FD"
    fi
}
cache_unlock() {
    [ -z "${CACHE_LOCK_FD:-}" ] || exec {CACHE_LOCK_FD}>&-
    CACHE_LOCK_FD=
}

# Entries of a kind other than the one named (other keys, or half-made ones
# an interrupted run left), removed once the named one is in place; not
# those in use (a build root with its mounts) or being built by a run that
# is still going. Never follows a mount out of an entry.
cache_prune() {
    local kind=$1 keep=$2 entry pid
    for entry in "$(dirname "$keep")/$kind"-*; do
        [ -e "$entry" ] && [ "$entry" != "$keep" ] || continue
        case $entry in
            *.part-*)
                pid=${entry##*.part-}
                pid=${pid%%.*}
                kill -0 "$pid" 2>/dev/null && continue ;;
        esac
        findmnt -rn -o TARGET | grep -q "^$entry/" && continue
        rm -rf --one-file-system "$entry"
    done
}

# Debian's source packages of the suites this machine installs from, through
# a deb-src copy of its sources file and package lists of our own (kept in
# the cache, so that a later run fetches only what changed, and the
# system's own lists are left alone). apt_source_update first, once a run:
# the lists are fetched again when an hour old or when the suites changed,
# so that a run whose builds are all in the cache needs no network.
apt_source_update() {
    local file=/etc/apt/sources.list.d/debian.sources
    [ -f "$file" ] || { echo "no $file to take the Debian suites from" >&2; exit 1; }
    APT_SOURCE_DIR=$(cache_dir)/apt-ffmpeg-source
    APT_SOURCE_OPTIONS=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT_SOURCE_DIR/sources.list.d"
        -o Dir::State::Lists="$APT_SOURCE_DIR/lists" -o Dir::Cache="$APT_SOURCE_DIR/cache" -o Debug::NoLocking=1
        -o APT::Sandbox::User=root)
    local sources=$APT_SOURCE_DIR/sources.list.d/debian-src.sources stamp=$APT_SOURCE_DIR/updated
    mkdir -p "$APT_SOURCE_DIR/lists/partial" "$APT_SOURCE_DIR/cache/archives/partial" "$APT_SOURCE_DIR/sources.list.d"
    # Two runs replacing the same lists at once would mix them.
    local lock
    exec {lock}>"$APT_SOURCE_DIR.lock"
    flock "$lock"
    if ! sed 's/^Types:.*/Types: deb-src/' "$file" | cmp -s - "$sources"; then
        sed 's/^Types:.*/Types: deb-src/' "$file" >"$sources"
        rm -f "$stamp"
    fi
    if [ -z "$(find "$stamp" -mmin -60 2>/dev/null)" ]; then
        apt-get "${APT_SOURCE_OPTIONS[@]}" update -qq
        # The versions found on the lists just replaced (apt_source_version).
        rm -rf "$APT_SOURCE_DIR/versions"
        touch "$stamp"
    fi
    exec {lock}>&-
}

# The newest version of a source package whose files the mirror serves
# (the lists may name one it does not have, as with zlib's security
# update), kept until the lists are fetched again: apt_source_version
# PACKAGE; nothing when there is none.
apt_source_version() {
    local package=$1 known=$APT_SOURCE_DIR/versions/$1 version dsc probe
    if [ -s "$known" ]; then
        cat "$known"
        return
    fi
    probe=$(mktemp)
    for version in $(apt-cache "${APT_SOURCE_OPTIONS[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -Vru); do
        dsc=$(apt-get "${APT_SOURCE_OPTIONS[@]}" source -qq --print-uris "$package=$version" | sed -n "s/^'\\([^']*\\.dsc\\)' .*/\\1/p")
        if [ -n "$dsc" ] && /usr/lib/apt/apt-helper "${APT_SOURCE_OPTIONS[@]}" download-file "$dsc" "$probe" >/dev/null 2>&1; then
            mkdir -p "$APT_SOURCE_DIR/versions"
            echo "$version" >"$known.$$" && mv "$known.$$" "$known"
            echo "$version"
            break
        fi
    done
    rm -f "$probe"
}

# Fetches and unpacks a source package into a folder (its log there in
# source.log) and prints the unpacked source's folder:
#   apt_source_fetch PACKAGE VERSION FOLDER
apt_source_fetch() {
    local package=$1 version=$2 dir=$3
    (cd "$dir" && apt-get "${APT_SOURCE_OPTIONS[@]}" source -qq "$package=$version" >source.log 2>&1) ||
        { cat "$dir/source.log" >&2; exit 1; }
    find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -1
}

# Stage times for the CI logs: stage NAME starts one, stage_end prints its
# wall time and the processor time of what it ran (on a busy machine the
# latter says more about the work).
cpu_now() {
    local file=${TMPDIR:-/tmp}/ztm-times.$$
    times >"$file"
    CPU_NOW=$(awk 'NR == 2 {split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2]}' "$file")
    rm -f "$file"
}
stage() {
    STAGE_NAME=$1
    STAGE_START=$SECONDS
    cpu_now
    STAGE_CPU=$CPU_NOW
    echo "== $1"
}
stage_end() {
    cpu_now
    echo "== stage: $STAGE_NAME: $((SECONDS - STAGE_START)) s (processor $((CPU_NOW - STAGE_CPU)) s${ZTM_CACHE_STATE:+, caches $ZTM_CACHE_STATE})"
}

# Runs a command line in the project folder, as arm64_run does in the arm64
# build root.
run_here() { bash -c "$1"; }

# The encoder and the stream reader of two builds on the demo clips, byte
# for byte: both encode them (ws and fs; the three dithers; 1, 2 and 3
# threads; a start frame and a frame count; streams and TGA pictures) and
# decode every stream with ztmdecode -o raw.
#   same_bytes FOLDER NAME_A RUN_A BUILD_A NAME_B RUN_B BUILD_B
# RUN_x runs a command line in the project folder (run_here, arm64_run);
# FOLDER and the builds are relative to the project folder.
same_bytes() {
    local compare=$1
    local names=("$2" "$5") runs=("$3" "$6") builds=("$4" "$7")
    rm -rf "$compare"
    mkdir -p "$compare/${names[0]}" "$compare/${names[1]}"
    xz -dc demo/city_ws_100.raw.xz >"$compare/city_ws.raw"
    xz -dc demo/city_fs_60.raw.xz >"$compare/city_fs.raw"
    # name | input | ztmencode's options | ztmdecode's options for the stream
    local cases=(
        "ws|city_ws.raw||-o raw"
        "ws-bayer4|city_ws.raw|-d bayer4|-o raw"
        "ws-simple-from-10|city_ws.raw|-d simple -s 10 -f 40|-o raw"
        "ws-3threads-2loops|city_ws.raw|-t 3 -l 2|-o raw"
        "fs|city_fs.raw|-i fs|-i fs -o raw"
        "fs-bayer4-2threads|city_fs.raw|-i fs -d bayer4 -t 2|-i fs -o raw"
        "ws-pictures|city_ws.raw|-o seq -f 3|"
        "fs-pictures|city_fs.raw|-o seq -i fs -f 3|"
    )
    local entry name input encode decode side out target command
    DIFFERENCES=0
    for entry in "${cases[@]}"; do
        IFS='|' read -r name input encode decode <<<"$entry"
        for side in 0 1; do
            out=$compare/${names[$side]}/$name
            mkdir -p "$out"
            target=$out/stream.ztm
            [[ $encode == *"-o seq"* ]] && target=$out/pic
            command="${builds[$side]}/$ZTMENCODE_PROGRAM $encode $compare/$input $target >/dev/null"
            [ -n "$decode" ] && command+=" && ${builds[$side]}/$ZTMDECODE_PROGRAM $decode $target $out/decoded.raw 2>/dev/null"
            "${runs[$side]}" "$command"
        done
        same_case_files "$compare/${names[0]}/$name" "$compare/${names[1]}/$name" "$name"
    done
    same_bytes_verdict "${names[@]}"
}

# The files one case wrote on two sides, byte for byte: names those that
# differ (or a different set of files) and counts them in DIFFERENCES.
#   same_case_files FOLDER_A FOLDER_B NAME
same_case_files() {
    local a=$1 b=$2 name=$3 files file
    files=$(cd "$a" && ls)
    for file in $files; do
        if ! cmp -s "$a/$file" "$b/$file"; then
            echo "DIFFERENT: $name/$file"
            DIFFERENCES=$((DIFFERENCES + 1))
        fi
    done
    [ "$(cd "$b" && ls)" = "$files" ] || { echo "DIFFERENT: $name: other files"; DIFFERENCES=$((DIFFERENCES + 1)); }
    echo "$name: $(echo $files | wc -w) files, $(cat "$a"/* 2>/dev/null | wc -c) bytes compared"
}

# Fails when same_case_files found differences between NAME_A and NAME_B.
same_bytes_verdict() {
    if [ "$DIFFERENCES" -ne 0 ]; then
        echo "$DIFFERENCES file(s) differ between $1 and $2" >&2
        return 1
    fi
    echo "$1 and $2 wrote the same bytes."
}

# ztmconvert of two builds on the demo mp4, byte for byte: ws, fs, a fit
# with a picture adjustment, --from and --duration with a rate change, and a
# side-by-side GIF preview. The converter's scaler runs FFmpeg's exact C
# code, so the streams are the same on every architecture and system.
#   same_conversions FOLDER NAME_A RUN_A CONVERTER_A NAME_B RUN_B CONVERTER_B
# CONVERTER_x starts that build's ztmconvert (through wine for the .exe);
# RUN_x runs a command line in the project folder (run_here, arm64_run);
# FOLDER and the converters are relative to the project folder.
same_conversions() {
    local compare=$1
    local names=("$2" "$5") runs=("$3" "$6") converters=("$4" "$7")
    rm -rf "$compare"
    mkdir -p "$compare/${names[0]}" "$compare/${names[1]}"
    cp demo/city_640x360_100.mp4 "$compare/city.mp4"
    # name | ztmconvert's options (PREVIEW: the case's preview file)
    local cases=(
        "ws|"
        "fs|-i fs"
        "fs-pad-gamma|-i fs --fit pad --gamma 1.3 -f 40"
        "ws-from-duration-rate|--from 1.5 --duration 2 -r 12.5 -d bayer4"
        "fs-stretch-preview|-i fs --fit stretch -f 10 --preview PREVIEW --side-by-side"
        "ws-linear-simple|--tone linear -d simple -f 30"
        "ws-recipe|--tone recipe -f 30"
    )
    local entry name options side out log
    DIFFERENCES=0
    for entry in "${cases[@]}"; do
        IFS='|' read -r name options <<<"$entry"
        for side in 0 1; do
            out=$compare/${names[$side]}/$name
            log=$compare/${names[$side]}-$name.log
            mkdir -p "$out"
            "${runs[$side]}" "${converters[$side]} ${options//PREVIEW/$out/preview.gif} -q $compare/city.mp4 \
                $out/stream.ztm 2>$log" ||
                { echo "FAILED: ${names[$side]} $name: $(cat "$log")" >&2; DIFFERENCES=$((DIFFERENCES + 1)); }
        done
        same_case_files "$compare/${names[0]}/$name" "$compare/${names[1]}/$name" "$name"
    done
    same_bytes_verdict "${names[@]}"
}

# ztmconvert of two builds on a clip of each codec of the codec table
# (tests/support/codecTable.txt), made here by this machine's ffmpeg, byte
# for byte: for a build whose own ffmpeg cannot make them all (Windows',
# without the external encoders), so that its tests alone would leave some
# out. Codecs named in SKIPPED (names as the table has them, one a line)
# are left out, for want of a decoder there.
#   same_codec_conversions FOLDER SKIPPED NAME_A RUN_A CONVERTER_A NAME_B RUN_B CONVERTER_B
same_codec_conversions() {
    local compare=$1 skipped=$2
    local names=("$3" "$6") runs=("$4" "$7") converters=("$5" "$8")
    rm -rf "$compare"
    mkdir -p "$compare/${names[0]}" "$compare/${names[1]}"
    # As the codec table's test makes them: a second of the demo at 29.97
    # fps with a tone, in one ffmpeg run.
    local make=(-ss 1.5 -i demo/city_640x360_100.mp4 -f lavfi -i sine=frequency=440:duration=2)
    local clips=() name file encoder options
    while IFS='|' read -r name file encoder options; do
        name=$(echo "$name" | sed 's/ *$//')
        case $name in "#"* | "") continue ;; esac
        grep -qxF "$name" <<<"$skipped" && continue
        file=$(echo "$file" | tr -d ' ')
        # shellcheck disable=SC2206 # the options, split at spaces as the table has them
        make+=(-map 0:v -map 1:a -r 30000/1001 -t 1 -g 300 $options "$compare/$file")
        clips+=("$file")
    done <tests/support/codecTable.txt
    ffmpeg -v error -y "${make[@]}" || { echo "could not make the codec table's clips" >&2; return 1; }
    local side out
    DIFFERENCES=0
    for file in "${clips[@]}"; do
        for side in 0 1; do
            out=$compare/${names[$side]}/${file//./-}
            mkdir -p "$out"
            "${runs[$side]}" "${converters[$side]} -q -l 1 $compare/$file $out/stream.ztm 2>$out.log" ||
                { echo "FAILED: ${names[$side]} $file: $(cat "$out.log")" >&2; DIFFERENCES=$((DIFFERENCES + 1)); }
        done
        same_case_files "$compare/${names[0]}/${file//./-}" "$compare/${names[1]}/${file//./-}" "$file"
    done
    same_bytes_verdict "${names[0]}" "${names[1]}"
}

# The Release build in build/ (the fast tier's), which later stages reuse,
# configured with the tests: the demo's script makes build/ without them,
# and the suite would then run the tests of an older build, or none. The
# targets named are brought up to date.
release_build() {
    grep -qx 'ZTM_BUILD_TESTS:BOOL=ON' build/CMakeCache.txt 2>/dev/null ||
        cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZTM_BUILD_TESTS=ON >/dev/null
    if [ $# -gt 0 ]; then
        cmake --build build -j "$(jobs)" --target "$@"
    else
        cmake --build build -j "$(jobs)"
    fi
}

# Another FFmpeg (its configuration changed) needs a fresh CMake cache: the
# old one names the old FFmpeg's folders. forget_other_ffmpeg BUILD_DIR FFMPEG_DIR
forget_other_ffmpeg() {
    local cache=$1/CMakeCache.txt
    if [ -f "$cache" ] && ! grep -qF "FFMPEG_INCLUDE_DIRS:INTERNAL=$2/" "$cache"; then
        rm -f "$cache"
    fi
}
