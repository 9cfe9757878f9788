#!/usr/bin/env bash
# From a PyTorch network to a checked siamtrack model pair: export to ONNX, convert with MNN's
# converter, compare MNN's outputs with PyTorch's. Sets up a virtual environment with PyTorch
# (CPU is enough), onnx and MNN (pip install MNN gives the converter `mnnconvert`) the first time.
#
# Usage: tools/export/make_pair.sh --out DIR [--weights FILE.pt] [--width N] [--seed N]
#            [--input-adapter none|imagenet-rgb] [--converter mnnconvert|PATH/MNNConvert]
#            [--convert-options "--fp16 ..."] [--record]
# Environment: SIAMTRACK_EXPORT_VENV, the virtual environment's folder (default
# build-export/venv); its Python is Debian's /usr/bin/python3 unless PYTHON names another.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."

out="" converter=mnnconvert convert_options="" record=0
export_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --weights|--width|--seed|--input-adapter) export_args+=("$1" "$2"); shift 2 ;;
    --converter) converter="$2"; shift 2 ;;
    --convert-options) convert_options="$2"; shift 2 ;;
    --record) record=1; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "make_pair.sh: unknown argument '$1' (--help lists them)" >&2; exit 2 ;;
  esac
done
if [ -z "$out" ]; then echo "make_pair.sh: --out DIR is required" >&2; exit 2; fi

venv="${SIAMTRACK_EXPORT_VENV:-build-export/venv}"
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c "import torch, onnx, MNN" 2>/dev/null; then
  echo "make_pair.sh: setting up $venv (PyTorch, onnx, MNN from PyPI)" >&2
  "${PYTHON:-/usr/bin/python3}" -m venv "$venv"
  "$venv/bin/pip" install --disable-pip-version-check -q torch onnx MNN numpy
fi
py="$venv/bin/python"
if [ "$converter" = mnnconvert ]; then converter="$venv/bin/mnnconvert"; fi

mkdir -p "$out"
# The tracing exporter's run records the patches and PyTorch's outputs beside the ONNX files,
# for the check below.
"$py" "$here/siamrpn_export.py" --out "$out" --record "${export_args[@]}"
for net in template search; do
  # shellcheck disable=SC2086
  "$converter" -f ONNX --modelFile "$out/$net.onnx" --MNNModel "$out/$net.mnn" \
               --bizCode siamtrack $convert_options > "$out/$net.convert.log" 2>&1 || {
    cat "$out/$net.convert.log" >&2
    echo "make_pair.sh: $converter failed on $out/$net.onnx" >&2
    exit 1
  }
  grep -q "Converted Success" "$out/$net.convert.log" || {
    cat "$out/$net.convert.log" >&2
    echo "make_pair.sh: $converter did not convert $out/$net.onnx" >&2
    exit 1
  }
done
# Compressed weights (--fp16, --weightQuantBits) change the outputs by the compression itself.
bound=5e-4
case "$convert_options" in *fp16*) bound=1e-2 ;; *weightQuant*) bound=5e-2 ;; esac
"$py" "$here/check_pair.py" "$out" --bound "$bound" 2>&1 | grep -v "^The device supports\|^MNN use"
if [ "$record" = 0 ]; then
  rm -f "$out"/*.f32
fi
echo "make_pair.sh: $out/template.mnn and $out/search.mnn (check them: siamtrack inspect" \
     "$out/template.mnn $out/search.mnn)"
