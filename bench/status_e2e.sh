#!/usr/bin/env bash
# End-to-end cost of `orvctl status` against orvd-sim with many peers:
# hyperfine means against /bin/true in the same run, and peak RSS. A second
# simulator with the small demo network gives the fixed cost of one status
# call (start-up, connection, call, exit), so the share of the peers shows.
# Usage: bench/status_e2e.sh [build dir] [peers]
# The peers as records (--records) are timed beside the lines of the same
# peers (--all -f json).
set -euo pipefail
build="${1:-build/release}"
peers="${2:-10000}"
dir=$(mktemp -d)
big="$dir/big.sock"
small="$dir/small.sock"
"$build/orvd-sim" --socket "$big" --peers "$peers" --state Running >"$dir/big.log" 2>&1 &
sims=($!)
"$build/orvd-sim" --socket "$small" --state Running >"$dir/small.log" 2>&1 &
sims+=($!)
trap 'kill "${sims[@]}" 2>/dev/null; wait "${sims[@]}" 2>/dev/null; rm -rf "$dir"' EXIT
for log in big small; do
  for _ in $(seq 200); do grep -q listening "$dir/$log.log" 2>/dev/null && break; sleep 0.05; done
done

ctl="$build/orvctl --socket $big"
hyperfine -N --warmup 3 --runs 30 --export-json "$dir/h.json" \
  "$ctl status" "$ctl status -f json" "$ctl status --all" \
  "$ctl status --all -f json" "$ctl status --all --records -f json" \
  "$build/orvctl --socket $small status" "/bin/true" >/dev/null
python3 - "$dir/h.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
true = r[-1]["mean"]
for x in r:
    print(f"{x['command']}: {x['mean']*1000:.2f} ms ±{x['stddev']*1000:.2f}  ({x['mean']/true:.1f}x /bin/true)")
PY
for args in "status" "status -f json" "status --all" "status --all --records -f json"; do
  read -ra words <<<"$args"
  rss=$(/usr/bin/time -v "$build/orvctl" --socket "$big" "${words[@]}" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident/ {print $2}')
  echo "peak RSS, orvctl $args: ${rss} KiB"
done
