"""Writes the model folder's README (provenance of the trained pair) from a training run:

    python provenance.py RUN OUTDIR

RUN holds train.log, losses.csv, backbone.txt, exported.pt and check_export.txt (train.sh and
export.sh write them); OUTDIR is the model folder. Notes to add by hand go in OUTDIR/NOTES.md,
which is appended.
"""
import collections
import os
import sys

import torch

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import plot_losses  # noqa: E402


def main():
    run, out = sys.argv[1], sys.argv[2]
    state = torch.load(os.path.join(run, 'exported.pt'), map_location='cpu', weights_only=False)
    it = state['iter']
    args = state['args']
    elapsed = state.get('elapsed', 0.0)
    backbone, revision = open(os.path.join(run, 'backbone.txt')).read().split()
    rows = [r for r in plot_losses.load_rows(os.path.join(run, 'losses.csv')) if int(r['iter']) <= it]
    last = rows[-10:]

    def mean(k):
        return sum(float(r[k]) for r in last) / len(last)

    first = rows[:5]
    log = open(os.path.join(run, 'train.log')).read().splitlines()
    invocations = [line.split(' args ', 1)[1] for line in log if ' args ' in line]
    resumed = [line for line in log if 'resumed from' in line]
    started = log[0][:8] if log else '?'
    check = open(os.path.join(run, 'check_export.txt')).read().strip()
    sources = collections.Counter(line.split()[0] for line in open(os.path.join(here, 'sources.txt')))
    size = {n: os.path.getsize(os.path.join(out, n + '.mnn')) for n in ('template', 'search')}

    text = f"""# siamrpn-resnet18-l2: the trained model pair

A Siamese region-proposal network for the tracker (5 anchors per position, ratios 0.33, 0.5, 1,
2, 3, stride 8, 127 template / 287 search patches, `cls` 1x10x21x21 and `loc` 1x20x21x21):
ResNet-18 cut after `layer2` (stride 8, 128 channels), a 1x1 neck and a depthwise-correlation
head per branch. The network, the training pairs and the sources are described in
`tools/train/README.md`; `template.txt` and `search.txt` list the operators of the two files.

| file | what it is |
|---|---|
| `template.mnn` ({size['template']:,} bytes) | template network: the 127x127 patch (B, G, R, 0..255) to the two branches' correlation kernels, 1x256x14x14 |
| `search.mnn` ({size['search']:,} bytes) | search network: the kernels (`input1`) and the 287x287 patch (`input2`) to `cls` and `loc` |
| `template.txt`, `search.txt` | the networks' manifests as `tools/train/export.py` wrote them (weights not kept: they are in the model files) |
| `template_input_nhwc.u8`, `search_input_nhwc.u8`, `feature.f32`, `cls.f32`, `loc.f32` | a pair of patches and PyTorch's outputs for them, which `tests/engine/trained_model_test.cpp` compares the engine with |
| `loss_curve.png`, `losses.csv` | the training loss |

## Provenance

- Pretrained backbone: `{backbone}` from the Hugging Face hub, revision `{revision}`, licence
  Apache-2.0 (its model card); its stem, `layer1` and `layer2` are used.
- Data: self-supervised pairs from {sum(sources.values())} image and video files of Debian 12
  packages ({', '.join(f'{k} {v}' for k, v in sorted(sources.items()))}; every file in
  `tools/train/sources.txt`, licences in `tools/train/README.md`). The evaluation videos
  (`vtest.avi`, `Megamind.avi`, `Megamind_bugy.avi`) were not used.
- Seed {args['seed']}, batch {args['batch']}, {args['threads']} PyTorch threads, {args['workers']} data workers, CPU only.
- Trained: {it:,} iterations, {it * args['batch']:,} pairs, {elapsed / 60:.0f} minutes of training
  (run started {started} UTC on 2027-01-04).
- Losses (mean of the last 10 logged steps, 200 iterations): total {mean('loss'):.4f},
  classification {mean('cls'):.4f} (target anchors {mean('cls_pos'):.4f}, background
  {mean('cls_neg'):.4f}), box regression {mean('loc'):.4f}; at the start: total
  {sum(float(r['loss']) for r in first) / len(first):.4f}.

Commands (from the repository's root):

```sh
bash tools/train/train.sh RUN [options]     # see the invocations below
bash tools/train/export.sh RUN BUILD         # these files, the checks, the loss curve
"$VENV"/bin/python tools/train/provenance.py RUN models/siamrpn-resnet18-l2
```

The run's invocations of `train.py` ({len(invocations)}; every one after the first resumed from the checkpoint, {len(resumed)} in all):

```
""" + '\n'.join(invocations) + f"""
```

![training loss](loss_curve.png)

## Checks

The engine's outputs for these files against PyTorch's for the same weights and inputs (largest
difference relative to the largest magnitude of PyTorch's output; limit 5e-4). "writer": the
files here, written by the project's model writer (`tools/export_model`); "writer on MNN": the
same files run by MNN's own library; "onnx+MNNConvert": ONNX of the same network converted
with MNN's converter and run on the engine.

```
{check}
```
"""
    notes = os.path.join(out, 'NOTES.md')
    if os.path.exists(notes):
        text += '\n' + open(notes).read()
    open(os.path.join(out, 'README.md'), 'w').write(text)


if __name__ == '__main__':
    main()
