#!/usr/bin/env bash
# The C and C++ sources in the house style (.clang-format).
#
#   bash tools/format.sh           formats every tracked source in place
#   bash tools/format.sh --check   lists the sources that are not formatted;
#                                  status 1 when there is one, 0 otherwise
#   bash tools/format.sh [--check] FILE...   only these files
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
command -v clang-format >/dev/null || { echo "format.sh: clang-format is missing (tools/setup.sh installs it)" >&2; exit 2; }
if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
fi
if [ $check = 0 ]; then
    clang-format -i --style=file "${files[@]}"
    exit 0
fi
status=0
for f in "${files[@]}"; do
    if ! clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
        echo "$f"
        status=1
    fi
done
exit $status
