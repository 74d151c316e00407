#!/usr/bin/env bash
# Writes tools/resident.order: the functions a resident copy runs from its
# start until it sits idle under the shell, and in answering a second start,
# as callgrind saw them in the programs given (by default build/typelark and,
# when it is there, the package's build-release/typelark: their inlining
# differs, so each has functions of its own). The link lays them out side by
# side, so that an idle copy maps a few pages of code, not most of the
# program. Run it again after changing what start-up or the relay calls; a
# name that is gone only costs memory, never correctness.
#   tools/resident_order.sh [PROGRAM...]      (needs valgrind and tmux)
set -euo pipefail
cd "$(dirname "$0")/.."
progs=("$@")
if [ ${#progs[@]} -eq 0 ]; then
    progs=("$PWD/build/typelark")
    [ -x build-release/typelark ] && progs+=("$PWD/build-release/typelark")
fi
for prog in "${progs[@]}"; do
    [ -x "$prog" ] || { echo "resident_order: no program $prog (build it first)" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "resident_order: needs valgrind" >&2; exit 1; }
scratch=$(mktemp -d)
sock=$scratch/tmux
cleanup() {
    tmux -S "$sock" kill-server 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
printf 'Entry                         text\r\n' >"$scratch/entries.dat"
profiles=()
for prog in "${progs[@]}"; do
    tmux -S "$sock" -f /dev/null new-session -d -x 80 -y 25 \
        "exec valgrind --tool=callgrind --demangle=no --callgrind-out-file=$scratch/cg.%p $prog $scratch/entries.dat"
    pid=$(tmux -S "$sock" list-panes -F '#{pane_pid}')
    # Idle: the shell has drawn its prompt under the banner. Then a second
    # start asks the copy over its socket, as one may at any time.
    for _ in $(seq 120); do
        sleep 0.5
        tmux -S "$sock" capture-pane -p | grep -q 'Using hotkey' && break
    done
    sleep 3
    tmux -S "$sock" send-keys "$prog $scratch/entries.dat" Enter
    sleep 5
    kill -TERM "$pid"
    for _ in $(seq 60); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    tmux -S "$sock" kill-server 2>/dev/null || true
    [ -s "$scratch/cg.$pid" ] || { echo "resident_order: no profile written for $prog" >&2; exit 1; }
    profiles+=("$scratch/cg.$pid" "$prog")
done
python3 - "${profiles[@]}" >tools/resident.order <<'EOF'
import re, sys
order, seen = [], set()
args = sys.argv[1:]
for profile, prog in zip(args[::2], args[1::2]):
    names, objects, obj = {}, {}, None
    for line in open(profile, errors="replace"):
        m = re.match(r"^(c?)(ob|fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        called, kind, key, name = m.groups()
        table = objects if kind == "ob" else names
        if name:
            table[key] = name
        if kind == "ob" and not called:
            obj = objects[key]
        elif kind == "fn" and not called and obj == prog:
            f = names[key]
            if f not in seen and not f.startswith("0x"):
                seen.add(f)
                order.append(f)
print("\n".join(order))
EOF
echo "resident_order: $(wc -l <tools/resident.order) functions" >&2
