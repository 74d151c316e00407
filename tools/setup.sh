#!/usr/bin/env bash
# Installs what building and testing need, skipping what is there (Debian).
set -euo pipefail

# clang: the second compiler; lld: the link that lays out the resident
# copy's code; dpkg-dev: the package's dependencies;
# groff-base, man-db: the man page checks; bash, zsh, fish: the shell
# binding and completion tests; libncurses-dev: terminfo; unicode-data: the
# published East Asian widths the width table is checked against; screen,
# xvfb, xterm, xdotool, kitty: the real terminals the renderer and the keys
# are tested in; lintian: the package's check; ripgrep: the find benchmark's
# peer; time: the benchmarks' peak memory; clang-format: tools/format.sh; git: the scratch
# repository of choices_tmux.py.
pkgs=(cmake g++ clang lld make pkg-config libgtest-dev libgmock-dev libvterm-dev libutf8proc-dev
      libncurses-dev unicode-data libbenchmark-dev tmux python3 bsdutils dpkg-dev groff-base man-db bash zsh fish
      screen xvfb xterm xdotool kitty lintian ripgrep time clang-format git)

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "setup: need root or sudo to install: ${missing[*]}" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get install -y -q "${missing[@]}" >/dev/null 2>&1 || {
    "${as_root[@]}" apt-get update -q >/dev/null
    "${as_root[@]}" apt-get install -y -q "${missing[@]}" >/dev/null
}
