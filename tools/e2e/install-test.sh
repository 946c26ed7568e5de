#!/usr/bin/env bash
# The Debian package on this machine: installs it with apt, starts the
# installed program from the Exec line of its desktop entry (as the
# application menu does), checks that its window shows with the entry's
# StartupWMClass, then removes the package and checks that none of its files
# is left in /usr. Runs inside scripts/with-test-session.sh (X display, window
# manager) as root or with sudo.
#
#   tools/e2e/install-test.sh PACKAGE.deb
set -euo pipefail
deb="$(realpath "${1:?package file}")"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
entry=/usr/share/applications/io.kestrel.Kestrel.desktop

fail() {
  echo "install test: $*" >&2
  exit 1
}

if dpkg-query -W -f='${Status}' kestrel 2>/dev/null | grep -q "install ok installed"; then
  fail "kestrel is already installed here; the test would remove it (apt-get remove kestrel first)"
fi

home="$(mktemp -d /tmp/kestrel-install-home.XXXXXX)"
log="$home.log"
app=""
installed=0
cleanup() {
  if [ -n "$app" ]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  [ "$installed" -eq 0 ] || $SUDO apt-get remove --purge -y kestrel >/dev/null 2>&1 || true
  rm -rf "$home" "$log"
}
trap cleanup EXIT

$SUDO apt-get install -y --no-install-recommends "$deb" >"$log" 2>&1 || { cat "$log" >&2; fail "apt could not install $deb"; }
installed=1
mapfile -t files < <(dpkg-query -L kestrel)
version="$(dpkg-deb --field "$deb" Version)"

[ "$(command -v kestrel)" = /usr/bin/kestrel ] || fail "kestrel is not on PATH at /usr/bin"
[ "$(kestrel --version)" = "kestrel $version" ] || fail "kestrel --version says '$(kestrel --version)', the package $version"
[ -f "$entry" ] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "the installed desktop entry does not validate"
exec_line="$(sed -n 's/^Exec=//p' "$entry")"
wm_class="$(sed -n 's/^StartupWMClass=//p' "$entry")"
case "$exec_line" in /*) fail "Exec has a path: $exec_line" ;; esac
# Field codes (%U, %f, ...) are the launcher's to expand; there are none to pass.
exec_line="$(sed 's/ *%[a-zA-Z]//g' <<<"$exec_line")"

# Started as the menu would: from /, with a fresh home. The release build
# talks to the real API and collector; the proxy variables send whatever it
# tries to a closed loopback port so that nothing leaves the machine.
(cd / && exec env HOME="$home" http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 \
  HTTPS_PROXY=http://127.0.0.1:9 no_proxy= sh -c "exec $exec_line") >"$log" 2>&1 &
app=$!

window=""
for _ in $(seq 600); do
  kill -0 "$app" 2>/dev/null || { cat "$log" >&2; fail "the program ended before its window showed"; }
  window="$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { cat "$log" >&2; fail "no visible window within 60 s"; }
class="$(xprop -id "$window" WM_CLASS)"
[ "$class" = "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" ] || fail "window class is $class, the entry says $wm_class"
xdotool search --onlyvisible --class "^${wm_class//./\\.}\$" | grep -qx "$window" || fail "the window is not found by its class"
echo "install test: window $window shows as $class"

kill "$app"
wait "$app" 2>/dev/null || true
app=""
$SUDO apt-get remove --purge -y kestrel >"$log" 2>&1 || { cat "$log" >&2; fail "apt could not remove kestrel"; }
installed=0
left=()
for f in "${files[@]}"; do
  case "$f" in /usr/*) ;; *) continue ;; esac
  if [ -e "$f" ] && [ ! -d "$f" ]; then left+=("$f"); fi
done
[ -e /usr/share/doc/kestrel ] && left+=(/usr/share/doc/kestrel)
[ ${#left[@]} -eq 0 ] || fail "left in /usr after removal: ${left[*]}"
echo "install test: installed, started from the menu entry, removed; nothing left in /usr"
