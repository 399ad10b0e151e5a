#!/usr/bin/env bash
# Fails when a C++ source under src, tests, tools, bench or fuzz differs from
# what clang-format (with the repository's .clang-format) makes of it; the
# differences are printed as clang-format's warnings.
# Usage: scripts/check-format.sh [file...]   (default: every tracked source)
set -euo pipefail
cd "$(dirname "$0")/.."
# One version formats the tree: another one lays out some lines differently.
# That version is clang-format 14 (Debian 12's clang-format-14; Debian 13 and
# unstable have none): where it is missing the check says so and stops.
clang_format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "check-format: $clang_format not found: the tree is laid out by clang-format 14;" \
    "install clang-format-14 (Debian 12) or set CLANG_FORMAT to a clang-format 14" >&2
  exit 1
fi
if ! "$clang_format" --version | grep -q 'version 14\.'; then
  echo "check-format: $clang_format is not clang-format 14: install clang-format-14" \
    "(Debian 12) or set CLANG_FORMAT to a clang-format 14" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- src tests tools bench fuzz | grep -E '\.(cc|h)$')
fi
if [ ${#files[@]} -eq 0 ]; then exit 0; fi
"$clang_format" --dry-run -Werror "${files[@]}"
