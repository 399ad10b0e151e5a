# shellcheck shell=bash
# Helpers shared by the shell tests (sourced; not a test of its own).

# target_program BINARY: prints a path that runs BINARY, a binary of the
# build, on this machine: BINARY itself (its real path), or in a cross build
# whose binaries run under an emulator ($ORV_TARGET_EMULATOR, the emulator and
# its options separated by spaces, set by ctest) a script of the same name in
# emulated/ beside it that starts it through the emulator.
target_program() {
    local binary
    binary=$(realpath "$1") || return 1
    if [[ -z ${ORV_TARGET_EMULATOR-} ]]; then
        echo "$binary"
        return
    fi
    local dir words
    dir=$(dirname "$binary")/emulated
    read -ra words <<<"$ORV_TARGET_EMULATOR"
    mkdir -p "$dir" || return 1
    printf '#!/bin/sh\nexec%s %q "$@"\n' "$(printf ' %q' "${words[@]}")" "$binary" \
        >"$dir/.$$.tmp" && chmod 755 "$dir/.$$.tmp" &&
        mv -f "$dir/.$$.tmp" "$dir/$(basename "$binary")" || return 1
    echo "$dir/$(basename "$binary")"
}

# run_target BINARY ARGS...: runs BINARY, a binary of the build wherever it
# was copied or installed, through the emulator when there is one.
run_target() {
    local words=()
    read -ra words <<<"${ORV_TARGET_EMULATOR-}"
    "${words[@]}" "$@"
}

