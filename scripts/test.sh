#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the whole test suite.
# Usage: scripts/test.sh [build-dir]    (default: build)
# Environment: SIAMTRACK_WERROR=1 treats warnings as errors; SIAMTRACK_SANITIZE=1 builds with
# AddressSanitizer and UndefinedBehaviorSanitizer; CTEST_ARGS adds arguments to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build tools and libraries, and Mono for the C# binding's checks, so that nothing is left out.
bash scripts/deps.sh build package

build="${1:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
      -DSIAMTRACK_WERROR="${SIAMTRACK_WERROR:-0}" \
      -DSIAMTRACK_SANITIZE="${SIAMTRACK_SANITIZE:-0}" \
      ${CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j "$jobs" ${CTEST_ARGS:-}
