#!/usr/bin/env bash
# End-to-end smoke test: builds the app with WebKit automation allowed (the
# e2e preset) and drives the real window with WebKitWebDriver and
# selenium-webdriver inside a private test session.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

if [ ! -d tools/e2e/node_modules ]; then
  (cd tools/e2e && npm ci --no-audit --no-fund)
fi
jobs="${JOBS:-$(nproc)}"
cmake --preset e2e >/dev/null
cmake --build --preset e2e --target kestrel -j "$jobs"

mkdir -p build/screenshots
bash scripts/with-test-session.sh bash tools/e2e/run-smoke.sh "$here/build/e2e/src/app/kestrel" \
  "$here/build/screenshots/e2e-$(date +%Y%m%d-%H%M%S).png"
