#!/usr/bin/env bash
# Looks for the failures that only a busy machine shows, before they reach CI:
# with a CPU and memory load running beside them (stress-ng), runs the
# end-to-end flows E2E_STRESS_RUNS times (default 3), the flows that show
# dates with the clock just after and just before midnight, the shell tests
# under AddressSanitizer, the concurrency selection under ThreadSanitizer,
# and the long-life soak (tools/e2e/lib/soak.sh: sessions of 1,000 messages
# opened one after another in the window, SOAK_RUNS starts of the app of
# SOAK_ROUNDS rounds each, default 3 and 5 here). Every part runs even when
# an earlier one failed; the summary at the end lists each, and the exit
# status is non-zero when any failed.
#
#   scripts/e2e-stress.sh [FLOW_FILE...]   (flows relative to tools/e2e;
#                                           default: every flow)
#
# E2E_STRESS_LOAD sets stress-ng's arguments (default: a CPU worker per core
# and two memory workers of 1 GiB each).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# The load generator; libfaketime for the dated flows comes with the rest.
bash scripts/install-deps.sh stress-ng
if [ ! -d tools/e2e/node_modules ]; then
  (cd tools/e2e && npm ci --no-audit --no-fund)
fi

jobs="${JOBS:-$(nproc)}"
runs="${E2E_STRESS_RUNS:-3}"
port="${KESTREL_E2E_FAKE_PORT:-18765}"
load="${E2E_STRESS_LOAD:---cpu $(nproc) --vm 2 --vm-bytes 1G}"

# Everything is built before the load starts.
# The benchmarks are configured too for the soak's store writer, long_store,
# and the web extension the long-life benchmark loads, bench_page_clock.
cmake --preset e2e -DKESTREL_DEFAULT_ENDPOINT="http://127.0.0.1:$port" -DKESTREL_BUILD_BENCH=ON >/dev/null
cmake --build --preset e2e --target kestrel fake_gemini kestrel_headless long_store bench_page_clock -j "$jobs"
cmake --preset asan >/dev/null
cmake --build --preset asan --target kestrel_shell_tests -j "$jobs"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target store_tests engine_tests -j "$jobs"

# shellcheck disable=SC2086
stress-ng $load --timeout 0 --quiet &
stress=$!
stop_load() {
  kill "$stress" 2>/dev/null || true
  wait "$stress" 2>/dev/null || true
}
trap stop_load EXIT

results=()
part() {
  local name="$1"
  shift
  echo "=== $name"
  if "$@"; then results+=("passed  $name"); else results+=("FAILED  $name"); fi
}
flows() {
  bash scripts/with-test-session.sh bash tools/e2e/lib/run-flows.sh "$here/build/e2e" "$port" "$@"
}

for i in $(seq "$runs"); do
  part "flows, run $i of $runs" flows "$@"
done
part "flows with dates, clock at 00:05 and 23:55" bash scripts/with-test-session.sh \
  bash tools/e2e/lib/run-clock-flows.sh "$here/build/e2e" "$port"
part "long-life soak" env SOAK_RUNS="${SOAK_RUNS:-3}" SOAK_ROUNDS="${SOAK_ROUNDS:-5}" \
  bash scripts/with-test-session.sh bash tools/e2e/lib/soak.sh "$here/build/e2e"
part "shell tests under ASan" bash scripts/with-test-session.sh ctest --preset asan -L shell --output-on-failure
part "concurrency tests under TSan" bash scripts/with-test-session.sh ctest --preset tsan --output-on-failure \
  -L '^concurrency$'

stop_load
echo "=== under load ($load):"
failed=0
for r in "${results[@]}"; do
  echo "  $r"
  case "$r" in FAILED*) failed=1 ;; esac
done
exit $failed
