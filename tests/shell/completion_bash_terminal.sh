#!/bin/bash
# Drives the bash completion of orvctl through a real interactive bash on a
# pseudo-terminal, as a user types: each line is typed, TAB pressed, and the
# finished line is run as the arguments of `echo`, so that what readline
# inserted (quotes and escapes included) is read back the way bash parses it.
# An unbalanced quote leaves bash waiting for more input: no answer.
#
# Usage: completion_bash_terminal.sh <orvctl binary> <orvd-sim binary>
set -u
here=$(dirname "$0")
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"

[[ -x /usr/bin/python3 ]] || skip "/usr/bin/python3 is not installed (it drives the terminal)"
need_pty
orvctl=$(target_program "$1")
sim=$(target_program "${2:?usage: completion_bash_terminal.sh ORVCTL ORVD_SIM}")
prepare_completion_test bash orvctl.bash

failures=0
nl=$'\n'
lines=() expected=() names=()
odd=$tmp/run/odd.sock
# Each line completes to one candidate, so that readline inserts it.
case_ "value after a single quote" "--dns-mode auto" "orvctl set --dns-mode 'a"
case_ "value after a double quote" "--dns-mode systemd-resolved" "orvctl set --dns-mode \"sys"
case_ "exit node with a quote, after a single quote" "--exit-node o'brien" \
    "orvctl set --socket $odd --exit-node 'o'\\''"
case_ "exit node with a quote, after a double quote" "--exit-node o'brien" \
    "orvctl set --socket $odd --exit-node \"o'"
case_ "exit node with a quote, escaped" "--exit-node o'brien" "orvctl set --socket $odd --exit-node o\\'"
case_ "exit node beginning with -" "--exit-node -edge" "orvctl set --socket $odd --exit-node -"

if ! start_odd_sim "$sim"; then
    echo "FAIL: orvd-sim did not start: $(cat "$tmp/odd-sim.log")"
    exit 1
fi
printf '%s\n' "${lines[@]}" >"$tmp/lines"

# One bash session types every line; the answer is the text after "END "
# that echo prints. Each step waits for what bash prints, never for a time.
cat >"$tmp/driver.py" <<'PY'
import os, pty, select, sys, time

tmp = sys.argv[1]
PROMPT = b"@@P@@ "


# Reads the terminal until `done(output)` holds, the output ends or `limit`
# seconds pass (only when something is wrong).
def read_until(fd, done, limit=20):
    out, end = b"", time.monotonic() + limit
    while not done(out):
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    return out


# The prompt after the output of the command: bash reads the next line.
def after_prompt(out):
    return PROMPT in out


# What echo prints starts a line ("\n") or follows the end of bracketed
# paste mode ("\r"); the echo of the typed text has the marker mid-line.
def answered(out):
    for start in (b"\nEND ", b"\rEND "):
        at = out.find(start)
        if at >= 0 and PROMPT in out[at:]:
            return True
    return False


pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
os.write(fd, b"PS1='@@P''@@ '; source " + tmp.encode() + b"/orvctl.bash; echo RE''ADY\n")
read_until(fd, lambda out: b"READY" in out and PROMPT in out.split(b"READY")[-1])
for n, line in enumerate(open(tmp + "/lines").read().splitlines(), 1):
    # The line, TAB, then to the start of the line to make it an echo, and
    # run it: readline takes the keys in order, the completion first.
    os.write(fd, line.encode() + b"\t\x01echo END \n")
    out = read_until(fd, answered)
    answer = ""
    for text in out.decode(errors="replace").replace("\r", "\n").split("\n"):
        if text.startswith("END "):
            answer = text[4:]
    with open(f"{tmp}/result.{n}", "w") as f:
        f.write(answer)
    if not answered(out):
        # An unbalanced quote leaves bash waiting for more: start afresh.
        os.write(fd, b"\x03")
        read_until(fd, after_prompt, 5)
os.kill(pid, 9)
os.waitpid(pid, 0)
PY
(cd "$tmp/work" && PATH="$tmp/bin:$PATH" /usr/bin/python3 "$tmp/driver.py" "$tmp") || failures=$((failures + 1))
for i in "${!lines[@]}"; do
    got=$(cat "$tmp/result.$((i + 1))" 2>/dev/null)
    # The flag and the inserted value: the last two words echo printed.
    got=$(awk 'NF >= 2 {print $(NF-1), $NF}' <<<"$got")
    expect "${names[i]} (${lines[i]})" "${expected[i]}" "$got"
done

finish_completion_test "bash (terminal)"
