#!/usr/bin/env bash
# Configures and builds: with GCC into build/ (the default), with clang into
# build-clang/ (tools/build.sh clang).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
case "${1:-gcc}" in
    gcc)   dir=build       cc=gcc   cxx=g++ ;;
    clang) dir=build-clang cc=clang cxx=clang++ ;;
    *)     echo "usage: tools/build.sh [gcc|clang]" >&2; exit 2 ;;
esac
# The compiler is chosen when a folder is first configured.
compilers=()
[ -f "$dir/CMakeCache.txt" ] || compilers=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
