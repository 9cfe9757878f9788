"""Checks an exported pair against PyTorch: the engine's outputs for the model files written by
the project's writer (export.py --export-model), and, where MNN's converter is at hand, for the
files it makes from the ONNX export, each against PyTorch's outputs for the same weights and
inputs. The inputs are a training pair from a fixed seed.

    python check_export.py CHECKPOINT DIR --run-model PATH [--mnnconvert PATH]
                           [--mnn-run-model PATH] [--reference]

Prints the largest difference relative to the largest magnitude of PyTorch's output for the
template feature, "cls" and "loc"; fails above 5e-4. --mnn-run-model (run_model built against
MNN's own library) also runs the writer's files on MNN itself. With --reference it also writes
the inputs (template_input_nhwc.u8, search_input_nhwc.u8: patches as bytes, rows, columns,
B G R) and PyTorch's outputs (feature.f32, cls.f32, loc.f32, NCHW) to DIR for the engine's
test.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402
import export  # noqa: E402

TOLERANCE = 5e-4


def rel(got, want):
    return float(np.abs(got - want).max() / max(1e-30, np.abs(want).max()))


def inputs(seed=7):
    images = data.load_images([(p, k) for p, k in data.list_sources()
                               if p.endswith(('fruits.jpg', 'baboon.jpg', 'messi5.jpg'))],
                              log=lambda *_: None)
    s = data.PairSampler(images, seed)
    while True:
        z, x, cls, _, _ = s.sample()
        if (cls == 1).any():
            return z, x


def run(tool, model, feeds, outs, tmp, threads=4):
    args = [tool, model, str(threads)]
    for name, arr in feeds.items():
        p = os.path.join(tmp, f'in_{name or "first"}.f32')
        np.ascontiguousarray(arr, np.float32).tofile(p)
        args.append(f'{name}={p}')
    args.append('--')
    paths = {}
    for name in outs:
        paths[name] = os.path.join(tmp, f'out_{name or "first"}.f32')
        args.append(f'{name}={paths[name]}')
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return {n: np.fromfile(p, np.float32) for n, p in paths.items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('checkpoint')
    ap.add_argument('dir')
    ap.add_argument('--run-model', required=True)
    ap.add_argument('--mnnconvert')
    ap.add_argument('--mnn-run-model',
                    help='run_model built against MNN itself: runs the writer\'s files on MNN too')
    ap.add_argument('--reference', action='store_true')
    args = ap.parse_args()

    net, _ = export.load(args.checkpoint)
    z, x = inputs()
    with torch.no_grad():
        feat = export.TemplateNet(net)(torch.from_numpy(z)[None])
        cls, loc = export.SearchNet(net)(feat, torch.from_numpy(x)[None])
    ref = {'feature': feat.numpy().reshape(-1), 'cls': cls.numpy().reshape(-1),
           'loc': loc.numpy().reshape(-1)}

    writer_files = (os.path.join(args.dir, 'template.mnn'), os.path.join(args.dir, 'search.mnn'))
    routes = [('writer', args.run_model) + writer_files]
    if args.mnn_run_model:
        routes.append(('writer on MNN', args.mnn_run_model) + writer_files)
    worst = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        if args.mnnconvert and os.path.exists(args.mnnconvert):
            export.write_onnx(net, tmp)
            for n in ('template', 'search'):
                subprocess.run([args.mnnconvert, '-f', 'ONNX', '--modelFile',
                                os.path.join(tmp, n + '.onnx'), '--MNNModel',
                                os.path.join(tmp, n + '_converted.mnn'), '--bizCode', 'siamtrack'],
                               check=True, stdout=subprocess.DEVNULL)
            routes.append(('onnx+MNNConvert', args.run_model,
                           os.path.join(tmp, 'template_converted.mnn'),
                           os.path.join(tmp, 'search_converted.mnn')))
        else:
            print('MNNConvert not available: the converter route is skipped')
        for route, tool, tfile, sfile in routes:
            f = run(tool, tfile, {'': z[None]}, [''], tmp)['']
            o = run(tool, sfile, {'input1': ref['feature'], 'input2': x[None]},
                    ['cls', 'loc'], tmp)
            errs = {'feature': rel(f, ref['feature']), 'cls': rel(o['cls'], ref['cls']),
                    'loc': rel(o['loc'], ref['loc'])}
            worst = max(worst, *errs.values())
            print(f'{route:16s} ' + '  '.join(f'{k} {v:.2e}' for k, v in errs.items()))
    if args.reference:
        z.transpose(1, 2, 0).astype(np.uint8).tofile(os.path.join(args.dir, 'template_input_nhwc.u8'))
        x.transpose(1, 2, 0).astype(np.uint8).tofile(os.path.join(args.dir, 'search_input_nhwc.u8'))
        for k, v in ref.items():
            v.astype('<f4').tofile(os.path.join(args.dir, k + '.f32'))
    if worst > TOLERANCE:
        print(f'FAILED: {worst:.2e} > {TOLERANCE}')
        sys.exit(1)
    print(f'ok: largest relative difference {worst:.2e} (limit {TOLERANCE})')


if __name__ == '__main__':
    main()
