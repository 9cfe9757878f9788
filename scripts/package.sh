#!/usr/bin/env bash
# Builds the Debian packages libsiamtrack0, libsiamtrack-dev, siamtrack-tools and
# python3-siamtrack into build-packages/*.deb, then checks them with lintian (errors fail).
# Usage: scripts/package.sh [build-dir]     (default: build-packages)
# Environment: SIAMTRACK_WERROR=1 treats warnings as errors; JOBS (default: the core count).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build package

out="${1:-build-packages}"
build="$out/build"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DSIAMTRACK_DEBIAN_PACKAGES=ON -DSIAMTRACK_WERROR="${SIAMTRACK_WERROR:-0}" \
      -DSIAMTRACK_BUILD_TESTS=OFF -DSIAMTRACK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$out"/*.deb "$build"/packages/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
cp "$build"/packages/*.deb "$out"/

echo "== lintian"
# Errors fail the build; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$out"/*.deb
for deb in "$out"/*.deb; do
  echo "package.sh: $deb"
done
