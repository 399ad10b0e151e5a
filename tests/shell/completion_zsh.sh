#!/bin/bash
# Drives the zsh completion of orvctl through a real interactive zsh: the
# generated script is installed as "_orvctl" in a directory of $fpath (as the
# package installs it), compinit loads it, and each line is typed into zsh
# on a pseudo-terminal (zpty) followed by TAB. The candidates that the
# completion system adds are captured from compadd, which every completion
# function ends in.
#
# Usage: completion_zsh.sh <orvctl binary> <orvd-sim binary>
set -u
here=$(dirname "$0")
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"

need_command zsh zsh
need_pty
orvctl=$(target_program "$1")
sim=$(target_program "${2:?usage: completion_zsh.sh ORVCTL ORVD_SIM}")
prepare_completion_test zsh fpath/_orvctl

# The driver: one zsh session, compinit once, then each line of $tmp/lines
# is typed with TAB; the candidates go to $tmp/result.<n>. Each step waits
# for what zsh prints: a marker typed in quotes (so that only its output,
# not the echo of the typed command, holds it whole), then the next prompt,
# which zsh prints once the line editor reads keys again. Keys typed before
# that would meet the terminal's own line editing, which knows no TAB.
cat >"$tmp/driver.zsh" <<'EOF'
zmodload zsh/zpty
tmp=$1
await() {  # await TEXT: reads the terminal until TEXT and then a prompt are printed
    local out
    zpty -r z out "*$1*@@P> *"
}
zpty z zsh -f -i
zpty -w z "PROMPT='@@P''> '; cd $tmp/work; fpath=($tmp/fpath \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'compadd() { local -a __h; builtin compadd -O __h "$@"; (( ${#__h} )) && print -rl -- $__h >>'$tmp'/hits; builtin compadd "$@"; }'
zpty -w z "print RE''ADY"
await READY || { print -u2 "zsh did not start"; exit 1; }
n=0
while IFS= read -r line; do
    n=$((n + 1))
    : >$tmp/hits
    zpty -w -n z "$line"$'\t'
    zpty -w -n z $'\C-uprint -r -- @@DO\'\'NE\n'
    await @@DONE || { print -u2 "no answer for: $line"; exit 1; }
    LC_ALL=C sort -u $tmp/hits >$tmp/result.$n
done <$tmp/lines
zpty -d z
EOF

failures=0
nl=$'\n'
lines=() expected=() names=()

case_ "command word" "status" "orvctl st"
add_completion_cases
case_ "~ expanded for --socket" "sock-home" "orvctl --socket ~/so"

start_completion_sims "$sim"
printf '%s\n' "${lines[@]}" >"$tmp/lines"
# The per-user socket is the one the completion finds without --socket.
HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" PATH="$tmp/bin:$PATH" zsh -f "$tmp/driver.zsh" "$tmp" ||
    failures=$((failures + 1))
for i in "${!lines[@]}"; do
    name=${names[i]}
    got=$(cat "$tmp/result.$((i + 1))" 2>/dev/null)
    expect "$name (${lines[i]})" "${expected[i]}" "$got"
done

finish_completion_test zsh
