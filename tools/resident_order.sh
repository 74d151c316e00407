#!/usr/bin/env bash
# Writes tools/resident.order: the functions a resident copy runs from its
# start until it sits idle under the shell, and in answering a second start,
# as callgrind saw them in build/typelark. The link lays them out side by side, so that an idle copy
# maps a few pages of code, not most of the program.
# Run it again after changing what start-up or the relay calls; a name that
# is gone only costs memory, never correctness.
#   tools/resident_order.sh        (needs valgrind, tmux and build/typelark)
set -euo pipefail
cd "$(dirname "$0")/.."
prog=$PWD/build/typelark
[ -x "$prog" ] || { echo "resident_order: build typelark first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "resident_order: needs valgrind" >&2; exit 1; }
scratch=$(mktemp -d)
sock=$scratch/tmux
cleanup() {
    tmux -S "$sock" kill-server 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
printf 'Entry                         text\r\n' >"$scratch/entries.dat"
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
[ -s "$scratch/cg.$pid" ] || { echo "resident_order: no profile written" >&2; exit 1; }
python3 - "$scratch/cg.$pid" "$prog" >tools/resident.order <<'EOF'
import re, sys
names, objects, order, seen, obj = {}, {}, [], set(), None
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"^(c?)(ob|fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
    if not m:
        continue
    called, kind, key, name = m.groups()
    table = objects if kind == "ob" else names
    if name:
        table[key] = name
    if kind == "ob" and not called:
        obj = objects[key]
    elif kind == "fn" and not called and obj == sys.argv[2]:
        f = names[key]
        if f not in seen and not f.startswith("0x"):
            seen.add(f)
            order.append(f)
print("\n".join(order))
EOF
echo "resident_order: $(wc -l <tools/resident.order) functions" >&2
