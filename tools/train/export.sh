#!/usr/bin/env bash
# Writes a training checkpoint as the model pair in models/siamrpn-resnet18-l2 with the
# project's own model writer (tools/export_model), checks the engine's outputs for the files
# against PyTorch's (and, where MNN's converter is at hand, those of the converter's files made
# from ONNX), stores the check's inputs and PyTorch's outputs beside the files for the engine's
# test, draws the loss curve and writes the folder's README (provenance.py).
#
#   bash tools/train/export.sh [RUN] [BUILD]   (defaults: build-train/run, build-train/tools)
#
# VENV as for train.sh; MNNCONVERT (default: ../shared/mnn/bin/MNNConvert beside the checkout,
# where present) for the second route.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
run="${1:-$root/build-train/run}"
build="${2:-$root/build-train/tools}"
venv="${VENV:-$root/build-train/venv}"
out="$root/models/siamrpn-resnet18-l2"
mnnconvert="${MNNCONVERT:-}"
if [ -z "$mnnconvert" ]; then
  for c in "$root/../shared/mnn/bin/MNNConvert" "$root/../../shared/mnn/bin/MNNConvert"; do
    if [ -x "$c" ]; then mnnconvert="$c"; break; fi
  done
fi

# A build folder of its own is configured for the two tools only; an existing one is used as it is.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSIAMTRACK_BUILD_TESTS=OFF \
        -DSIAMTRACK_BUILD_BENCH=OFF -DSIAMTRACK_TOOLS=export_model >/dev/null
fi
cmake --build "$build" -j 4 --target export_model run_model
tools="$build/tools/export_model"
# MNN's own library beside the checkout, where present: run_model built against it as well.
mnn_args=()
if [ -n "$mnnconvert" ]; then
  mnn="$(cd "$(dirname "$mnnconvert")/.." && pwd)"
  if [ -f "$mnn/lib/libMNN.so" ] && [ -d "$mnn/include/MNN" ]; then
    c++ -O2 -std=c++17 "$root/tools/export_model/run_model.cpp" -I"$mnn/include" \
        -L"$mnn/lib" -lMNN -Wl,-rpath,"$mnn/lib" -o "$build/run_model_mnn"
    mnn_args=(--mnn-run-model "$build/run_model_mnn")
  fi
fi

mkdir -p "$out"
cp "$run/checkpoint.pt" "$run/exported.pt"   # the checkpoint keeps changing while training runs
"$venv/bin/python" "$here/export.py" "$run/exported.pt" "$out" --export-model "$tools/export_model"
rm -f "$out/weights.f32"   # held in the two model files
"$venv/bin/python" "$here/check_export.py" "$run/exported.pt" "$out" --run-model "$tools/run_model" \
    --mnnconvert "$mnnconvert" "${mnn_args[@]}" --reference | tee "$run/check_export.txt"
"$venv/bin/python" "$here/plot_losses.py" "$run/losses.csv" "$out/loss_curve.png"
cp "$run/losses.csv" "$out/losses.csv"
"$venv/bin/python" "$here/provenance.py" "$run" "$out"
ls -l "$out"
