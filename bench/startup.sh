#!/usr/bin/env bash
# Start-up cost: `orvctl --version` against /bin/true in one hyperfine run,
# printing the ratio of the means. Usage: bench/startup.sh [path/to/orvctl]
set -euo pipefail
bin="${1:-build/release/orvctl}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
hyperfine -N --warmup 20 --runs 300 --export-json "$out" "$bin --version" "/bin/true" >/dev/null
python3 - "$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
tool, true = r[0]["mean"], r[1]["mean"]
print(f"{r[0]['command']}: {tool*1000:.2f} ms (±{r[0]['stddev']*1000:.2f})")
print(f"/bin/true: {true*1000:.2f} ms (±{r[1]['stddev']*1000:.2f})")
print(f"ratio: {tool/true:.2f}x /bin/true")
PY
