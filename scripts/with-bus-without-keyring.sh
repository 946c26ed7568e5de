#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus that has no Secret Service
# (nothing can be activated on it), as on a desktop without a keyring. The
# bus is stopped when the command ends.
#
#   scripts/with-bus-without-keyring.sh COMMAND [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(mktemp /tmp/kestrel-nokeyring-bus.XXXXXX)"
dbus-daemon --config-file="$here/bus-without-keyring.conf" --nofork --print-address=1 >"$out" 2>/dev/null &
bus=$!
trap 'kill "$bus" 2>/dev/null || true; wait "$bus" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
address="$(head -1 "$out")"
[ -n "$address" ] || { echo "the private bus did not start" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS="$address" "$@"
