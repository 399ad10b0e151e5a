#!/usr/bin/env bash
# Fails when clang-tidy finds anything in src or tools with the checks that
# .clang-tidy enables (bugprone, performance, the naming scheme); the
# findings are printed as clang-tidy reports them. Quiet when there are none.
#
# It reads the debug build's compile commands: the debug preset is
# configured when build/debug has none, and the headers the build generates
# (the protocol's two C++ schemas, the Unicode tables, the completion
# scripts) are made first; nothing else needs building.
# Usage: scripts/check-tidy.sh [--checks=LIST] [file.cc...]
#        (default: the configured checks, every tracked .cc of src and tools)
# TIDY_JOBS sets how many clang-tidy processes run at once (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
# The checks are clang-tidy 16's (Debian 12's clang-tidy-16); a later version
# has more checks in the same groups (clang-tidy 19 adds performance-enum-size,
# which this tree does not follow). CLANG_TIDY names another one.
clang_tidy=${CLANG_TIDY:-clang-tidy-16}
if ! command -v "$clang_tidy" >/dev/null 2>&1; then
  echo "check-tidy: $clang_tidy not found: the checks are clang-tidy 16's; install" \
    "clang-tidy-16 (Debian 12), or set CLANG_TIDY to another version, which may find more" >&2
  exit 1
fi
build=build/debug
checks=()
if [ $# -gt 0 ] && [[ $1 == --checks=* ]]; then
  checks=("$1")
  shift
fi

if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset debug >/dev/null
fi
cmake --build "$build" --target \
  gen/orv/daemon/v1/daemon.grpc.pb.h gen/orv/daemon/v1/daemon_lite.pb.h \
  gen/core/unicode_tables.h gen/cli/completion_scripts.h >/dev/null

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- src tools | grep -E '\.cc$')
fi
if [ ${#files[@]} -eq 0 ]; then exit 0; fi

# clang 16 knows C++23 as c++2b, and libstdc++ 12 offers std::expected only
# to compilers that announce C++20 concepts.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "${TIDY_JOBS:-$(nproc)}" "$clang_tidy" -p "$build" --quiet \
    "${checks[@]}" --warnings-as-errors='*' \
    --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts \
    --extra-arg=-D__cpp_concepts=202002L 2> >(grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Error while processing|^Suppressed [0-9]+ warnings|^Use -header-filter' >&2)
