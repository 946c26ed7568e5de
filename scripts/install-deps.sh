#!/usr/bin/env bash
# Installs everything Kestrel needs to build, test and run on Debian 12.
# Idempotent: packages already present are left alone, and apt is only
# consulted when something is missing. Package names given as arguments are
# installed too (scripts that need a tool of their own).
#
#   scripts/install-deps.sh [PACKAGE...]
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config ninja-build clang libclang-rt-14-dev xxd
  # layout of the C++ (make lint, make format)
  clang-format
  # core libraries
  libsqlite3-dev sqlite3 libcurl4-openssl-dev nlohmann-json3-dev uuid-dev
  libexpected-dev libsecret-1-dev libcpp-httplib-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the desktop's proxy settings: GIO's resolvers (GNOME's, libproxy's) and
  # the schemas of GNOME's proxy settings, read by the app and its tests
  glib-networking gsettings-desktop-schemas
  # the page's default language is Simplified Chinese: a CJK font to show it
  fonts-wqy-microhei
  # headless runs: private D-Bus + keyring, X server, window manager, automation
  dbus dbus-x11 gnome-keyring xvfb openbox xdotool x11-utils imagemagick
  webkit2gtk-driver
  # the flows that show dates, run again with the clock moved (libfaketime)
  faketime
  # page build (npm comes with the machine's nodejs package)
  nodejs
  # the Debian package (make package): icons rendered from the SVG, shared
  # library dependencies, and the checks run by make test
  librsvg2-bin dpkg-dev desktop-file-utils appstream lintian
  "$@"
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's dependencies, from the committed lock file.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$here/ui/package-lock.json" ]; then
  stamp="$here/ui/node_modules/.kestrel-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/ui/package-lock.json" "$stamp"; then
    (cd "$here/ui" && npm ci --no-audit --no-fund)
    cp "$here/ui/package-lock.json" "$stamp"
  fi
fi
if [ -f "$here/tools/e2e/package-lock.json" ]; then
  stamp="$here/tools/e2e/node_modules/.kestrel-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/tools/e2e/package-lock.json" "$stamp"; then
    (cd "$here/tools/e2e" && npm ci --no-audit --no-fund)
    cp "$here/tools/e2e/package-lock.json" "$stamp"
  fi
fi
