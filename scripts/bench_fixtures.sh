#!/usr/bin/env bash
# Puts the full-size fixture pairs that the benchmarks time (alex, alex-full-int8) into
# bench/fixtures/models (or SIAMTRACK_BENCH_FIXTURES/models); no test needs them.
# Usage: scripts/bench_fixtures.sh [FROM]
#   FROM: a fixture folder holding models/alex/ (a copy of the project's fixture set; default
#   ../shared/fixtures where it exists). Without one, the alex pair is made afresh with
#   tools/export (PyTorch and MNN's converter in a virtual environment, random weights) and its
#   outputs recorded by MNN.
set -euo pipefail
cd "$(dirname "$0")/.."

dest="${SIAMTRACK_BENCH_FIXTURES:-bench/fixtures}/models"
from="${1:-}"
if [ -z "$from" ] && [ -d ../shared/fixtures/models/alex ]; then from=../shared/fixtures; fi

mkdir -p "$dest"
if [ -n "$from" ]; then
  if [ ! -f "$from/models/alex/template.mnn" ]; then
    echo "bench_fixtures.sh: $from/models/alex/template.mnn not found" >&2
    exit 1
  fi
  for pair in alex alex-full-int8; do
    [ -d "$from/models/$pair" ] || continue
    mkdir -p "$dest/$pair"
    for f in "$from/models/$pair"/*; do
      if ! cmp -s "$f" "$dest/$pair/$(basename "$f")"; then
        cp "$f" "$dest/$pair/"
        chmod u+w "$dest/$pair/$(basename "$f")"
      fi
    done
    echo "bench_fixtures.sh: $dest/$pair from $from/models/$pair"
  done
  exit 0
fi

echo "bench_fixtures.sh: no fixture folder given and ../shared/fixtures absent:" \
     "making the alex pair with tools/export" >&2
exec bash tools/export/make_pair.sh --width 256 --record --out "$dest/alex"
