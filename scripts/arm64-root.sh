# The Debian 12 build root for the Raspberry Pi (arm64) build, sourced by
# scripts/arm64.sh, scripts/package.sh, scripts/package-check.sh and
# scripts/bench.sh (after scripts/common.sh).
#
# FFmpeg's arm64 -dev packages come from Debian's multiarch, and installing
# them beside the machine's own amd64 libraries upgrades many of those. So
# everything arm64 happens in an amd64 Debian 12 root of its own (made with
# debootstrap), with arm64 added to its dpkg architectures: the aarch64
# cross compiler builds there, and the arm64 programs (ours, the tests,
# ffmpeg) run there under qemu-user through a binfmt_misc entry. Needs root
# (debootstrap, chroot, mount).
#
# The root is made once per machine, in the cache (scripts/common.sh):
# /var/cache/ztmencode/arm64-root-<key>, the key a hash of what makes it
# (the suite, the package list, the machine's apt sources). A root made for
# anything else, or left half-made, is not used.

ARM64_SUITE=bookworm
# Inside the root the project folder is mounted here.
ARM64_PROJECT=/project
# Host tools of the root: the cross compiler, CMake, the option parser's
# header (any architecture), dpkg-shlibdeps for the package, qemu for the
# binfmt entry, what the tests of the manual pages and completion use, and
# ccache (its cache is this machine's, mounted at /ccache).
# The arm64 side: GoogleTest, FFmpeg's libraries and the ffmpeg tool itself,
# since ztmconvert is compared with the ffmpeg of its own architecture.
ARM64_ROOT_PACKAGES="crossbuild-essential-arm64 cmake make pkg-config libfastrtps-dev xz-utils dpkg-dev file
 qemu-user-static time man-db groff-base bash-completion ca-certificates ccache
 libgtest-dev:arm64 libavformat-dev:arm64 libavcodec-dev:arm64 libavfilter-dev:arm64 libswscale-dev:arm64
 libavutil-dev:arm64 ffmpeg:arm64"

# The machine's own apt sources, which the root copies.
arm64_host_sources() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && echo "$f" || true
    done
}
arm64_root_key() {
    local f
    cache_key "debootstrap --variant=minbase $ARM64_SUITE" "$(echo $ARM64_ROOT_PACKAGES)" \
        "$(for f in $(arm64_host_sources); do echo "$f"; grep -v '^#' "$f"; done)"
}
ARM64_ROOT=${ARM64_ROOT:-$(cache_dir)/arm64-root-$(arm64_root_key)}

arm64_need_root_user() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "$0: the arm64 build root needs root (debootstrap, chroot, mount, binfmt_misc)." >&2
        exit 1
    fi
}

# The mirror the machine's own apt uses, so the root sees the same snapshot.
arm64_host_mirror() {
    local uri
    uri=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -m1 '/debian$' || true)
    [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
    echo "${uri:-http://deb.debian.org/debian}"
}

# Written last, when the root is whole.
arm64_root_is_complete() { [ -f "$ARM64_ROOT/.ztm-root-complete" ]; }

arm64_mounted() { findmnt -rn -o TARGET | grep -qx "$1"; }

ARM64_MOUNTS=()
arm64_mount() {
    local target=$ARM64_ROOT$1
    shift
    mkdir -p "$target"
    arm64_mounted "$target" && return 0
    mount "$@" "$target"
    ARM64_MOUNTS=("$target" "${ARM64_MOUNTS[@]}")
}

# The project, /proc and /dev inside the root while scripts run there. One
# script at a time uses the root, whichever clone it runs from: another
# waits for it to leave. The holder of the lock owns every mount in the
# root, so it first takes down what a killed run left mounted; a stale
# project mount would otherwise stand in for this clone's.
arm64_root_enter() {
    exec {ARM64_LOCK_FD}>"$ARM64_ROOT/.ztm-root-lock"
    if ! flock -n "$ARM64_LOCK_FD"; then
        echo "== arm64: another run is using the build root; waiting for it to end"
        flock "$ARM64_LOCK_FD"
    fi
    local target
    for target in $(findmnt -rn -o TARGET | grep "^$ARM64_ROOT/" | sort -r); do
        umount "$target" 2>/dev/null || umount -l "$target"
    done
    arm64_mount /proc -t proc proc
    arm64_mount /dev --bind /dev
    arm64_mount /dev/pts --bind /dev/pts
    arm64_mount "$ARM64_PROJECT" --bind "$PWD"
    if [ -n "${CCACHE_DIR:-}" ]; then
        mkdir -p "$CCACHE_DIR"
        arm64_mount /ccache --bind "$CCACHE_DIR"
    fi
    cp -f /etc/resolv.conf "$ARM64_ROOT/etc/resolv.conf" 2>/dev/null || true
    trap arm64_root_leave EXIT
}

arm64_root_leave() {
    local target
    for target in "${ARM64_MOUNTS[@]}"; do
        umount "$target" 2>/dev/null || umount -l "$target" || true
    done
    ARM64_MOUNTS=()
    if [ -n "${ARM64_LOCK_FD:-}" ]; then
        exec {ARM64_LOCK_FD}>&-
        ARM64_LOCK_FD=
    fi
}

