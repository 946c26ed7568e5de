#!/usr/bin/env bash
# make package: the Debian package from the release preset, checked by
# lintian (no error). Prints the package's path on the last line.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="${JOBS:-$(nproc)}"
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel kestrel_desktop_files -j "$jobs"
out=build/release/package
rm -rf "$out"
cpack --config build/release/CPackConfig.cmake -B "$out" >/dev/null
rm -rf "$out/_CPack_Packages"
deb="$(ls "$out"/*.deb)"
lintian --tag-display-limit 0 "$deb" | tee "$out/lintian.txt" || true
if grep -q '^E: ' "$out/lintian.txt"; then
  echo "lintian reports errors" >&2
  exit 1
fi
echo "$here/$deb"
