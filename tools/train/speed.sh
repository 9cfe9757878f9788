#!/usr/bin/env bash
# Times the trained pair's template and search networks on the built-in engine beside the
# fixtures' alex pair, at 1 and 4 threads (mean of N runs, each on changed inputs).
#
#   bash tools/train/speed.sh BUILD [FIXTURES]   (FIXTURES default: ../shared/fixtures)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1"
fixtures="${2:-$root/../shared/fixtures}"
run="$build/tools/export_model/run_model"
trained="$root/models/siamrpn-resnet18-l2"
alex="$fixtures/models/alex"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 - "$tmp" "$trained" <<'PY'
import sys
import numpy as np
tmp, trained = sys.argv[1], sys.argv[2]
np.random.default_rng(0).integers(0, 256, (1, 3, 127, 127)).astype(np.float32).tofile(tmp + '/z.f32')
np.random.default_rng(1).integers(0, 256, (1, 3, 287, 287)).astype(np.float32).tofile(tmp + '/x.f32')
np.fromfile(trained + '/feature.f32', np.float32).tofile(tmp + '/trained_kernels.f32')
PY
pairs=(trained "$trained")
if [ -f "$alex/search.mnn" ]; then
  "$run" "$alex/template.mnn" 1 "=$tmp/z.f32" -- "=$tmp/alex_kernels.f32"
  pairs+=(alex "$alex")
fi
for threads in 1 4; do
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do
    name="${pairs[i]}" dir="${pairs[i+1]}"
    RUN_MODEL_REPEAT="${N:-50}" "$run" "$dir/template.mnn" "$threads" "=$tmp/z.f32" --
    RUN_MODEL_REPEAT="${N:-50}" "$run" "$dir/search.mnn" "$threads" \
        "input1=$tmp/${name}_kernels.f32" "input2=$tmp/x.f32" --
  done
done
