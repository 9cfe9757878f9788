#!/usr/bin/env python3
"""From a PyTorch Siamese region-proposal network to the two ONNX files of a siamtrack model pair.

The network here is an example of the shape the library expects: an AlexNet-style backbone
shared by both branches and a depthwise-correlation head with a classification and a
regression branch. A trained network of your own fits in by replacing `SiameseRPN` (keep its
`backbone`, `cls` and `loc` parts or adapt `TemplateNetwork` and `SearchNetwork`) and loading
its weights with --weights.

    python siamrpn_export.py --out DIR [--weights FILE.pt | --seed N] [--width 256]
                             [--input-adapter none|imagenet-rgb] [--record]

writes DIR/template.onnx (input "template" 1x3x127x127, output "feature") and DIR/search.onnx
(inputs "input1" = the feature, "input2" 1x3x287x287; outputs "cls" 1x10x21x21, "loc"
1x20x21x21), checks their shapes, and with --record also a template patch, a search patch and
PyTorch's outputs for them as float32 files (the layout of the fixture pairs).
"""
import argparse
import os
import sys
import warnings

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

TEMPLATE_SIDE = 127
SEARCH_SIDE = 287
SCORE_SIDE = 21
ANCHOR_SHAPES = 5  # aspect ratios 0.33, 0.5, 1, 2, 3 at a stride of 8


def conv_bn(cin, cout, kernel, stride=1, relu=True):
    layers = [nn.Conv2d(cin, cout, kernel, stride, bias=False), nn.BatchNorm2d(cout)]
    if relu:
        layers.append(nn.ReLU(inplace=True))
    return nn.Sequential(*layers)


class Backbone(nn.Module):
    """AlexNet-style features at a total stride of 8: 127 -> 6 x 6, 287 -> 26 x 26.

    `width` is the number of feature channels (256 for the usual size); the inner layers scale
    with it."""

    def __init__(self, width=256):
        super().__init__()
        c = [max(8, round(n * width / 256)) for n in (96, 256, 384, 384)]
        self.features = nn.Sequential(
            conv_bn(3, c[0], 11, stride=2), nn.MaxPool2d(3, 2),
            conv_bn(c[0], c[1], 5), nn.MaxPool2d(3, 2),
            conv_bn(c[1], c[2], 3), conv_bn(c[2], c[3], 3),
            conv_bn(c[3], width, 3, relu=False))

    def forward(self, x):
        return self.features(x)


def depthwise_correlation(search, kernel):
    """Each channel of the search feature correlated with the same channel of the kernel.
    Batch 1; the shapes are plain numbers, so the exported graph reshapes by constants."""
    channels, side = kernel.shape[1], kernel.shape[2]
    return F.conv2d(search, kernel.reshape(int(channels), 1, int(side), int(side)),
                    groups=int(channels))


class CorrelationBranch(nn.Module):
    """One branch of the head: the template feature and the search feature each through a
    3 x 3 convolution, correlated channel by channel, then 1 x 1 convolutions to `outputs`
    channels. The outputs are ordered anchor by anchor (channel a * per_anchor + j), as
    training code usually writes them; the export regroups them (`regroup_by_meaning`)."""

    def __init__(self, channels, hidden, outputs):
        super().__init__()
        self.kernel = conv_bn(channels, hidden, 3)
        self.search = conv_bn(channels, hidden, 3)
        self.head = nn.Sequential(conv_bn(hidden, hidden, 1), nn.Conv2d(hidden, outputs, 1))

    def forward(self, z, x):
        return self.head(depthwise_correlation(self.search(x), self.kernel(z)))


class SiameseRPN(nn.Module):
    """The network as trained: template and search patches in, cls and loc maps out."""

    def __init__(self, width=256):
        super().__init__()
        self.backbone = Backbone(width)
        self.cls = CorrelationBranch(width, width, 2 * ANCHOR_SHAPES)
        self.loc = CorrelationBranch(width, width, 4 * ANCHOR_SHAPES)

    def forward(self, template, search):
        z, x = self.backbone(template), self.backbone(search)
        return self.cls(z, x), self.loc(z, x)


