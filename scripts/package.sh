#!/usr/bin/env bash
# Builds the Debian package of the three programs into dist/:
# dist/ztmencode_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

ensure_packages $PACKAGE_PACKAGES
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DZTM_BUILD_TESTS=OFF -DZTM_BUILD_BENCH=OFF >/dev/null
cmake --build build-package -j "$(jobs)"
rm -rf build-package/_CPack_Packages
(cd build-package && cpack -G DEB)
mkdir -p dist
deb=$(ls build-package/ztmencode_*.deb)
mv -f "$deb" dist/
echo "Built dist/$(basename "$deb")"
