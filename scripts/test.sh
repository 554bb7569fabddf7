#!/usr/bin/env bash
# Builds and runs the whole test suite: a Release build, then the same suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded
# tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

ensure_packages $TEST_PACKAGES

build_and_test() {
    local dir=$1 filter=$2
    shift 2
    cmake -S . -B "$dir" -DZTM_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build "$dir" -j "$(jobs)"
    (cd "$dir" && ctest --output-on-failure -j "$(jobs)" ${filter:+-R "$filter"})
}

echo "== Sanitizers: address + undefined"
build_and_test build-asan "" -DCMAKE_BUILD_TYPE=Debug -DZTM_SANITIZE=address,undefined
echo "== Sanitizer: thread (threaded tests)"
build_and_test build-tsan "Thread" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZTM_SANITIZE=thread
echo "== Release"
build_and_test build "" -DCMAKE_BUILD_TYPE=Release