# start_sim SIM SOCKET LOG [ARGS...]: starts orvd-sim on SOCKET and waits for
# its "listening" line; sets sim_pid. Fails when it exits or stays silent.
start_sim() {
    local sim=$1 sock=$2 log=$3
    shift 3
    "$sim" --socket "$sock" "$@" >"$log" 2>&1 &
    sim_pid=$!
    local _
    for _ in $(seq 200); do
        grep -q listening "$log" 2>/dev/null && return 0
        kill -0 "$sim_pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

stop_sim() {
    if [[ -n ${sim_pid-} ]]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_pid=
    fi
}

# expect NAME EXPECTED GOT: counts a failure in $failures when they differ.
expect() {
    if [[ $3 != "$2" ]]; then
        echo "FAIL: $1"
        echo "  expected: $(printf '%q' "$2")"
        echo "  got:      $(printf '%q' "$3")"
        failures=$((failures + 1))
    fi
}

# case_ NAME EXPECTED LINE: one completion case, appended to the arrays
# names, expected and lines.
case_() {
    names+=("$1")
    expected+=("$2")
    lines+=("$3")
}

# add_completion_cases: the cases that the zsh and fish drivers share, added
# with case_ NAME EXPECTED LINE; needs $tmp, $nl and $tab, and sets $sock to
# the socket the simulator must listen on.
# shellcheck disable=SC2154  # $tmp, $nl and $tab are the caller's
add_completion_cases() {
    sock="$tmp/run/orvd.sock"
    exits="build-01${nl}exit-ams${nl}exit-fra"
    case_ "all commands" "completion${nl}doctor${nl}down${nl}help${nl}login${nl}logout${nl}set${nl}status${nl}up" "orvctl "
    case_ "subcommands of a group" "bash${nl}fish${nl}powershell${nl}zsh" "orvctl completion "
    case_ "flags of a command" "--all${nl}--format${nl}--help${nl}--no-peers${nl}--records${nl}--socket" "orvctl status --"
    case_ "flags by prefix" "--dns-mode" "orvctl set --dn"
    case_ "status --format values" "json${nl}yaml" "orvctl status --format "
    case_ "shorthand value prefix" "json" "orvctl status -f j"
    case_ "--flag=value form" "--format=json${nl}--format=text" "orvctl login --format="
    case_ "dns modes" "auto${nl}direct${nl}none${nl}systemd-resolved" "orvctl set --dns-mode "
    case_ "dns mode prefix" "systemd-resolved" "orvctl up --dns-mode s"
    case_ "exit nodes from the daemon" "$exits" "orvctl --socket $sock set --exit-node "
    case_ "exit nodes, socket after the command" "exit-ams${nl}exit-fra" "orvctl set --socket $sock --exit-node exit-"
    case_ "exit nodes through XDG_RUNTIME_DIR" "$exits" "orvctl up --exit-node "
    case_ "no daemon: no exit nodes" "" "orvctl --socket $tmp/nothing set --exit-node "
    case_ "file names for --socket" "sock-a${nl}sock-b" "orvctl --socket so"
    # Values that are no paths: nothing, file names neither.
    case_ "--hostname offers no files" "" "orvctl set --hostname so"
    case_ "--advertise-subnet-router offers no files" "" "orvctl up --advertise-subnet-router so"
    case_ "--port-forward offers no files" "" "orvctl login --port-forward so"
    # A value typed after an opening quote or with an escape completes like
    # the bare word.
    case_ "value after a single quote" "auto" "orvctl set --dns-mode 'a"
    case_ "value after a double quote" "systemd-resolved" "orvctl set --dns-mode \"sys"
    local odd="$tmp/run/odd.sock"
    case_ "exit node beginning with -" "-edge" "orvctl set --socket $odd --exit-node -"
    case_ "exit node with a quote, after a quote" "o'brien${nl}oscar" "orvctl set --socket $odd --exit-node 'o"
    case_ "exit node with a quote, escaped" "o'brien" "orvctl set --socket $odd --exit-node o\\'"
}

# start_odd_sim SIM: a second simulator on $tmp/run/odd.sock whose exit
# nodes have names that a shell must quote or that look like flags.
start_odd_sim() {
    cat >"$tmp/odd-peers.json" <<'EOF'
[
  {"host_name": "-edge", "addrs": ["100.64.1.1"], "online": true, "exit_node_option": true},
  {"host_name": "o'brien", "addrs": ["100.64.1.2"], "online": true, "exit_node_option": true},
  {"host_name": "oscar", "addrs": ["100.64.1.3"], "online": true, "exit_node_option": true}
]
EOF
    local pid=${sim_pid-}
    start_sim "$1" "$tmp/run/odd.sock" "$tmp/odd-sim.log" --state Running \
        --peers "$tmp/odd-peers.json" || return 1
    odd_pid=$sim_pid
    sim_pid=$pid
}

# start_completion_sims SIM: the simulator of add_completion_cases on $sock
# and the second one of start_odd_sim; ends the test when either fails.
start_completion_sims() {
    start_sim "$1" "$sock" "$tmp/sim.log" --state Running || {
        echo "FAIL: orvd-sim did not start: $(cat "$tmp/sim.log")"
        exit 1
    }
    start_odd_sim "$1" || {
        echo "FAIL: the second orvd-sim did not start: $(cat "$tmp/odd-sim.log")"
        exit 1
    }
}

stop_odd_sim() {
    if [[ -n ${odd_pid-} ]]; then
        kill "$odd_pid" 2>/dev/null
        wait "$odd_pid" 2>/dev/null
        odd_pid=
    fi
}

# prepare_completion_test SHELL FILE: a temporary tree in $tmp, removed at
# exit, with bin/orvctl (a link to $orvctl), work/ holding two files to
# complete, home/ (a $HOME holding sock-home), run/ for the simulator's
# socket, and the completion script that
# `orvctl completion SHELL` prints written to $tmp/FILE.
prepare_completion_test() {
    tmp=$(mktemp -d)
    trap 'stop_sim; stop_odd_sim; rm -rf "$tmp"' EXIT
    mkdir -p "$tmp/bin" "$tmp/work" "$tmp/run" "$tmp/home" "$(dirname "$tmp/$2")"
    touch "$tmp/home/sock-home"
    ln -s "$orvctl" "$tmp/bin/orvctl"
    touch "$tmp/work/sock-a" "$tmp/work/sock-b"
    "$orvctl" completion "$1" >"$tmp/$2" || {
        echo "FAIL: orvctl completion $1"
        exit 1
    }
}

# finish_completion_test SHELL: the verdict from $failures.
finish_completion_test() {
    if ((failures > 0)); then
        echo "$failures $1 completion check(s) failed"
        exit 1
    fi
    echo "$1 completion: all checks passed"
}

# For the scripts that install or pack a build directory: sets `orvctl` (the
# binary given), `build` (its directory, which must hold FILE, else the
# script fails naming WHAT it is not), `tmp` (removed at exit) and
# `failures` (0).
open_build_dir() {
    local binary=$1 file=$2 what=$3
    build=$(dirname "$(realpath "$binary")")
    orvctl=$(target_program "$binary")
    if [[ ! -f $build/$file ]]; then
        echo "FAIL: $build is not $what"
        exit 1
    fi
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    failures=0
}

# skip REASON: ends the test as skipped (exit 77, the tests' SKIP_RETURN_CODE
# in tests/CMakeLists.txt), the reason in its output.
skip() {
    echo "skipped: $*"
    exit 77
}

# have NAME: whether an executable NAME is on the PATH.
have() {
    local path
    path=$(type -P "$1") && [[ -x $path ]]
}

# need_command NAME PACKAGE: skips the test unless NAME is on the PATH.
need_command() {
    have "$1" || skip "$1 is not installed (Debian package $2; scripts/deps.sh installs it)"
}

# need_pty: skips the test unless a pseudo-terminal can be opened (a build
# chroot may have no /dev/pts).
need_pty() {
    if [[ -x /usr/bin/python3 ]]; then
        /usr/bin/python3 -c 'import os; os.openpty()' 2>/dev/null && return 0
    elif [[ -c /dev/ptmx ]] && grep -q '^[^ ]* /dev/pts devpts ' /proc/self/mounts; then
        return 0
    fi
    skip "no pseudo-terminal can be opened (is /dev/pts mounted?)"
}
