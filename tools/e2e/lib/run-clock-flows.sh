#!/usr/bin/env bash
# Runs the flows that seed sessions by day and check the sidebar's date groups
# with the clock moved to just after and just before local midnight, where a
# flow that seeds "now minus a few minutes" finds its session in another
# group. Expects what run-flows.sh expects. (Flow 09 shows a date group too,
# of a session seeded at "now", which the seeding keeps away from midnight;
# its window-manager steps are left to the main run.)
#
#   tools/e2e/lib/run-clock-flows.sh BUILD_DIR PORT
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
status=0
for clock in 00:05 23:55; do
  KESTREL_E2E_CLOCK=$clock bash "$here/run-flows.sh" "$@" \
    flows/02-stored-settings.test.mjs flows/07-sessions.test.mjs || status=1
done
exit $status
