#!/usr/bin/env bash
# Builds everything with GCC (build/) and with clang (build-clang/) and runs
# every test of both builds; the tests include the install, the Debian
# package and the man pages.
set -euo pipefail
cd "$(dirname "$0")/.."
for compiler in gcc clang; do
    bash tools/build.sh "$compiler"
done
status=0
for dir in build build-clang; do
    echo "== tests of $dir" >&2
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" || status=1
done
exit "$status"
