#!/usr/bin/env bash
# The tests of the code that starts a thread (the spinner, and login, which
# runs it while the sign-in waits) under ThreadSanitizer: the `tsan` preset
# builds the test program and runs those tests.
# Usage: scripts/check-tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target orvctl_tests >/dev/null
ctest --preset tsan -R '^(Spinner|LoginTest)\.' --output-on-failure
