#!/usr/bin/env bash
# A long random-input search: every fuzz target (or the ones named), all at
# once for SECONDS, over TL_FUZZ_JOBS processes (default: half the cores),
# each with a seed of its own; the sanitized programs of tests/fuzz.cmake
# and tests/sanitize.cmake, from the GCC build.
#
#   tools/fuzz.sh 600                 every target, ten minutes
#   TL_FUZZ_JOBS=4 tools/fuzz.sh 3600 shadow
#
# At the end: rounds and findings per target. A finding's log names the seed
# and round that repeat it (TL_FUZZ_SEED=... TL_FUZZ_ROUND=... and the
# program), and its input is in build/fuzz/findings/. Exit status 1 when
# anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: tools/fuzz.sh SECONDS [TARGET...]   (targets: $(all_targets | tr '\n' ' '))" >&2; exit 2; }
all_targets() { echo shadow; for f in tests/fuzz/fuzz_*.cpp; do basename "$f" .cpp | sed 's/^fuzz_//'; done; }
program() { [ "$1" = shadow ] && echo shadow_fuzz || echo "fuzz_$1"; }

[ $# -ge 1 ] && [[ "$1" =~ ^[0-9]+$ ]] || usage
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(all_targets)
known=" $(all_targets | tr '\n' ' ') "
for t in "${targets[@]}"; do
    [[ "$known" == *" $t "* ]] || { echo "fuzz: no target $t" >&2; usage; }
done

jobs=${TL_FUZZ_JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1

[ -f build/CMakeCache.txt ] || bash tools/build.sh gcc >/dev/null
progs=()
for t in "${targets[@]}"; do progs+=("$(program "$t")"); done
cmake --build build -j"$(nproc)" --target "${progs[@]}" >/dev/null

out=build/fuzz
rm -rf "$out/logs"
mkdir -p "$out/logs" "$out/findings"
export ASAN_OPTIONS=detect_leaks=0:check_printf=0 UBSAN_OPTIONS=print_stacktrace=1
export TL_FUZZ_SECONDS=$seconds TL_FUZZ_OUT=$PWD/$out/findings

# The processes go round the targets, so each gets its share of the jobs.
pids=()
for ((k = 0; k < jobs || k < ${#targets[@]}; ++k)); do
    t=${targets[k % ${#targets[@]}]}
    seed=$(( ($(date +%s%N) ^ (RANDOM << 16) ^ RANDOM) & 0x7fffffffffff | 1 ))
    log=$out/logs/$t-$k.log
    echo "seed $seed" >"$log"
    TL_FUZZ_SEED=$seed "build/tests/$(program "$t")" >>"$log" 2>&1 &
    pids+=($!)
done
echo "fuzz: ${#pids[@]} processes over ${targets[*]} for ${seconds}s; logs in $out/logs" >&2
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

for t in "${targets[@]}"; do
    rounds=0 found=0 procs=0
    for log in "$out"/logs/"$t"-*.log; do
        procs=$((procs + 1))
        n=$(sed -n 's/.*: \([0-9]*\) random inputs, no fault.*/\1/p' "$log")
        if [ -n "$n" ]; then
            rounds=$((rounds + n))
        else
            found=$((found + 1))
            echo "FINDING $t ($log):" >&2
            grep -E "replay:|finding|input written|SUMMARY|took too long|^$(program "$t"): " "$log" | head -6 | sed 's/^/  /' >&2
            echo "  again: $(grep -o 'TL_FUZZ_SEED=[0-9]* TL_FUZZ_ROUND=[0-9]*' "$log" | head -1) build/tests/$(program "$t")" >&2
        fi
    done
    extra=$(grep -h "started afresh" "$out"/logs/"$t"-*.log 2>/dev/null | awk '{n += $(NF-1)} END {if (NR) print n}' || true)
    echo "$t: $procs processes, $rounds rounds without a fault, $found findings${extra:+, libvterm started afresh $extra times}"
done
exit $status
