#!/usr/bin/env bash
# Fetches the real test footage that the quality table (scripts/bench.sh -q)
# runs on: short clips of varied content shipped in Debian packages, fetched
# with apt-get download and unpacked with dpkg-deb (nothing is installed).
# Each clip is linked as DIR/<name>.<ext>, and DIR/footage.list gets one line
# per clip: name, set, start in seconds, absolute path, tab separated. A
# second run fetches only what is missing. Where the clips come from and
# their licences: bench/footage.md.
#
#   scripts/footage.sh [DIR]      (DIR: default build-footage/)
set -euo pipefail
cd "$(dirname "$0")/.."

# name|set|package|file in the package|start (s)|content|licence (the package's debian/copyright)
# tune: for tuning the picture; judge: kept apart, for judging only. The
# start is where 150 frames show what the content words say.
CLIPS=(
    "megamind|judge|opencv-doc|/usr/share/doc/opencv-doc/examples/data/Megamind.avi|1|dark, faces, CG animation|Apache-2.0 and BSD-3-Clause"
    "vtest|judge|opencv-doc|/usr/share/doc/opencv-doc/examples/data/vtest.avi|20|people walking, fixed camera outdoors|Apache-2.0 and BSD-3-Clause"
    "tree|judge|opencv-doc|/usr/share/doc/opencv-doc/examples/data/tree.avi|5|bright, overexposed tree, handheld camera|Apache-2.0 and BSD-3-Clause"
    "calais1906|judge|python-nbsphinx-doc|/usr/share/doc/python-nbsphinx/html/www/wikimediacommons/Shepard_Calais_1906_FrenchGP.ogv.160p.ogv|7|film grain, 1906 race cars, fast motion, low resolution|public domain (Wikimedia Commons)"
    "displays|judge|gnome-user-docs|/usr/share/help/C/gnome-help/figures/display-dual-monitors.webm|5|screen recording: text and line art|CC-BY-SA-3.0"
    "pampi-tour|judge|pampi|/usr/share/pampi/presentations/data/pampi-help/tour.mp4|3|cartoon, 3D animation|GPL-3.0+"
    "launch|judge|renpy-demo|/usr/share/games/renpy/demo/game/oa4_launch.webm|1.5|camera, rocket launch, smoke and fire|Expat"
    "cockatoo|tune|python3-imageio|/usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4|3|camera close-up of a bird's face, indoors|BSD-2-Clause"
    "hello|tune|forensics-samples-files|/usr/share/forensics-samples/original-files/movie2/movie-hello.mp4|2|screen recording with a webcam face, dark terminal, text|CC-BY-SA-4.0"
    "mahjongg|tune|gnome-mahjongg|/usr/share/help/C/gnome-mahjongg/figures/hints-video.ogv|2|screen recording: line art, game tiles|CC-BY-SA-3.0"
    "tetravex|tune|gnome-tetravex|/usr/share/help/C/gnome-tetravex/figures/gnome-tetravex-video.ogv|4|screen recording, portrait: digits on tiles|CC-BY-SA-3.0"
    "lightsoff|tune|lightsoff|/usr/share/help/C/lightsoff/figures/lightsoff.ogv|2|dark screen recording, lit tiles|CC-BY-SA-3.0"
    "wanna|tune|openboard-common|/usr/share/openboard/library/videos/wannaworktogether.mp4|78|cartoon motion graphics, photo of people|GPL-3 with OpenSSL exception"
    "blupi|tune|planetblupi-common|/usr/share/planetblupi/movie/win005.mkv|3|dark 3D cartoon, dancing characters|GPL-3+"
    "balle|tune|python3-mecavideo|/usr/share/pymecavideo/data/video/balle-jbart.mp4|2|camera, dark board, thrown ball|CC-BY-SA-3.0"
    "tupi|tune|tupi-data|/usr/share/tupi/data/help/examples/example.avi|1|bright cartoon, line art|GPL-2+"
    "lego|tune|python3-hug-doc|/usr/share/doc/python3-hug/examples/streaming_movie_server/movie.mp4|0.3|camera, still life in warm light, slow motion|MIT"
    "diver|tune|pd-extendedview|/usr/share/doc/pd-extendedview/media/diver.mov|4|underwater camera, fast motion, bubbles|GPL-3+"
)
FRAMES=150

dir=${1:-build-footage}
mkdir -p "$dir/packages"
dir=$(cd "$dir" && pwd)

# Only the clips and the copyright file are taken out of a package.
fetch_package() {
    local package=$1 members=("${@:2}") work
    work=$(mktemp -d "$dir/download.XXXXXX")
    # As root apt fetches through its _apt user, which cannot write here.
    local sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
    echo "Fetching $package"
    if ! (cd "$work" && apt-get download -qq "${sandbox[@]}" "$package" >/dev/null); then
        rm -rf "$work"
        echo "apt-get download $package failed: are Debian's package lists there (apt-get update)?" >&2
        exit 1
    fi
    mkdir -p "$work/tree"
    dpkg-deb --fsys-tarfile "$work"/*.deb | tar -x -C "$work/tree" "${members[@]/#/.}" "./usr/share/doc/$package/copyright"
    mkdir -p "$dir/packages/$package"
    cp -a "$work/tree/." "$dir/packages/$package/"
    rm -rf "$work"
}

declare -A wanted=()
for entry in "${CLIPS[@]}"; do
    IFS='|' read -r name set package path start _ <<<"$entry"
    [ -f "$dir/packages/$package$path" ] || wanted[$package]+="$path "
done
for package in "${!wanted[@]}"; do
    read -ra members <<<"${wanted[$package]}"
    fetch_package "$package" "${members[@]}"
done

list=$dir/footage.list
: >"$list.part"
for entry in "${CLIPS[@]}"; do
    IFS='|' read -r name set package path start _ <<<"$entry"
    link=$name.${path##*.}
    ln -sfn "packages/$package$path" "$dir/$link"
    printf '%s\t%s\t%s\t%s\n' "$name" "$set" "$start" "$dir/$link" >>"$list.part"
    # A newer package may ship a shorter or other clip.
    mapfile -t probed < <(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate:format=duration \
        -of default=nw=1:nk=1 "$dir/$link" 2>/dev/null)
    rate=${probed[0]:-0/0} duration=${probed[1]:-0}
    if ! awk -v r="$rate" -v d="$duration" -v s="$start" -v n="$FRAMES" \
        'BEGIN {split(r, f, "/"); exit !(f[2] > 0 && (d - s) * f[1] / f[2] >= n - 1)}'; then
        echo "warning: $name has fewer than $FRAMES frames from ${start} s ($duration s at $rate fps)" >&2
    fi
done
mv "$list.part" "$list"
echo "$(wc -l <"$list") clips in $list"
