#!/usr/bin/env bash
# The relay against script, tmux and dtach, side by side in one run, through
# the shared pty benchmark harness (its path is the first argument):
#   bench/kit_relay.sh /path/to/ptybench.py [more ptybench options]
# Needs tmux and dtach installed; builds nothing, uses build/typelark.
set -euo pipefail
harness=${1:?usage: kit_relay.sh PTYBENCH.PY [options]}
shift
here=$(cd "$(dirname "$0")/.." && pwd)
prog=$here/build/typelark
[ -x "$prog" ] || { echo "kit_relay: build typelark first" >&2; exit 1; }
scratch=${TMPDIR:-/tmp}/tlkit-bench
mkdir -p "$scratch"
printf 'Entry                         text\r\n' > "$scratch/entries.dat"
exec python3 "$harness" --scratch "$scratch/s" \
    --wrapper "ours=$prog $scratch/entries.dat" \
    --wrappers ours,script,tmux,dtach "$@"
