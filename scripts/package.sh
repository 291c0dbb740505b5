#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package dist/hv5_<version>_<arch>.deb: installs what is
# missing (Debian 12), configures the release build build/package (the
# `package` preset) once, builds it and packs it with cpack. Install it with
#   sudo apt install ./dist/hv5_<version>_<arch>.deb
#
# HV5_PACKAGE_BUILD  the build folder (default build/package); the package
#                    test builds in a folder of its own
# HV5_DIST           where the .deb goes (default dist)
# HV5_JOBS           parallel build jobs (default: ninja's own)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${HV5_PACKAGE_BUILD:-build/package}
dist=${HV5_DIST:-dist}

bash scripts/deps.sh package
[ -f "$build/build.ninja" ] || cmake --preset package -B "$build" >/dev/null
cmake --build "$build" ${HV5_JOBS:+--parallel "$HV5_JOBS"}
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
(cd "$build" && cpack -G DEB -B "$dist" >/dev/null)
rm -rf "$dist/_CPack_Packages"
ls "$dist"/hv5_*.deb
