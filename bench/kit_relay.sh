#!/usr/bin/env bash
# The relay against script, tmux, dtach and the floor (bench/floor_relay.c,
# the least any relay does), side by side in one run, through the shared pty
# benchmark harness (its path is the first argument):
#   bench/kit_relay.sh /path/to/ptybench.py [more ptybench options]
# Needs tmux, dtach and cc; uses build/typelark as it was built.
set -euo pipefail
harness=${1:?usage: kit_relay.sh PTYBENCH.PY [options]}
shift
here=$(cd "$(dirname "$0")/.." && pwd)
prog=$here/build/typelark
[ -x "$prog" ] || { echo "kit_relay: build typelark first" >&2; exit 1; }
scratch=${TMPDIR:-/tmp}/tlkit-bench
mkdir -p "$scratch"
printf 'Entry                         text\r\n' > "$scratch/entries.dat"
cc -O2 -o "$scratch/floor_relay" "$here/bench/floor_relay.c" -lutil
exec python3 "$harness" --scratch "$scratch/s" \
    --wrapper "ours=$prog $scratch/entries.dat" \
    --wrapper "floor=$scratch/floor_relay $scratch/entries.dat" \
    --wrappers ours,floor,script,tmux,dtach "$@"
