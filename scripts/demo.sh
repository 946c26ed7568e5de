#!/usr/bin/env bash
# make demo: Kestrel against the fake Gemini server, offline, without a key.
# Builds the app, the fake server and the headless driver (the e2e build, whose
# default API endpoint is a fixed loopback port), then runs the demo in a
# private D-Bus session with a throw-away keyring, so the user's own keyring
# and home folder are never touched. With a display the window opens and the
# fake server stops when it closes; without one, screenshots of a short
# scripted conversation are saved and their paths printed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

port="${KESTREL_E2E_FAKE_PORT:-18765}"
build="$root/build/e2e"
jobs="${JOBS:-$(nproc)}"

cmake --preset e2e -DKESTREL_DEFAULT_ENDPOINT="http://127.0.0.1:$port" >/dev/null
cmake --build "$build" --target kestrel fake_gemini kestrel_headless -j "$jobs"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  KESTREL_NO_X=1 exec bash scripts/with-test-session.sh bash tools/e2e/lib/demo-session.sh window "$build" "$port"
else
  echo "demo: no display; saving screenshots of a scripted conversation instead."
  exec bash scripts/with-test-session.sh bash tools/e2e/lib/demo-session.sh shots "$build" "$port"
fi
