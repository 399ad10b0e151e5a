#!/usr/bin/env bash
# Builds the fuzz targets and runs each for the given number of seconds
# (default 300) on its seed corpus, printing the executions each made.
# Usage: fuzz/run.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(cli text peers events device_auth status yaml_writer json_writer status_reply transport transport_open); fi

WITH_FUZZ=1 ./scripts/deps.sh
if command -v ccache >/dev/null 2>&1; then export ORV_CCACHE=ccache; fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}" >/dev/null

for t in "${targets[@]}"; do
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$t/." "$work/"
  log="build/fuzz/fuzz_$t.log"
  if ! "build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "$work" >"$log" 2>&1; then
    echo "fuzz_$t: FAILED (see $log)"
    rm -rf "$work"
    exit 1
  fi
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  echo "fuzz_$t: ${seconds}s, ${execs} executions, no finding"
  rm -rf "$work"
done
