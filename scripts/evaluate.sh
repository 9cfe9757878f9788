#!/usr/bin/env bash
# The ground-truth benchmark in one command: installs what is missing, builds the library, its
# Python binding and the demonstration models, then scores model pairs on the annotated tracks
# and the synthetic long-term scenes (tools/evaluate/run.py; its options pass through, and
# relative paths in them are taken from the current folder).
# Usage: scripts/evaluate.sh [--build-dir DIR] [run.py options, e.g. --models DIR]
#        (default build folder: build/ of the checkout; default pair: the demonstration pair)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

build="$repo/build"
args=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --build-dir) build="${2:?--build-dir needs a folder}"; shift 2 ;;
    --build-dir=*) build="${1#--build-dir=}"; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

bash "$repo/scripts/deps.sh" build evaluate
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target siamtrack demo_models
exec /usr/bin/python3 "$repo/tools/evaluate/run.py" --build-dir "$build" "${args[@]}"
