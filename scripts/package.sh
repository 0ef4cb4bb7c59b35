#!/usr/bin/env bash
# Builds the Debian packages (olm-quill, olm-crypto-standin, olm-tools,
# olm-appserver, olm-updater) and checks them with lintian.
#
#   scripts/package.sh             configures and builds the release preset
#                                  (build/release), then packages it
#   scripts/package.sh BUILD_DIR   packages a build folder that is already built
#                                  (e.g. build/pkg, the plain Release build that CI
#                                  makes as a packager would), without building it
#
# The .deb files go to BUILD_DIR/packages, whose path is the last line printed.
# lintian (when installed; LINTIAN=0 skips it) must report no error; its warnings
# are shown.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$#" -eq 0 ]; then
  build=build/release
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)"
else
  build=$1
  [ -f "$build/CPackConfig.cmake" ] || { echo "package: $build is not a configured build folder" >&2; exit 1; }
fi

out=$build/packages
rm -rf "$out"
# The staging folders stay in the build folder, the packages alone in $out.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/cpack" >"$build/cpack.log" ||
  { cat "$build/cpack.log" >&2; exit 1; }
mkdir -p "$out"
mv "$build"/cpack/*.deb "$out/"

if [ "${LINTIAN:-1}" != 0 ] && command -v lintian >/dev/null; then
  lintian --fail-on error "$out"/*.deb
fi

ls -l "$out"
echo "$(cd "$out" && pwd)"
