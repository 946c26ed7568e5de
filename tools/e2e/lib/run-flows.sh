#!/usr/bin/env bash
# Runs the end-to-end flows against an e2e build. Expects to run inside
# scripts/with-test-session.sh (private D-Bus, unlocked throw-away keyring,
# Xvfb and openbox). Starts the fake Gemini server on the build's default
# endpoint port, runs the flows one after another (each with its own home
# folder and WebKitWebDriver), then stops the server and waits for it.
#
#   tools/e2e/lib/run-flows.sh BUILD_DIR PORT [FLOW_FILE...]
#
# KESTREL_E2E_CLOCK=HH:MM runs the flows (and the app, its driver and the
# seeding) with the clock moved to the next such local time, through
# libfaketime: the flows must not depend on the hour they run at.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:?build folder}"
port="${2:?fake server port}"
shift 2

export KESTREL_E2E_BUILD_DIR="$build"
export KESTREL_E2E_FAKE_PORT="$port"
export KESTREL_E2E_FAKE_KEY="${KESTREL_E2E_FAKE_KEY:-e2e-key}"
export KESTREL_E2E_SHOT_DIR="${KESTREL_E2E_SHOT_DIR:-$root/build/e2e-screenshots}"
export KESTREL_E2E_LOG_DIR="${KESTREL_E2E_LOG_DIR:-$root/build/e2e-logs}"
mkdir -p "$KESTREL_E2E_SHOT_DIR" "$KESTREL_E2E_LOG_DIR"

source "$root/tests/support/fake-gemini.sh"
start_fake_gemini "$KESTREL_E2E_LOG_DIR/fake_gemini.out" "$build/tools/fake_gemini/fake_gemini" \
  --port "$port" --key "$KESTREL_E2E_FAKE_KEY" || exit 1
stop_fake() {
  kill "$fake_gemini_pid" 2>/dev/null || true
  wait "$fake_gemini_pid" 2>/dev/null || true
}
trap stop_fake EXIT

cd "$here"
if [ $# -eq 0 ]; then set -- flows/*.test.mjs; fi
if [ -n "${KESTREL_E2E_CLOCK:-}" ]; then
  faked="$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketime.so.1$' | head -n1)"
  [ -n "$faked" ] || { echo "KESTREL_E2E_CLOCK needs libfaketime (apt-get install faketime)" >&2; exit 1; }
  now=$(date +%s)
  target=$(date -d "today $KESTREL_E2E_CLOCK" +%s)
  [ "$target" -gt "$now" ] || target=$(date -d "tomorrow $KESTREL_E2E_CLOCK" +%s)
  # A relative offset, so that every process started later sees the same
  # clock; monotonic clocks stay real, so timers and timeouts work as usual.
  export LD_PRELOAD="$faked${LD_PRELOAD:+:$LD_PRELOAD}"
  export FAKETIME="+$((target - now))" FAKETIME_DONT_FAKE_MONOTONIC=1
  echo "e2e flows with the clock at $(date -d "@$target" '+%F %T %Z')"
fi
start=$(date +%s)
status=0
node --test --test-concurrency=1 --test-timeout=180000 "$@" || status=$?
echo "e2e flows: $(( $(date +%s) - start )) s; screenshots in $KESTREL_E2E_SHOT_DIR, logs in $KESTREL_E2E_LOG_DIR"
exit $status
