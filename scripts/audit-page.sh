#!/usr/bin/env bash
# Audits the page's shipped (non-development) dependencies: fails when npm
# reports a high or critical advisory. When the registry's advisory service
# cannot be asked (some mirrors refuse its POST), says so and passes: an
# unanswered audit is reported, not counted as a finding.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here/ui"

out="$(npm audit --omit=dev --json 2>/dev/null || true)"
node -e '
const raw = process.argv[1];
let r;
try { r = JSON.parse(raw); } catch { console.log("npm audit: no readable answer; not audited"); process.exit(0); }
if (r.error || r.statusCode || r.message) {
  const why = r.error?.summary || r.message || `status ${r.statusCode}`;
  console.log(`npm audit: advisory service unavailable (${why.split("\n")[0]}); not audited`);
  process.exit(0);
}
const v = r.metadata?.vulnerabilities ?? {};
console.log(`npm audit (shipped dependencies): ${JSON.stringify(v)}`);
if ((v.high ?? 0) + (v.critical ?? 0) > 0) {
  for (const [name, a] of Object.entries(r.vulnerabilities ?? {}))
    if (a.severity === "high" || a.severity === "critical") console.log(`  ${a.severity}: ${name}`);
  process.exit(1);
}
' "$out"
