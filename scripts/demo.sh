#!/usr/bin/env bash
# Builds orvctl and the simulator daemon, starts orvd-sim on a temporary
# socket, runs orvctl against it, and stops the daemon again.
set -euo pipefail
cd "$(dirname "$0")/.."

# One line per step: the first build takes a while (about half a minute on
# a fast machine, longer on two cores) and says nothing else.
step() { printf '== %s\n' "$*"; }
step "checking the build dependencies (scripts/deps.sh installs what is missing)"
./scripts/deps.sh
if command -v ccache >/dev/null 2>&1; then export ORV_CCACHE=ccache; fi
step "configuring the release build in build/release"
cmake --preset release >/dev/null
step "building orvctl and orvd-sim"
cmake --build --preset release --target orvctl orvd-sim >/dev/null

bin=build/release
dir=$(mktemp -d)
sock="$dir/orvd.sock"
step "starting the simulator daemon orvd-sim on $sock"
"$bin/orvd-sim" --socket "$sock" --state Stopped >"$dir/sim.log" 2>&1 &
sim=$!
cleanup() { kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
for _ in $(seq 100); do grep -q listening "$dir/sim.log" 2>/dev/null && break; sleep 0.05; done

show() { printf '\n$ orvctl %s\n' "$*"; "$bin/orvctl" --socket "$sock" "$@"; }
show up
show set --accept-subnet-router --dns-mode direct
show status
show status --all -f json
show down
