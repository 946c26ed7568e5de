#!/usr/bin/env bash
# make test-windows: cross-builds the windows preset (MinGW-w64) and runs the
# store, Gemini client and engine suites and the headless driver's
# conversation under Wine, in a throw-away prefix under build/windows, against
# the Linux-built fake Gemini server on 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="${JOBS:-2}"

bash scripts/install-windows-deps.sh
if command -v ccache > /dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# Only what the Windows tests run; the Linux fake server from the dev preset
# (already built when make test ran before).
cmake --preset windows > /dev/null
cmake --build --preset windows -j "$jobs" \
  --target store_tests gemini_tests engine_format_tests engine_tests kestrel_headless
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev > /dev/null
cmake --build --preset dev -j "$jobs" --target fake_gemini
fake="$here/build/dev/tools/fake_gemini/fake_gemini"
win="$here/build/windows"

# Debian installs the 64-bit loader outside PATH.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$win/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or HTML, and there is no network to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="

work="$(mktemp -d /tmp/kestrel-windows-test.XXXXXX)"
fake_pids=()
cleanup() {
  for pid in "${fake_pids[@]}"; do kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; done
  "$wineserver" -k 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The prefix is made once (wineboot); wineserver -w returns when it is ready.
# A persistent server keeps the later starts quick.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix in $WINEPREFIX"
  "$wine" wineboot --init > "$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }
  "$wineserver" -w
fi
"$wineserver" -p

# The fake servers: the usual one, and one per models.list paging fault for
# the client's paging cases (KESTREL_FAKE_GEMINI_PORT[_REPEAT|_ENDLESS]).
source tests/support/fake-gemini.sh
start_fake() { # variable [fake options...]
  start_fake_gemini "$work/$1.out" "$fake" --key test-key "${@:2}" || exit 1
  fake_pids+=("$fake_gemini_pid")
  export "$1=$fake_gemini_port"
}
start_fake KESTREL_FAKE_GEMINI_PORT
start_fake KESTREL_FAKE_GEMINI_PORT_REPEAT --paging repeat
start_fake KESTREL_FAKE_GEMINI_PORT_ENDLESS --paging endless

# Cases that cannot hold on Windows, skipped by name (each with why); every
# other case of the Linux suites runs. Cases that need the desktop (Secret
# Service, GTK) are not built for Windows at all: the Credential Manager runs
# the keyrings' common suite in tests/store/WindowsCredentialStoreTests.cpp. The proxy
# tests (a loopback proxy picked by the desktop's resolver) are not built
# either: WinHTTP takes the system proxy itself.
skipped=(
  # ':' and '?' cannot be in a Windows file name, so a folder named like a URI cannot exist there.
  'StoreOpen.AFolderNamedLikeAUriIsAPlainPath'
  # Wine's WinHTTP blocks inside WinHttpQueryDataAvailable of an asynchronous
  # request until data comes, so the stall limit cannot end the wait under
  # Wine (the header limit, cancel and the paused transfer do hold).
  'ClientTest.StreamLimitsHeadersThenSilenceNotTheWholeReply'
  'StreamLimitTest.ALongSlowReplySucceedsAStalledOneFailsNamingTheStall'
)
filter="-$(IFS=:; echo "${skipped[*]}")"
echo "Skipped on Windows: ${skipped[*]}"

passed=0
failed=0
failures=()
run_suite() { # name exe
  echo "=== $1 (under Wine)"
  if timeout 1200 "$wine" "$2" --gtest_filter="$filter" --gtest_brief=1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$1")
  fi
}
run_suite store_tests "$win/tests/store/store_tests.exe"
run_suite gemini_tests "$win/tests/gemini/gemini_tests.exe"
run_suite engine_format_tests "$win/tests/engine/engine_format_tests.exe"
run_suite engine_tests "$win/tests/engine/engine_tests.exe"

echo "=== headless conversation (under Wine)"
if timeout 600 bash tests/engine/headless_conversation.sh "$fake" "$win/tools/headless/kestrel_headless.exe" "$wine"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  failures+=(headless_conversation)
fi

[ "$failed" -eq 0 ] || echo "failed under Wine: ${failures[*]}"
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
