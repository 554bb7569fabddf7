#!/usr/bin/env bash
# Builds the browser edition into web/dist/ (the page, its worker, the
# encoder in WebAssembly, the demuxer from npm) and serves it on 127.0.0.1.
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
# The npm packages as package-lock.json pins them.
if [ ! -d node_modules/mediabunny ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
fi

dist=web/dist
rm -rf "$dist"
mkdir -p "$dist"
cp web/index.html web/style.css web/src/*.js "$dist/"
cp build-wasm/ztmencoder.mjs "$dist/"
cp node_modules/mediabunny/dist/bundles/mediabunny.min.mjs "$dist/mediabunny.js"
cp node_modules/mediabunny/LICENSE "$dist/mediabunny-LICENSE.txt"
echo "Built $dist/"

if [ "$serve" = 1 ]; then
    exec node web/serve.mjs "$dist" "$port"
fi
