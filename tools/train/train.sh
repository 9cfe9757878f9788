#!/usr/bin/env bash
# Trains the Siamese region-proposal network on CPU and writes its checkpoint, log and loss table
# to OUT (default: build-train/run in the repository). Run again with the same OUT to resume
# from the last checkpoint. Takes hours on CPU; never run in CI.
#
#   bash tools/train/train.sh [OUT] [extra train.py options, e.g. --iters 11000 --threads 6]
#
# Needs: Debian's python3-opencv, python3-numpy, python3-skimage and the image packages listed
# in tools/train/README.md; a virtual environment (VENV, default build-train/venv) with PyPI's
# torch, safetensors, huggingface_hub (created here when missing); and access to the Hugging
# Face hub for the pretrained backbone (timm/resnet18.a1_in1k).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:-$root/build-train/run}"
shift || true
venv="${VENV:-$root/build-train/venv}"
if [ ! -x "$venv/bin/python" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  "$venv/bin/pip" install torch safetensors huggingface_hub
  # Debian's OpenCV is built against Debian's numpy; keep that one.
  "$venv/bin/pip" uninstall -y numpy || true
fi
mkdir -p "$out"
exec "$venv/bin/python" "$here/train.py" --out "$out" "$@"
