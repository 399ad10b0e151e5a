#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
# first the debug build, then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, but for DaemonFaultsE2e.AnnouncedLengthIsNoMemory-
# TheDaemonOwns and DaemonFaultsE2e.LittleAddressSpaceIsEnough, which limit the
# address space far below what the sanitizer's shadow memory takes.
# On two cores without a compiler cache (taskset -c 0,1, CCACHE_DISABLE=1) the
# whole script, both builds and both runs, took 6.5 to 8.5 minutes.
# Usage: scripts/test.sh [preset...]   (default: debug asan; also tsan, release)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then presets=(debug asan); fi

./scripts/deps.sh
if command -v ccache >/dev/null 2>&1; then
  export ORV_CCACHE=ccache CCACHE_BASEDIR="$PWD"
fi
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" --output-on-failure -j "$(nproc)" | tee "build/$preset/ctest.log"
  # deps.sh installed every prerequisite: here a skipped test is a failure.
  if grep -q '(Skipped)$' "build/$preset/ctest.log"; then
    echo "FAIL: tests skipped in the $preset run:"
    grep '(Skipped)$' "build/$preset/ctest.log"
    grep -h 'skipped: ' "build/$preset/Testing/Temporary/LastTest.log" | sort -u
    exit 1
  fi
done
