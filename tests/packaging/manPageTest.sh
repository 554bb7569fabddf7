#!/usr/bin/env bash
# manPageTest.sh MAN_DIR PROGRAM_PATH...
# Each program's page renders without a warning from man, names every option
# the program's --help prints, and points to the other two pages.
set -uo pipefail
. "$(dirname "$0")/helpOptions.sh"

man_dir=$1
shift
programs=("$@")
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for program in "${programs[@]}"; do
    name=$(basename "$program")
    page=$man_dir/$name.1
    [ -f "$page" ] || { fail "$name: no page $page"; continue; }

    for locale in C C.UTF-8; do
        warnings=$(LC_ALL=$locale MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$name: man --warnings -l in $locale:"$'\n'"$warnings"
    done
    text=$(LC_ALL=C MANWIDTH=80 MANPAGER=cat man -l "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "FILE FORMATS" "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -qx "$section" <<<"$text" || fail "$name: no section $section"
    done

    # The source as a reader sees it: roff minus signs and font changes undone.
    source_text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")
    options=$(help_options "$program")
    [ -n "$options" ] || fail "$name: --help printed no options"
    for option in $options; do
        grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)" <<<"$source_text" ||
            fail "$name: option $option of --help is not in the page"
    done

    see_also=$(sed -n '/^\.SH SEE ALSO/,/^\.SH/p' "$page")
    for other in "${programs[@]}"; do
        other=$(basename "$other")
        [ "$other" = "$name" ] && continue
        grep -q "^\.BR $other (1)" <<<"$see_also" || fail "$name: SEE ALSO does not name $other(1)"
    done
done

[ "$failures" -eq 0 ] && echo "all pages pass"
exit $((failures > 0))
