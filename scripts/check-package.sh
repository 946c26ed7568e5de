#!/usr/bin/env bash
# Packs a configured and built tree with CPack (DEB) and runs lintian on the
# package: any error fails. Warnings are printed for the reader.
#   check-package.sh BUILD_DIR
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb="$(ls "$out"/*.deb)"
echo "package: $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Depends Recommends
# lintian's own exit status also counts warnings on some versions: read the tags.
lintian --tag-display-limit 0 "$deb" | tee "$out/lintian.txt" || true
if grep -q '^E: ' "$out/lintian.txt"; then
  echo "lintian reports errors" >&2
  exit 1
fi