def regroup_by_meaning(conv, per_anchor):
    """Reorders the output channels of the head's last convolution from anchor by anchor
    (a * per_anchor + j) to meaning by meaning (j * ANCHOR_SHAPES + a): "cls" then holds the
    five background logits, then the five target logits; "loc" dx, dy, dw, dh, five each.
    Done on the weights, so the exported network costs nothing extra."""
    order = [a * per_anchor + j for j in range(per_anchor) for a in range(ANCHOR_SHAPES)]
    with torch.no_grad():
        conv.weight.copy_(conv.weight[order].clone())
        conv.bias.copy_(conv.bias[order].clone())


class PixelAdapter(nn.Module):
    """For a network trained on RGB images scaled to [0, 1] and normalised with ImageNet's mean
    and deviation: the library gives B, G, R values 0-255, so the exported network starts with
    this fixed 1 x 1 convolution (channel swap and normalisation in one)."""

    MEAN = (0.485, 0.456, 0.406)
    STD = (0.229, 0.224, 0.225)

    def __init__(self):
        super().__init__()
        self.conv = nn.Conv2d(3, 3, 1)
        with torch.no_grad():
            self.conv.weight.zero_()
            for rgb in range(3):
                self.conv.weight[rgb, 2 - rgb, 0, 0] = 1.0 / (255.0 * self.STD[rgb])
                self.conv.bias[rgb] = -self.MEAN[rgb] / self.STD[rgb]

    def forward(self, x):
        return self.conv(x)


class TemplateNetwork(nn.Module):
    """The first model file: template patch -> template feature."""

    def __init__(self, net, adapter):
        super().__init__()
        self.adapter, self.backbone = adapter, net.backbone

    def forward(self, template):
        return self.backbone(self.adapter(template))


class SearchNetwork(nn.Module):
    """The second model file: template feature ("input1") and search patch ("input2") ->
    "cls" and "loc"."""

    def __init__(self, net, adapter):
        super().__init__()
        self.adapter, self.backbone, self.cls, self.loc = adapter, net.backbone, net.cls, net.loc

    def forward(self, input1, input2):
        x = self.backbone(self.adapter(input2))
        return self.cls(input1, x), self.loc(input1, x)


def randomise(net, seed):
    """Seeded random weights, batch-norm statistics included (for tests: such a pair tracks
    nothing)."""
    gen = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        for m in net.modules():
            if isinstance(m, nn.Conv2d):
                fan_in = m.in_channels // m.groups * m.kernel_size[0] * m.kernel_size[1]
                m.weight.copy_(torch.randn(m.weight.shape, generator=gen) / fan_in ** 0.5)
                if m.bias is not None:
                    m.bias.copy_(torch.randn(m.bias.shape, generator=gen) * 0.1)
            elif isinstance(m, nn.BatchNorm2d):
                m.weight.copy_(1.0 + 0.1 * torch.randn(m.weight.shape, generator=gen))
                m.bias.copy_(0.1 * torch.randn(m.bias.shape, generator=gen))
                m.running_mean.copy_(0.1 * torch.randn(m.running_mean.shape, generator=gen))
                m.running_var.copy_(1.0 + 0.5 * torch.rand(m.running_var.shape, generator=gen))


def export(module, args, path, input_names, output_names):
    # The tracer's notes on the correlation's constant shapes and on the exporter's age are
    # expected here.
    warnings.filterwarnings("ignore", category=torch.jit.TracerWarning)
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    kwargs = dict(input_names=input_names, output_names=output_names, opset_version=13,
                  do_constant_folding=True)
    try:  # the TorchScript-based exporter: fixed shapes, plain operators
        torch.onnx.export(module, args, path, dynamo=False, **kwargs)
    except TypeError:  # releases before the `dynamo` argument
        torch.onnx.export(module, args, path, **kwargs)


def check_onnx(path, inputs, outputs):
    """The graph's inputs and outputs carry the contract's names and shapes."""
    import onnx

    model = onnx.load(path)
    onnx.checker.check_model(model)

    def shapes(values):
        return {v.name: [d.dim_value for d in v.type.tensor_type.shape.dim] for v in values}

    initializers = {i.name for i in model.graph.initializer}
    got_in = {k: v for k, v in shapes(model.graph.input).items() if k not in initializers}
    got_out = shapes(model.graph.output)
    problems = []
    for want, got, kind in ((inputs, got_in, "input"), (outputs, got_out, "output")):
        if list(got) != list(want):
            problems.append(f"{kind}s are {list(got)}, expected {list(want)}")
        for name, shape in want.items():
            if name in got and got[name] != shape:
                problems.append(f"{kind} {name} is {got[name]}, expected {shape}")
    if problems:
        sys.exit(f"{path}: " + "; ".join(problems))


