"""Writes a trained checkpoint as the tracker's model pair.

    python export.py CHECKPOINT OUTDIR [--export-model PATH] [--onnx]

OUTDIR receives template.txt / search.txt (network manifests, one operator a line, see
tools/export_model/network_manifest.hpp), weights.f32 (the float32 weights both manifests refer
to, batch normalisation folded into the convolutions) and, with --export-model (the project's
export_model tool), template.mnn and search.mnn. With --onnx it also writes template.onnx and
search.onnx of the same network (for the converter route of check_export.py).

The template network maps the 127x127 patch to the two branches' correlation kernels
(1 x 256 x 14 x 14: the classification branch's 128 channels, then the box branch's), so that
the per-initialisation work stays out of the per-frame search network; the search network takes
them as "input1" and the 287x287 patch as "input2" and gives "cls" 1x10x21x21 and "loc"
1x20x21x21.
"""
import argparse
import os
import subprocess
import sys

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model as M  # noqa: E402


def fold(conv, bn):
    w = conv.weight.detach().double()
    b = conv.bias.detach().double() if conv.bias is not None else torch.zeros(w.shape[0]).double()
    if bn is None:
        return w.float(), b.float()
    s = bn.weight.detach().double() / torch.sqrt(bn.running_var.double() + bn.eps)
    return (w * s.view(-1, 1, 1, 1)).float(), ((b - bn.running_mean.double()) * s + bn.bias.double()).float()


class Manifest:
    def __init__(self, weights):
        self.lines = []
        self.weights = weights  # shared list of float32 arrays
        self.offset = sum(a.size for a in weights)

    def _put(self, a):
        off = self.offset
        a = np.ascontiguousarray(a.detach().numpy() if torch.is_tensor(a) else a, np.float32).reshape(-1)
        self.weights.append(a)
        self.offset += a.size
        return off

    def line(self, *fields):
        self.lines.append(' '.join(str(f) for f in fields))
        return fields[1]

    def conv(self, name, x, conv, bn=None, relu=False):
        w, b = fold(conv, bn)
        k = conv.kernel_size[0]
        assert conv.kernel_size[0] == conv.kernel_size[1] and conv.groups == 1
        assert conv.padding[0] == conv.padding[1] and conv.stride[0] == conv.stride[1]
        wo, bo = self._put(w), self._put(b)
        return self.line('conv', name, x, w.shape[0], w.shape[1], k, conv.stride[0],
                         conv.padding[0], int(relu), wo, bo)

    def text(self):
        return '\n'.join(self.lines) + '\n'


def emit_backbone(m, net, x, p):
    bb = net.backbone
    x = m.conv(p + 'conv1', x, bb.conv1, bb.bn1, relu=True)
    x = m.line('maxpool', p + 'pool', x, 3, 2, 1)
    for li, layer in ((1, bb.layer1), (2, bb.layer2)):
        for bi, blk in enumerate(layer):
            q = f'{p}layer{li}_{bi}_'
            y = m.conv(q + 'conv1', x, blk.conv1, blk.bn1, relu=True)
            y = m.conv(q + 'conv2', y, blk.conv2, blk.bn2)
            s = x
            if blk.downsample is not None:
                s = m.conv(q + 'down', x, blk.downsample[0], blk.downsample[1])
            a = m.line('add', q + 'sum', y, s)
            x = m.line('relu', q + 'out', a)
    conv, bn = net.neck[0], net.neck[1]
    return m.conv(p + 'neck', x, conv, bn)


def write_manifests(net, outdir):
    weights = []
    t = Manifest(weights)
    t.line('input', 'input', 1, 3, 127, 127)
    zf = emit_backbone(t, net, 'input', '')
    kc = t.conv('cls_kernel', zf, net.cls.kernel[0], net.cls.kernel[1], relu=True)
    kl = t.conv('loc_kernel', zf, net.loc.kernel[0], net.loc.kernel[1], relu=True)
    t.line('concat', 'feature', 1, kc, kl)
    t.line('output', 'feature')

    s = Manifest(weights)
    s.line('input', 'input1', 1, 2 * M.HIDDEN, 14, 14)
    s.line('input', 'input2', 1, 3, 287, 287)
    s.line('slice', 'kernels', 'input1', 1, M.HIDDEN, M.HIDDEN)
    xf = emit_backbone(s, net, 'input2', 'search_')
    for i, (name, br) in enumerate((('cls', net.cls), ('loc', net.loc))):
        k = s.line('reshape', f'{name}_kernels', f'kernels_{i}', M.HIDDEN, 1, 14, 14)
        f = s.conv(f'{name}_search', xf, br.search[0], br.search[1], relu=True)
        c = s.line('xcorr', f'{name}_corr', f, k, M.HIDDEN, 14)
        h = s.conv(f'{name}_head', c, br.head1[0], br.head1[1], relu=True)
        s.conv(name, h, br.head2)
    s.line('output', 'cls')
    s.line('output', 'loc')

    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, 'template.txt'), 'w') as f:
        f.write('# template network: 127x127 BGR patch -> correlation kernels of both branches\n')
        f.write(t.text())
    with open(os.path.join(outdir, 'search.txt'), 'w') as f:
        f.write('# search network: kernels ("input1") and 287x287 BGR patch ("input2") -> cls, loc\n')
        f.write(s.text())
    np.concatenate(weights).astype('<f4').tofile(os.path.join(outdir, 'weights.f32'))


class TemplateNet(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, z):
        zf = self.net.template(z)
        return torch.cat([self.net.cls.kernel(zf), self.net.loc.kernel(zf)], dim=1)


class SearchNet(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, kernels, x):
        xf = self.net.neck(self.net.backbone(x))
        out = []
        parts = torch.split(kernels, M.HIDDEN, dim=1)
        for k, br in zip(parts, (self.net.cls, self.net.loc)):
            c = M.xcorr_depthwise(br.search(xf), k)
            out.append(br.head2(br.head1(c)))
        return out[0], out[1]


def load(checkpoint):
    net = M.SiamRPN()
    state = torch.load(checkpoint, map_location='cpu', weights_only=False)
    net.load_state_dict(state['model'])
    net.eval()
    return net, state


def write_onnx(net, outdir):
    z = torch.zeros(1, 3, 127, 127)
    x = torch.zeros(1, 3, 287, 287)
    k = torch.zeros(1, 2 * M.HIDDEN, 14, 14)
    torch.onnx.export(TemplateNet(net).eval(), (z,), os.path.join(outdir, 'template.onnx'),
                      input_names=['input'], output_names=['feature'], opset_version=11,
                      dynamo=False)
    torch.onnx.export(SearchNet(net).eval(), (k, x), os.path.join(outdir, 'search.onnx'),
                      input_names=['input1', 'input2'], output_names=['cls', 'loc'],
                      opset_version=11, dynamo=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('checkpoint')
    ap.add_argument('outdir')
    ap.add_argument('--export-model', help='path of the export_model tool')
    ap.add_argument('--onnx', action='store_true')
    args = ap.parse_args()
    net, state = load(args.checkpoint)
    write_manifests(net, args.outdir)
    if args.export_model:
        for n in ('template', 'search'):
            subprocess.run([args.export_model, os.path.join(args.outdir, n + '.txt'),
                            os.path.join(args.outdir, 'weights.f32'),
                            os.path.join(args.outdir, n + '.mnn')], check=True)
    if args.onnx:
        write_onnx(net, args.outdir)
    print(f'exported iteration {state["iter"]} to {args.outdir}')


if __name__ == '__main__':
    main()
