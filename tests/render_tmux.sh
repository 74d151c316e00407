#!/usr/bin/env bash
# The renderer on a real terminal: tmux runs a shell, the shell runs
# render_demo, and the pane must show the frame, its glyphs and colours,
# then the shell again with the terminal settings as they were, whether
# the program ends by itself or by a signal.
set -euo pipefail
demo=$1
socks=()
tm() { tmux -u -L "${socks[-1]}" -f /dev/null "$@"; }
dir=$(mktemp -d)
cleanup() {
    for s in "${socks[@]}"; do
        # The server leaves its socket behind; it is ours, so it goes too.
        p=$(tmux -L "$s" -f /dev/null display-message -p '#{socket_path}' 2>/dev/null || true)
        tmux -L "$s" -f /dev/null kill-server 2>/dev/null || true
        [ -n "$p" ] && rm -f "$p"
    done
    rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- pane:" >&2; tm capture-pane -p -e >&2 || true; exit 1; }

# Waits until the command succeeds, for up to 10 s.
wait_for() {
    for _ in $(seq 100); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}
pane_has() { tm capture-pane -p | grep -qF -- "$1"; }
row() { tm capture-pane -p -e | sed -n "$1p"; }
plain_row() { tm capture-pane -p | sed -n "$1p"; }
flag() { tm display -p "#{$1}"; }

start_shell() {   # cols rows: a server of its own for each size
    socks+=("tl-render-$$-$1x$2")
    tm new-session -d -x "$1" -y "$2" "env -u COLORTERM PS1='$ ' LANG=C.UTF-8 sh"
    wait_for pane_has '$' || fail "no shell"
}

run_demo() {   # env assignments for the demo, then its arguments
    rm -f "$dir/before" "$dir/after" "$dir/pid"
    tm send-keys "stty -a > $dir/before; env $1 $demo $2; stty -a > $dir/after" Enter
    wait_for pane_has "═══" || fail "the frame never showed"
}

same_stty() {
    wait_for test -s "$dir/after" || fail "the shell did not come back"
    cmp -s "$dir/before" "$dir/after" || fail "terminal settings changed: $(diff "$dir/before" "$dir/after")"
}

# 80 x 25, the sixteen colours, ended by a key.
start_shell 80 25
run_demo "" ""
[ "$(plain_row 1)" = "╔$(printf '═%.0s' $(seq 78))╗" ] || fail "top of the frame: $(plain_row 1)"
[ "$(plain_row 25)" = "╚$(printf '═%.0s' $(seq 78))╝" ] || fail "bottom of the frame: $(plain_row 25)"
[[ "$(plain_row 12)" == "║"*"║" ]] || fail "sides of the frame: $(plain_row 12)"
r5=$(row 5)
[[ "$r5" == *$'\e[93m'*$'\e[44m'"┌── Hello ☺ ░▒▓█ ──┐"* ]] || fail "yellow on blue box: $r5"
[ "$(plain_row 6)" = "║$(printf '%9s' '')Café 日本 "$'e\xcc\x81'" 😀|$(printf '%54s' '')║" ] ||
    fail "accented, wide, combining and emoji characters: $(plain_row 6)"
r7=$(row 7)
[[ "$r7" == *$'\e[5m'*$'\e[91m'*$'\e[41m'"blinking red on red"* ]] || fail "blinking light red on red: $r7"
[ "$(flag alternate_on)" = 1 ] || fail "not on the alternate screen (alternate_on=$(flag alternate_on))"
[ "$(flag cursor_flag)" = 1 ] || fail "cursor hidden (cursor_flag=$(flag cursor_flag))"
[ "$(flag cursor_x),$(flag cursor_y)" = "11,7" ] || fail "cursor at $(flag cursor_x),$(flag cursor_y)"
tm send-keys x
wait_for pane_has "render_demo done" || fail "no end"
same_stty
[ "$(flag alternate_on)" = 0 ] || fail "still on the alternate screen (alternate_on=$(flag alternate_on))"
[ "$(flag cursor_flag)" = 1 ] || fail "cursor left hidden (cursor_flag=$(flag cursor_flag))"
pane_has "╔" && fail "the frame stayed on the shell's screen"

# 60 x 20, the VGA palette, ended by a signal: the top-left part shows,
# nothing wraps or scrolls, and the terminal still comes back.
start_shell 60 20
run_demo "COLORTERM=truecolor" "--pid $dir/pid"
[ "$(plain_row 1)" = "╔$(printf '═%.0s' $(seq 59))" ] || fail "top of the clipped frame: $(plain_row 1)"
[ "$(plain_row 20)" = "║" ] || fail "bottom row of the clipped frame: $(plain_row 20)"
r5=$(row 5)
[[ "$r5" == *"38;2;255;255;85"*"48;2;0;0;170"*"┌──"* ]] || fail "VGA yellow on blue: $r5"
wait_for test -s "$dir/pid" || fail "no pid"
kill -TERM "$(cat "$dir/pid")"
same_stty
[ "$(flag alternate_on)" = 0 ] || fail "still on the alternate screen after a signal (alternate_on=$(flag alternate_on))"
[ "$(flag cursor_flag)" = 1 ] || fail "cursor left hidden after a signal (cursor_flag=$(flag cursor_flag))"
echo "ok"