# Runs a command in the root, in the project folder.
arm64_run() {
    chroot "$ARM64_ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive ZTM_IN_ARM64_ROOT=1 ${CCACHE_DIR:+CCACHE_DIR=/ccache CCACHE_BASEDIR=$ARM64_PROJECT CCACHE_NOHASHDIR=true} "${ARM64_ENV[@]}" \
        /bin/bash -c "cd $ARM64_PROJECT && $1"
}
ARM64_ENV=()

# The arm64 build, with its tests, in build-arm64/; scripts/arm64.sh tests
# it and scripts/package.sh --arch arm64 packs it. Emulated, the longest
# tests take many times their native time, hence the longer timeout.
ARM64_BUILD=build-arm64
arm64_build() {
    arm64_run "cmake -S . -B $ARM64_BUILD -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
        -DCMAKE_BUILD_TYPE=Release -DZTM_BUILD_BENCH=OFF -DZTM_TEST_TIMEOUT=3600 \
        ${CCACHE_DIR:+-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache} >/dev/null &&
        cmake --build $ARM64_BUILD -j $(jobs)"
}

# Makes the root, unless the cache has it: into a folder of its own
# (<root>.part-<pid>), renamed into place only when whole, so an interrupted
# run leaves nothing that is taken for a root.
arm64_root_ensure() {
    arm64_need_root_user
    cache_lock arm64-root
    if arm64_root_is_complete; then
        cache_unlock
        echo "== arm64 build root: $ARM64_ROOT (from the cache)"
        return 0
    fi
    ensure_packages $ARM64_HOST_PACKAGES
    local root=$ARM64_ROOT part=$ARM64_ROOT.part-$$
    ARM64_ROOT=$part
    arm64_root_leave
    if findmnt -rn -o TARGET | grep -q "^$part/"; then
        echo "$0: something is still mounted under $part; unmount it first." >&2
        exit 1
    fi
    # Never follows a mount into the project: only the root's own files go.
    rm -rf --one-file-system "$part"
    local mirror
    mirror=$(arm64_host_mirror)
    echo "== arm64 build root: debootstrap $ARM64_SUITE from $mirror into $part"
    mkdir -p "$(dirname "$part")"
    debootstrap --variant=minbase "$ARM64_SUITE" "$part" "$mirror" >"$part.debootstrap.log" 2>&1 ||
        { tail -20 "$part.debootstrap.log" >&2; exit 1; }
    rm -f "$part.debootstrap.log"
    # The machine's own apt sources, and nothing else.
    rm -f "$part/etc/apt/sources.list"
    mkdir -p "$part/etc/apt/sources.list.d"
    find "$part/etc/apt/sources.list.d" -maxdepth 1 -type f -delete
    local f
    for f in $(arm64_host_sources); do
        case "$f" in
            /etc/apt/sources.list) cp "$f" "$part/etc/apt/sources.list" ;;
            *) cp "$f" "$part/etc/apt/sources.list.d/" ;;
        esac
    done
    # Only keyrings apt needs for those sources and the root lacks.
    for f in $(sed -n 's/^Signed-By: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null); do
        [ -f "$f" ] && [ ! -f "$part$f" ] && install -D -m 644 "$f" "$part$f"
    done
    arm64_root_enter
    echo "== arm64 build root: installing the cross compiler, arm64 FFmpeg and GoogleTest"
    arm64_run "dpkg --add-architecture arm64 && apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends $(echo $ARM64_ROOT_PACKAGES) >/tmp/apt.log 2>&1 ||
        { tail -30 /tmp/apt.log; exit 1; }"
    arm64_run "apt-get clean"
    arm64_root_leave
    touch "$part/.ztm-root-complete"
    cache_commit "$part" "$root" .ztm-root-complete
    ARM64_ROOT=$root
    # Roots made for other keys.
    cache_prune arm64-root "$ARM64_ROOT"
    cache_unlock
    echo "== arm64 build root: $ARM64_ROOT"
}

# A binfmt_misc entry that hands aarch64 programs to the root's
# qemu-aarch64-static. The F flag opens the interpreter now, so it also
# works inside the chroot. An entry someone registered earlier is kept when
# it has the F flag.
arm64_binfmt() {
    local dir=/proc/sys/fs/binfmt_misc entry=/proc/sys/fs/binfmt_misc/qemu-aarch64
    [ -e "$dir/register" ] || mount -t binfmt_misc binfmt_misc "$dir"
    if [ -e "$entry" ]; then
        if grep -q '^enabled' "$entry" && grep -q '^flags:.*F' "$entry"; then
            return 0
        fi
        echo "$0: $entry is registered without the F flag, so it cannot run inside the build root." >&2
        echo "Remove it (echo -1 > $entry) and run again." >&2
        exit 1
    fi
    local conf=$ARM64_ROOT/usr/lib/binfmt.d/qemu-aarch64.conf
    # Debian's line (qemu-user-static), with the interpreter's path as seen
    # from here and the F flag: :name:type:offset:magic:mask:interpreter:flags
    awk -F: -v root="$ARM64_ROOT" 'BEGIN {OFS = ":"} {$7 = root $7; if ($8 !~ /F/) $8 = $8 "F"; print}' \
        "$conf" >"$dir/register"
}
