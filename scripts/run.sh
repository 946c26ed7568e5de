#!/usr/bin/env bash
# Builds the product (release preset) and opens the Kestrel window.
# With no display ($DISPLAY empty) the window runs on a private Xvfb display
# instead: the script waits until the page shows the window, saves a
# screenshot to build/screenshots/run-<time>.png, prints its path, and stops
# everything it started. The user's real home folder (and so the real
# database) is used either way.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

app="$here/build/release/src/app/kestrel"
if [ -z "${KESTREL_RUN_IN_SESSION:-}" ]; then
  jobs="${JOBS:-$(nproc)}"
  cmake --preset release >/dev/null
  cmake --build --preset release --target kestrel -j "$jobs"
fi
[ -x "$app" ] || { echo "run: $app was not built (engine or store missing?)" >&2; exit 1; }

if [ -n "${DISPLAY:-}" ]; then
  exec "$app"
fi

# Headless: private session bus, X server and window manager.
if [ -z "${KESTREL_RUN_IN_SESSION:-}" ]; then
  export KESTREL_RUN_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

fifo="$(mktemp -u /tmp/kestrel-run-xvfb.XXXXXX)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
pids+=($!)
read -r display <"$fifo"
rm -f "$fifo"
export DISPLAY=":$display"
openbox >/dev/null 2>&1 &
pids+=($!)

"$app" &
app_pid=$!
pids=("$app_pid" "${pids[@]}")

echo "run: waiting for the window on $DISPLAY ..."
window=""
for _ in $(seq 1 120); do
  kill -0 "$app_pid" 2>/dev/null || { echo "run: kestrel ended before showing its window" >&2; exit 1; }
  window="$(xdotool search --onlyvisible --name '^Kestrel$' 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  sleep 0.5
done
if [ -z "$window" ]; then
  echo "run: the window was not shown within 60 s" >&2
  exit 1
fi
sleep 2 # let the page paint
mkdir -p "$here/build/screenshots"
shot="$here/build/screenshots/run-$(date +%Y%m%d-%H%M%S).png"
import -window root "$shot"
echo "run: the window is shown; screenshot: $shot"
