# help_options PROGRAM: every option word (-x, --long-name) that PROGRAM's
# --help prints, one per line, sorted.
help_options() {
    "$1" --help | grep -oE '(^|[[:space:]])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[[:space:]]*//' | sort -u
}
