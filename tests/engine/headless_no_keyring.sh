#!/usr/bin/env bash
# The headless driver with --keyring=secret on a session bus without a
# Secret Service: the keyring probe of a first start and saving settings
# both fail with the credential store's no-keyring text, the one the page
# recognises (its prefix is read from the page's table of host texts), and nothing is
# stored, the key least of all.
#   headless_no_keyring.sh KESTREL_HEADLESS
set -euo pipefail
headless="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d /tmp/kestrel-headless-nokeyring.XXXXXX)"
trap 'rm -rf "$work"' EXIT

prefix="$(sed -n 's/^export const KEYRING_MISSING = "\([^"]*\)";$/\1/p' "$root/ui/src/bridge/texts.ts")"
[ -n "$prefix" ] || { echo "FAIL: the page's no-keyring prefix was not found" >&2; exit 1; }

bash "$root/scripts/with-bus-without-keyring.sh" "$headless" --serial --keyring=secret --data-dir="$work/data" \
  > "$work/out.jsonl" 2> "$work/err.log" <<'JSON'
{"id":0,"object":"main","method":"ProbeKeyring"}
{"id":1,"object":"client","method":"SaveOrUpdateConfig","args":[{"uuid":"c1","apikey":"AIza-never-stored","defaultModel":"gemini-flash-latest"}]}
{"id":2,"object":"client","method":"HasSavedConfig"}
JSON

fail() { echo "FAIL: $*" >&2; cat "$work/out.jsonl" "$work/err.log" >&2; exit 1; }
errorOf() {
  local line
  line="$(grep "\"id\":$1," "$work/out.jsonl")" || fail "no answer to call $1"
  printf '%s' "$line" | python3 -c 'import json,sys; print(json.load(sys.stdin).get("error",""))'
}
probe="$(errorOf 0)"
case "$probe" in
  "$prefix: "?*) ;;
  *) fail "the probe's error is '$probe', expected it to begin with '$prefix: '" ;;
esac
error="$(errorOf 1)"
case "$error" in
  "$prefix: "?*) ;;
  *) fail "the save's error is '$error', expected it to begin with '$prefix: '" ;;
esac
grep -q '"id":2,"result":false' "$work/out.jsonl" || fail "settings were stored without the keyring"
if grep -rq "AIza-never-stored" "$work/data" "$work/out.jsonl" "$work/err.log"; then fail "the key was written somewhere"; fi
echo "headless no-keyring: the save was refused with: $error"
