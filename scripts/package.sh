#!/usr/bin/env bash
# Builds the Debian package dist/hv5_<version>_<arch>.deb: installs what is
# missing (Debian 12), configures the release build build/package once,
# builds it and packs it with cpack. Install it with
#   sudo apt install ./dist/hv5_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
[ -f build/package/build.ninja ] || cmake --preset package >/dev/null
cmake --build --preset package
mkdir -p dist
(cd build/package && cpack -G DEB -B "$PWD/../../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls dist/hv5_*.deb
