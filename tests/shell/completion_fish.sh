#!/bin/bash
# Drives the fish completion of orvctl through fish's own completion engine:
# the generated script is installed as "orvctl.fish" in a directory of
# $fish_complete_path (as the package installs it) and `complete -C LINE`
# asks fish what it would offer on TAB after LINE.
#
# Usage: completion_fish.sh <orvctl binary> <orvd-sim binary>
set -u
here=$(dirname "$0")
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"

need_command fish fish
orvctl=$(target_program "$1")
sim=$(target_program "${2:?usage: completion_fish.sh ORVCTL ORVD_SIM}")
prepare_completion_test fish completions/orvctl.fish

failures=0
nl=$'\n'
tab=$'\t'
lines=() expected=() names=()

case_ "command word, with its description" "status${tab}Show the current connection state" "orvctl st"
add_completion_cases
# shellcheck disable=SC2088  # fish, not this shell, expands the ~
case_ "~ expanded for --socket" "~/sock-home" "orvctl --socket ~/so"

start_completion_sims "$sim"
printf '%s\n' "${lines[@]}" >"$tmp/lines"
# Each answer goes to its own file; fish reads the lines itself so that
# nothing in them is expanded by bash.
cat >"$tmp/driver.fish" <<'EOF'
set -p fish_complete_path $argv[1]/completions
set -l n 0
while read -l line
    set n (math $n + 1)
    complete -C "$line" | LC_ALL=C sort -u >$argv[1]/result.$n
end <$argv[1]/lines
EOF
(
    cd "$tmp/work" &&
        HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" PATH="$tmp/bin:$PATH" fish --no-config "$tmp/driver.fish" "$tmp"
) || failures=$((failures + 1))
for i in "${!lines[@]}"; do
    name=${names[i]}
    got=$(cat "$tmp/result.$((i + 1))" 2>/dev/null)
    # Descriptions are compared only where the case names one.
    [[ ${expected[i]} == *"$tab"* ]] || got=$(cut -f1 <<<"$got")
    expect "$name (${lines[i]})" "${expected[i]}" "$got"
done

finish_completion_test fish
