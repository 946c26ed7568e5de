#!/usr/bin/env bash
# Starts WebKitWebDriver on a free loopback port and runs the smoke test
# against the given kestrel binary (built with automation allowed). Runs
# inside a test session (scripts/with-test-session.sh): display, bus, keyring.
#   tools/e2e/run-smoke.sh BINARY SCREENSHOT
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="$1"
screenshot="$2"

# The app gets a throw-away home folder: the user's database is never touched.
app_home="$(mktemp -d /tmp/kestrel-e2e-home.XXXXXX)"
port="$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")"

HOME="$app_home" WebKitWebDriver --host=127.0.0.1 --port="$port" >/tmp/kestrel-e2e-driver.log 2>&1 &
driver=$!
cleanup() {
  kill "$driver" 2>/dev/null || true
  wait "$driver" 2>/dev/null || true
  rm -rf "$app_home"
}
trap cleanup EXIT

for _ in $(seq 1 100); do
  if node -e "require('net').connect($port,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))"; then
    break
  fi
  sleep 0.1
done

cd "$here"
KESTREL_BINARY="$binary" WEBDRIVER_URL="http://127.0.0.1:$port" SCREENSHOT="$screenshot" node smoke.mjs
