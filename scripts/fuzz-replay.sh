#!/usr/bin/env bash
# Replays every fuzz target's committed corpus (fuzz/corpus/<target>) once:
# fails when an input makes a target abort or crash, as a target gone stale
# against the code it checks does. A few seconds.
#
# By default each target is built with the preset's compiler and a small
# main that runs it on each file (the ctests labelled `fuzz`). With
# --libfuzzer the targets are built by the `fuzz` preset (clang 16,
# ASan+UBSan, libFuzzer) and libFuzzer replays the corpora itself.
# Usage: scripts/fuzz-replay.sh [preset]   (default: debug)
#        scripts/fuzz-replay.sh --libfuzzer
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
# The targets: fuzz/fuzz_<target>.cc, each with its corpus.
targets=()
for source in fuzz/fuzz_*.cc; do
  target=${source#fuzz/fuzz_}
  targets+=("${target%.cc}")
done

if [ "$preset" != --libfuzzer ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "${targets[@]/#/fuzz_replay_}" >/dev/null
  exec ctest --preset "$preset" -L '^fuzz$' --output-on-failure
fi

WITH_FUZZ=1 ./scripts/deps.sh >/dev/null
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}" >/dev/null
for t in "${targets[@]}"; do
  "build/fuzz/fuzz/fuzz_$t" -runs=0 -timeout=10 "fuzz/corpus/$t" >"build/fuzz/replay_$t.log" 2>&1 ||
    { echo "fuzz_$t: FAILED on its corpus (see build/fuzz/replay_$t.log)"; exit 1; }
  echo "fuzz_$t: corpus replayed"
done
