#!/usr/bin/env bash
# The whole path from PyTorch to tracking, as the guide (tools/export/README.md) walks it, on a
# network with random weights: export, convert with each converter given, check the pair
# against PyTorch (MNN's Python runtime) and against the model contract (siamtrack inspect),
# then track 20 frames of a video with it (siamtrack track).
#
# Usage: tools/export/check_path.sh SIAMTRACK_PROGRAM OUT_DIR CONVERTER...
#   CONVERTER: mnnconvert (pip install MNN) or the path of an MNNConvert program.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$1" out="$2"
shift 2
video="${SIAMTRACK_TEST_VIDEO:-/usr/share/doc/opencv-doc/examples/data/vtest.avi}"
n=0
for converter in "$@"; do
  n=$((n + 1))
  dir="$out/pair$n"
  rm -rf "$dir"
  echo "-- $converter: export, convert, compare with PyTorch"
  bash "$here/make_pair.sh" --out "$dir" --width 64 --seed "$n" --converter "$converter"
  echo "-- $converter: siamtrack inspect"
  "$program" inspect "$dir/template.mnn" "$dir/search.mnn"
  echo "-- $converter: siamtrack track (20 frames)"
  "$program" track --video "$video" --box 282,378,52,132 --frames 20 \
             --template-model "$dir/template.mnn" --search-model "$dir/search.mnn" \
             --out "$dir/boxes.csv"
  rows=$(($(wc -l < "$dir/boxes.csv") - 1))
  if [ "$rows" -ne 20 ]; then
    echo "check_path.sh: $dir/boxes.csv holds $rows rows, not 20" >&2
    exit 1
  fi
done
echo "check_path.sh: the path from PyTorch to tracking works with $n converter(s)"
