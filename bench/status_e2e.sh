#!/usr/bin/env bash
# End-to-end cost of `orvctl status` against orvd-sim with many peers:
# hyperfine means against /bin/true in the same run, and peak RSS.
# Usage: bench/status_e2e.sh [build dir] [peers]
set -euo pipefail
build="${1:-build/release}"
peers="${2:-10000}"
dir=$(mktemp -d)
sock="$dir/orvd.sock"
"$build/orvd-sim" --socket "$sock" --peers "$peers" --state Running >"$dir/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 200); do grep -q listening "$dir/sim.log" 2>/dev/null && break; sleep 0.05; done

ctl="$build/orvctl --socket $sock"
hyperfine -N --warmup 3 --runs 30 --export-json "$dir/h.json" \
  "$ctl status" "$ctl status -f json" "$ctl status --all" "/bin/true" >/dev/null
python3 - "$dir/h.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
true = r[-1]["mean"]
for x in r:
    print(f"{x['command']}: {x['mean']*1000:.2f} ms  ({x['mean']/true:.1f}x /bin/true)")
PY
for args in "status" "status -f json" "status --all"; do
  rss=$(/usr/bin/time -v $ctl $args 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
  echo "peak RSS, orvctl $args: ${rss} KiB"
done
