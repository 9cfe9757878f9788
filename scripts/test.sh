#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the whole test suite.
# Usage: scripts/test.sh [build-dir]    (default: build)
# Environment: SIAMTRACK_WERROR=1 treats warnings as errors; SIAMTRACK_SANITIZE=1 builds with
# AddressSanitizer and UndefinedBehaviorSanitizer; CTEST_ARGS adds arguments to ctest;
# SIAMTRACK_FAIL_ON_SKIP=1 fails the run when a test was skipped, except tests carrying one of
# the labels in SIAMTRACK_ALLOW_SKIP (comma-separated; CI: checks that a later step requires).
# The last line names how many tests were skipped and why.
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
rm -f "$build/ctest-junit.xml"
status=0
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-junit ctest-junit.xml \
      ${CTEST_ARGS:-} || status=$?
summary=("$build" "$build/ctest-junit.xml" --allow-label "${SIAMTRACK_ALLOW_SKIP:-}")
if [ "${SIAMTRACK_FAIL_ON_SKIP:-0}" = 1 ]; then summary+=(--fail-on-skip); fi
/usr/bin/python3 scripts/ctest_summary.py "${summary[@]}" || status=$((status ? status : 1))
exit "$status"
