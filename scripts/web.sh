#!/usr/bin/env bash
# Builds the browser edition into web/dist/ (the page, its worker, the
# encoder and the converter in WebAssembly, the service worker that keeps
# them for use offline) and serves it on 127.0.0.1.
# Usage: scripts/web.sh [--port N] [--build-only]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

port=8080
serve=1
while [ $# -gt 0 ]; do
    case $1 in
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    --build-only) serve=0; shift ;;
    *) echo "usage: scripts/web.sh [--port N] [--build-only]" >&2; exit 2 ;;
    esac
done

ensure_packages $WASM_PACKAGES
bash scripts/wasm.sh

dist=web/dist
rm -rf "$dist"
mkdir -p "$dist"
cp web/index.html web/style.css web/src/*.js "$dist/"
cp build-wasm/ztmencoder.mjs build-wasm/ztmconverter.mjs build-wasm/ztmconverter.wasm "$dist/"
# The service worker caches every file of dist for use offline: their list,
# and a version that changes with any of them so that browsers take a new build.
files=$(cd "$dist" && find . -type f ! -name offline.js -printf '%P\n' | LC_ALL=C sort)
version=$(cd "$dist" && sha256sum $files | sha256sum | cut -c1-16)
{
    printf "const version = '%s';\nconst files = [\n" "$version"
    printf "    '%s',\n" $files
    printf '];\n'
    cat web/src/offline.js
} > "$dist/offline.js"
echo "Built $dist/"

if [ "$serve" = 1 ]; then
    exec node web/serve.mjs "$dist" "$port"
fi
