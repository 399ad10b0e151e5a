#!/bin/bash
# The package's changelog is made from CHANGELOG.md: items wrapped at 80
# columns, and the characters CMake's lists give a meaning of their own (";",
# "[", "]") kept as written.
#
# Usage: debian_changelog.sh <orvctl binary> (unused: the converter alone)
set -u
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"

cat >"$tmp/CHANGELOG.md" <<'MD'
# Changelog

## 1.0.1 (2027-01-02)

- one; two [a] (b] and a line long enough that it is wrapped at eighty columns
  by the converter; three
- other

## 1.0.0 (2026-01-01)

- first
MD
if ! cmake -DINPUT="$tmp/CHANGELOG.md" -DOUTPUT="$tmp/changelog" -DPACKAGE=orvctl \
    -DMAINTAINER="A Maintainer <a@example.org>" -P "$here/../../cmake/DebianChangelog.cmake" \
    >"$tmp/log" 2>&1; then
    echo "FAIL: the converter failed: $(cat "$tmp/log")"
    exit 1
fi
expect "the changelog" "orvctl (1.0.1) unstable; urgency=medium

  * one; two [a] (b] and a line long enough that it is wrapped at eighty columns
    by the converter; three
  * other

 -- A Maintainer <a@example.org>  Sat, 02 Jan 2027 12:00:00 +0000

orvctl (1.0.0) unstable; urgency=medium

  * first

 -- A Maintainer <a@example.org>  Thu, 01 Jan 2026 12:00:00 +0000" "$(cat "$tmp/changelog")"
exit $((failures > 0))
