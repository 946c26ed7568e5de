#!/usr/bin/env bash
# Runs every test suite of a configured preset through CTest inside a private
# test session (D-Bus, keyring, X display): the C++ suites and, where the
# preset builds the page, the page's own tests (the "page" label).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-dev}"
cd "$here"

bash scripts/with-test-session.sh ctest --preset "$preset" -j 2
