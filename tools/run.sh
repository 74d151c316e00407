#!/usr/bin/env bash
# Builds typelark and starts it on the shipped sample data file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh >/dev/null
exec build/typelark sample.dat "$@"
