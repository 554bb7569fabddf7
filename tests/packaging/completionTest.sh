#!/usr/bin/env bash
# completionTest.sh BASH_COMPLETION_SCRIPT COMPLETIONS_DIR PROGRAM_PATH...
# Drives each program's completion function as bash does on Tab and checks
# the words it offers.
set -uo pipefail
. "$(dirname "$0")/helpOptions.sh"

bash_completion=$1 completions=$2
shift 2
declare -A program_path
for path in "$@"; do
    program_path[$(basename "$path")]=$path
done

# bash_completion expects an interactive-looking shell; it must not stop us.
set +u
. "$bash_completion"
for name in "${!program_path[@]}"; do
    . "$completions/$name"
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# offered LINE: the words the completion offers with the cursor at the end of
# LINE, sorted, on one line. Words split as bash splits them for completion
# (at blanks, and '=' a word of its own).
offered() {
    local line=$1
    local -a COMP_WORDS=()
    local word
    for word in $line; do
        while [[ $word == *=* ]]; do
            COMP_WORDS+=("${word%%=*}" "=")
            word=${word#*=}
        done
        [ -n "$word" ] && COMP_WORDS+=("$word")
    done
    [[ $line == *[[:space:]=] ]] && COMP_WORDS+=("")
    local COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    local function
    function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

# Names to complete: in a scratch folder of our own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch clip.raw clip.ztm clip.gif clip.mp4 notes.txt ./-dash.raw
mkdir pics

# line | words offered
cases='
ztmencode -o |seq ztm
ztmencode --output s|seq
ztmencode --output=|seq ztm
ztmencode -i |fs ws
ztmencode --image f|fs
ztmencode -d |bayer4 bayer8 simple
ztmencode --dither=bay|bayer4 bayer8
ztmencode -t |
ztmencode --loops |
ztmencode --th|--threads
ztmencode -o seq clip.r|clip.raw
ztmencode -t 2 cl|clip.gif clip.mp4 clip.raw clip.ztm
ztmencode clip.raw -|-dash.raw
ztmencode -- -|-dash.raw
ztmencode -d bayer4 -|--dither --frames --help --image --loops --output --start --threads --version -d -f -h -i -l -o -s -t -v
ztmencode p|pics
ztmdecode -o |raw tga
ztmdecode --output=t|tga
ztmdecode -i |fs ws
ztmdecode --ch|--check
ztmdecode -c cl|clip.gif clip.mp4 clip.raw clip.ztm
ztmdecode clip.ztm -|-dash.raw
ztmconvert -i |auto fs ws
ztmconvert --image=a|auto
ztmconvert --fit |crop pad stretch
ztmconvert --fit=s|stretch
ztmconvert -o |seq ztm
ztmconvert -d s|simple
ztmconvert --preview |clip.gif clip.mp4 pics
ztmconvert --preview=clip.|clip.gif clip.mp4
ztmconvert --from |
ztmconvert -r |
ztmconvert --preview-scale |
ztmconvert --pre|--preview --preview-scale
ztmconvert --side|--side-by-side
ztmconvert clip.mp4 clip.ztm --q|--quiet
ztmconvert -- -|-dash.raw
ztmconvert -f 10 clip.m|clip.mp4
'
while IFS='|' read -r line expected; do
    [ -z "$line" ] && continue
    got=$(offered "$line")
    [ "$got" = "$expected" ] || fail "'$line': offered '$got', expected '$expected'"
done <<<"$cases"

# A lone - offers every option --help lists, and nothing else.
for name in "${!program_path[@]}"; do
    expected=$(help_options "${program_path[$name]}" | sort | tr '\n' ' ' | sed 's/ $//')
    got=$(offered "$name -")
    [ "$got" = "$expected" ] || fail "'$name -': offered '$got', --help lists '$expected'"
done

[ "$failures" -eq 0 ] && echo "all completions pass"
exit $((failures > 0))
