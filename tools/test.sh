#!/usr/bin/env bash
# Builds everything with GCC (build/) and with clang (build-clang/) and runs
# every test of both builds; the tests include the install, the Debian
# package and the man pages; checks that the sources are formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
for compiler in gcc clang; do
    bash tools/build.sh "$compiler"
done
status=0
# The sources stay in the house style (.clang-format), so that a change's
# diff holds only what it changes.
if ! bash tools/format.sh --check; then
    echo "== these files are not in the house style: bash tools/format.sh FILE" >&2
    status=1
fi
for dir in build build-clang; do
    echo "== tests of $dir" >&2
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" || status=1
done
exit "$status"
