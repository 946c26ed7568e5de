#!/usr/bin/env bash
# Installs what the Windows cross build and its tests need on Debian 12 (make
# test-windows): MinGW-w64 (posix threads), Wine to run the suites, and the
# GoogleTest sources to cross-build. nlohmann/json, tl::expected and
# cpp-httplib come with scripts/install-deps.sh; SQLite is vendored.
# Idempotent, like install-deps.sh.
set -euo pipefail

PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 googletest ccache)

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

# The vendored SQLite is the pinned one.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
(cd "$here/third_party/sqlite" && sha256sum --quiet -c SHA256SUMS)
