#!/usr/bin/env bash
# End-to-end tests: builds the app with WebKit automation allowed (the e2e
# preset, its default API endpoint on the fake Gemini server's loopback port)
# and drives the real window with WebKitWebDriver and selenium-webdriver inside
# a private test session: the smoke test, then the user flows of
# tools/e2e/flows (tools/e2e/lib/run-flows.sh starts and stops the fake server),
# and those that show dates once more with the clock just after and just
# before midnight (libfaketime).
# Last, the install test: the release package (make package) installed with
# apt, started from its desktop entry, and removed again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

if [ ! -d tools/e2e/node_modules ]; then
  (cd tools/e2e && npm ci --no-audit --no-fund)
fi
jobs="${JOBS:-$(nproc)}"
port="${KESTREL_E2E_FAKE_PORT:-18765}"
cmake --preset e2e -DKESTREL_DEFAULT_ENDPOINT="http://127.0.0.1:$port" >/dev/null
cmake --build --preset e2e --target kestrel fake_gemini kestrel_headless -j "$jobs"

mkdir -p build/screenshots
bash scripts/with-test-session.sh bash tools/e2e/run-smoke.sh "$here/build/e2e/src/app/kestrel" \
  "$here/build/screenshots/e2e-$(date +%Y%m%d-%H%M%S).png"
bash scripts/with-test-session.sh bash tools/e2e/lib/run-flows.sh "$here/build/e2e" "$port"
# The flows that show dates again, just after and just before midnight.
bash scripts/with-test-session.sh bash tools/e2e/lib/run-clock-flows.sh "$here/build/e2e" "$port"

deb="$(JOBS="$jobs" bash scripts/package.sh | tail -1)"
bash scripts/with-test-session.sh bash tools/e2e/install-test.sh "$deb"
