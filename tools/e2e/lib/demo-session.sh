#!/usr/bin/env bash
# The offline demo, inside a private session (scripts/with-test-session.sh:
# its own D-Bus and throw-away keyring; its own Xvfb unless KESTREL_NO_X is
# set). Starts the fake Gemini server, seeds a temporary home folder with
# settings that point at it (key "demo") and two short conversations, then
# either opens the window (mode "window") and stops the server when it
# closes, or (mode "shots") drives a short conversation and saves screenshots.
#
#   tools/e2e/lib/demo-session.sh window|shots BUILD_DIR PORT
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
mode="$1"
build="$2"
port="$3"
endpoint="http://127.0.0.1:$port"

home="$(mktemp -d /tmp/kestrel-demo-home.XXXXXX)"
fake_gemini_pid=""
cleanup() {
  [ -z "$fake_gemini_pid" ] || { kill "$fake_gemini_pid" 2>/dev/null || true; wait "$fake_gemini_pid" 2>/dev/null || true; }
  rm -rf "$home"
}
trap cleanup EXIT
source "$root/tests/support/fake-gemini.sh"
start_fake_gemini "$home/fake_gemini.out" "$build/tools/fake_gemini/fake_gemini" --port "$port" --key demo || exit 1

# Settings and two conversations, stored through the real engine and store.
HOME="$home" "$build/tools/headless/kestrel_headless" --serial --keyring=secret \
  --data-dir="$home/.kestrel_talk" --endpoint="$endpoint" >/dev/null 2>"$home/seed.err" <<JSON || { cat "$home/seed.err" >&2; exit 1; }
{"id":1,"object":"client","method":"SaveOrUpdateConfig","args":[{"uuid":"$(cat /proc/sys/kernel/random/uuid)","lastModified":$(date +%s)000,"provider":"Fake Gemini (offline demo)","apikey":"demo","endPoint":"$endpoint","defaultModel":"gemini-flash-latest","systemInstruction":"","sessionLoadModel":1,"newSessionModelUseDefault":true,"autoGenSessionName":true,"genSessionNameAfter":1,"maxOutputToken":65536,"temprature":0.7,"topP":0.95,"Harassment":0,"HateSpeech":0,"SexuallyExplicit":0,"Dangerous":0,"CivicIntegrity":5}]}
{"id":2,"object":"client","method":"Init"}
{"id":3,"object":"client","method":"SendMessageStream","args":["Who won Euro 2024? [[grounding]]"]}
{"id":4,"object":"client","method":"CreateNewSession"}
{"id":5,"object":"client","method":"SendMessageStream","args":["What is the sum of 0 to 9? [[code]]"]}
{"id":6,"object":"client","method":"CreateNewSession"}
JSON

case "$mode" in
  window)
    echo "demo: Kestrel is talking to the fake Gemini server at $endpoint (key \"demo\")."
    echo "demo: try prompts with [[markdown]], [[image]], [[grounding]], [[code]] or [[error status=500]]; close the window to end."
    status=0
    HOME="$home" NO_AT_BRIDGE=1 "$build/src/app/kestrel" || status=$?
    echo "demo: the window closed; stopping the fake server."
    exit $status
    ;;
  shots)
    export KESTREL_E2E_BUILD_DIR="$build" KESTREL_E2E_FAKE_PORT="$port" KESTREL_E2E_FAKE_KEY=demo
    export KESTREL_E2E_SHOT_DIR="${KESTREL_DEMO_SHOT_DIR:-$root/build/demo-screenshots}"
    export KESTREL_E2E_LOG_DIR="$root/build/e2e-logs"
    node "$here/demo-shots.mjs" "$home"
    ;;
  *)
    echo "usage: $0 window|shots BUILD_DIR PORT" >&2
    exit 2
    ;;
esac
