#!/usr/bin/env bash
# Fails when a name of ours in src or tools breaks the one naming scheme of
# .clang-tidy (readability-identifier-naming, and that check alone): the
# naming part of scripts/check-tidy.sh, which runs every configured check.
# Usage: scripts/check-names.sh [file.cc...]   (default: every tracked .cc of src and tools)
set -euo pipefail
exec "$(dirname "$0")/check-tidy.sh" --checks='-*,readability-identifier-naming' "$@"
