#!/usr/bin/env bash
# The Raspberry Pi build (Debian 12 arm64), made and tested on an x86-64
# machine: builds the three programs and their tests with the aarch64 cross
# compiler (cmake/aarch64-linux-gnu.cmake) in the build root of
# scripts/arm64-root.sh, runs under qemu-user the tests of what can differ
# between the architectures, and checks that the arm64 ztmencode, ztmdecode
# and ztmconvert write the same bytes as the x86-64 build on the demo clips.
# Needs root.
#
#   scripts/arm64.sh [--no-tests | --root-only]
#
# --root-only makes the build root in the cache and stops.
#
# Builds into build-arm64/; the x86-64 programs to compare with are those of
# the Release build in build/ (built there when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
. scripts/arm64-root.sh

option=$(script_option "${1:-}" --no-tests --root-only)

# Under qemu only what can differ between the architectures: the kernel
# checker (every kernel against the reference, and the choice of NEON), the
# converter (FFmpeg's arm64 code, compared with the arm64 ffmpeg tool) and
# the stream reader. The command lines, the file handling (the converter's
# Outputs tests among it: qemu-user hands their system calls to this
# machine's kernel, as the native suite does) and the rest are the same code
# on both; the native suite runs them, and the bytes below show that the
# encoder, the reader and the converter agree. The converter's SourceTiming
# tests stay out too: what they check is the time line (whole-number
# timestamps, the same arithmetic on every architecture), and their pictures
# go through the same decoders, scaler and encoder as the converter's other
# tests, which run here; under qemu they took half the stage. So do those
# that hold two of the converter's own paths to each other over the same
# decoded frames (records kept in memory against the program's stream,
# pictures handed over in bunches, kept frames replayed, the preview
# formats' sizes and rates, the wording of messages): both sides run the
# same arm64 code, and under qemu they took another third. Out as well, for
# the same reasons: the converter's tests of its time line (the sources of
# odd timing against the recipe, --from and the rate, standard input) and of
# its own paths held to each other (the automatic tone at any run length,
# the picture at a moment, pictures encoded elsewhere, a sink's error, the
# previews' frames against the player's); the stage after compares the
# default tone's streams and a side-by-side GIF preview with x86-64's byte
# for byte. They took half of what was left.
QEMU_TESTS='^(Available/DistanceKernels\.|DistanceKernelChoice\.|conversion\.|ztmconvert\.|StreamReaderTest\.|Modes/EncoderApiStream\.)'
QEMU_SKIPPED='^(ztmconvert\.((Outputs|SourceTiming)\.|Sources/EvenlySpaced\.|Tone\.AutomaticIsTheSameRunAtAnyLength|Preview\.(VideoFormatsHaveTheFramesSizeAndRate|PictureAtAMoment|GifHoldsThePlayersPictures|SideBySideShowsWhatTheEncoderWasGiven)|Convert\.(MessagesNameWhatIsWrong|StandardInput|FromLandsOnThePictureAskedFor|RateAndPartOfTheVideo))|conversion\.(Conversion\.(RecordsInMemoryAreTheProgramsStream|PicturesEncodedElsewhereGiveTheProgramsStream|EndsOnTheSinksErrorAndOnNoFrames)|VideoSource\.PicturesInBunches|MomentRuns\.))'

arm64_need_root_user
started=$SECONDS
stage "arm64: build root"
arm64_root_ensure
[ "$option" != --root-only ] || { stage_end; exit 0; }
arm64_root_enter
arm64_binfmt
echo "== In the root: $(arm64_run 'ffmpeg -version | head -1 | cut -d" " -f1-3; file -bL /usr/bin/ffmpeg | cut -d, -f2' | paste -sd,)"
stage_end

stage "arm64: cross-building in build-arm64/"
arm64_build
for program in $ZTMENCODE_PROGRAM $ZTMDECODE_PROGRAM $ZTMCONVERT_PROGRAM; do
    arm64_run "file -b $ARM64_BUILD/$program" | grep -q 'ARM aarch64' ||
        { echo "$ARM64_BUILD/$program is not an arm64 program" >&2; exit 1; }
done
stage_end

if [ "$option" != --no-tests ]; then
    stage "arm64: the tests of what differs between architectures, under qemu-user"
    ARM64_ENV=(ZTM_TEST_UNDER_QEMU=1)
    arm64_run "cd $ARM64_BUILD && ctest --output-on-failure --no-tests=error -j $(jobs) -R '$QEMU_TESTS' -E '$QEMU_SKIPPED'"
    ARM64_ENV=()
    # The kernel checker's verdict on the NEON kernel, shown by name.
    arm64_run "$ARM64_BUILD/tests/ztm_tests --gtest_filter='DistanceKernelChoice.*:Available/DistanceKernels.*/neon'" |
        grep -E '^\[ +(OK|FAILED) +\]'
    stage_end
fi

stage "arm64: same bytes as x86-64, ztmencode and ztmdecode on the demo clips"
release_build ztmencode ztmdecode >/dev/null
same_bytes $ARM64_BUILD/same-bytes x86-64 run_here build arm64 arm64_run $ARM64_BUILD
stage_end

stage "arm64: same streams as x86-64, ztmconvert on the demo mp4"
release_build ztmconvert >/dev/null
same_conversions $ARM64_BUILD/same-conversions x86-64 run_here build/$ZTMCONVERT_PROGRAM \
    arm64 arm64_run $ARM64_BUILD/$ZTMCONVERT_PROGRAM
stage_end
echo "arm64: $((SECONDS - started)) s in all"