def write_f32(path, array):
    np.ascontiguousarray(array, dtype="<f4").tofile(path)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True, help="folder for the files")
    p.add_argument("--weights", help="state_dict of SiameseRPN (torch.save) from training")
    p.add_argument("--seed", type=int, default=1, help="random weights (without --weights)")
    p.add_argument("--width", type=int, default=256, help="feature channels (256: usual size)")
    p.add_argument("--input-adapter", choices=("none", "imagenet-rgb"), default="none",
                   help="prepend the BGR 0-255 to normalised RGB conversion the network was "
                        "trained with")
    p.add_argument("--record", action="store_true",
                   help="also write patches and PyTorch's outputs for them (*.f32)")
    args = p.parse_args()

    torch.manual_seed(args.seed)
    net = SiameseRPN(args.width)
    if args.weights:
        net.load_state_dict(torch.load(args.weights, map_location="cpu"))
    else:
        randomise(net, args.seed)
    net.eval()
    regroup_by_meaning(net.cls.head[-1], 2)
    regroup_by_meaning(net.loc.head[-1], 4)
    adapter = PixelAdapter() if args.input_adapter == "imagenet-rgb" else nn.Identity()
    template_net = TemplateNetwork(net, adapter).eval()
    search_net = SearchNetwork(net, adapter).eval()

    os.makedirs(args.out, exist_ok=True)
    gen = torch.Generator().manual_seed(args.seed + 1000)
    # Whole numbers 0-255, as the library's patches hold.
    template = torch.randint(0, 256, (1, 3, TEMPLATE_SIDE, TEMPLATE_SIDE), generator=gen).float()
    search = torch.randint(0, 256, (1, 3, SEARCH_SIDE, SEARCH_SIDE), generator=gen).float()
    with torch.no_grad():
        feature = template_net(template)
        cls, loc = search_net(feature, search)
    if feature.shape[0] != 1 or cls.shape != (1, 2 * ANCHOR_SHAPES, SCORE_SIDE, SCORE_SIDE) or \
            loc.shape != (1, 4 * ANCHOR_SHAPES, SCORE_SIDE, SCORE_SIDE):
        sys.exit(f"the network gives feature {list(feature.shape)}, cls {list(cls.shape)}, loc "
                 f"{list(loc.shape)}; the library needs cls 1x10x21x21 and loc 1x20x21x21")

    t_path = os.path.join(args.out, "template.onnx")
    s_path = os.path.join(args.out, "search.onnx")
    export(template_net, (template,), t_path, ["template"], ["feature"])
    export(search_net, (feature, search), s_path, ["input1", "input2"], ["cls", "loc"])
    fshape = list(feature.shape)
    check_onnx(t_path, {"template": [1, 3, TEMPLATE_SIDE, TEMPLATE_SIDE]}, {"feature": fshape})
    check_onnx(s_path, {"input1": fshape, "input2": [1, 3, SEARCH_SIDE, SEARCH_SIDE]},
               {"cls": [1, 10, SCORE_SIDE, SCORE_SIDE], "loc": [1, 20, SCORE_SIDE, SCORE_SIDE]})

    if args.record:
        # Patches as the library hands them over (rows of interleaved channels); outputs NCHW.
        write_f32(os.path.join(args.out, "template_input_nhwc.f32"),
                  template[0].permute(1, 2, 0).numpy())
        write_f32(os.path.join(args.out, "search_input_nhwc.f32"),
                  search[0].permute(1, 2, 0).numpy())
        write_f32(os.path.join(args.out, "feature.f32"), feature.numpy())
        write_f32(os.path.join(args.out, "cls.f32"), cls.numpy())
        write_f32(os.path.join(args.out, "loc.f32"), loc.numpy())
    print(f"{t_path}: template -> feature {fshape}")
    print(f"{s_path}: input1 {fshape}, input2 [1, 3, 287, 287] -> cls [1, 10, 21, 21], "
          f"loc [1, 20, 21, 21]")


if __name__ == "__main__":
    main()
