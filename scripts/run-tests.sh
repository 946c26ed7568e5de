#!/usr/bin/env bash
# Runs every test suite of a configured preset: the C++ suites through CTest
# inside a private test session (D-Bus, keyring, X display), then the page's
# own tests when the page exists.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-dev}"
cd "$here"

status=0
bash scripts/with-test-session.sh ctest --preset "$preset" -j 2 || status=$?

if [ -f ui/package.json ] && [ "$preset" = dev ]; then
  (cd ui && npx vitest run) || status=$?
fi
exit $status
