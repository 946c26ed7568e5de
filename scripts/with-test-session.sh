#!/usr/bin/env bash
# Runs a command inside a private desktop session for tests: its own D-Bus
# session bus with an unlocked, throw-away gnome-keyring (so the user's own
# keyring is never touched), its own Xvfb display and a small window manager.
# Every child is stopped when the command ends.
#
#   scripts/with-test-session.sh COMMAND [ARGS...]
set -euo pipefail

if [ -z "${KESTREL_IN_TEST_SESSION:-}" ]; then
  export KESTREL_IN_TEST_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
# A throw-away keyring home, so the unlock password and collections are private.
export XDG_DATA_HOME="$(mktemp -d /tmp/kestrel-keyring.XXXXXX)"
export XDG_RUNTIME_DIR="$(mktemp -d /tmp/kestrel-runtime.XXXXXX)"
chmod 700 "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT

eval "$(printf 'kestrel-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL

if [ -z "${KESTREL_NO_X:-}" ]; then
  # Let Xvfb pick a display that is really free and tell us which.
  fifo="$(mktemp -u /tmp/kestrel-xvfb.XXXXXX)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  pids+=($!)
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$display"
  if command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    pids+=($!)
  fi
fi

"$@"
