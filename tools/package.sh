#!/usr/bin/env bash
# Builds the Debian package from a release build (build-release/, without
# tests or benchmarks) and checks it with lintian: any error fails, the
# warnings are listed. The package is left in build-release/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
dir=build-release
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTL_TESTS=OFF -DTL_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/typelark_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/typelark_*.deb)
echo "package: $deb" >&2
# lintian refuses to run as root without this; the checks are the same.
status=0
lintian --allow-root --info --display-experimental --fail-on error "$deb" || status=$?
exit "$status"
