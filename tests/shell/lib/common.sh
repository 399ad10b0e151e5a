# shellcheck shell=bash
# Helpers shared by the shell tests (sourced; not a test of its own).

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
