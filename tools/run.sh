#!/usr/bin/env bash
# Builds typelark and starts it on the shipped sample data file.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Building typelark into build/ ..." >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! bash tools/build.sh >"$log" 2>&1; then
    cat "$log" >&2
    echo "tools/run.sh: the build failed" >&2
    exit 1
fi
rm -f "$log"
trap - EXIT
exec build/typelark sample.dat "$@"
