"""Siamese region-proposal network: a ResNet-18 cut after its second stage (stride 8), a 1x1 neck
and a depthwise-correlation head with 5 anchors per position.

Inputs are patches as the tracker cuts them: BGR, 0..255 floats, no normalisation. The ImageNet
normalisation of the pretrained backbone and the BGR->RGB swap are part of the first
convolution's weights and bias (see `fold_input_normalisation`), so the exported files take the
tracker's patches as they are.

Shapes: template 1x3x127x127 -> feature 1xCx16x16; search 1x3x287x287 -> 36x36; the head's 3x3
valid convolutions give 14x14 and 34x34 and the correlation 21x21.
"""
import torch
import torch.nn as nn
import torch.nn.functional as F

ANCHORS = 5
NECK = 128
HIDDEN = 128
IMAGENET_MEAN = (0.485, 0.456, 0.406)
IMAGENET_STD = (0.229, 0.224, 0.225)


class BasicBlock(nn.Module):
    def __init__(self, cin, cout, stride):
        super().__init__()
        self.conv1 = nn.Conv2d(cin, cout, 3, stride, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(cout)
        self.conv2 = nn.Conv2d(cout, cout, 3, 1, 1, bias=False)
        self.bn2 = nn.BatchNorm2d(cout)
        self.downsample = None
        if stride != 1 or cin != cout:
            self.downsample = nn.Sequential(nn.Conv2d(cin, cout, 1, stride, 0, bias=False),
                                            nn.BatchNorm2d(cout))

    def forward(self, x):
        y = F.relu(self.bn1(self.conv1(x)))
        y = self.bn2(self.conv2(y))
        s = x if self.downsample is None else self.downsample(x)
        return F.relu(y + s)


class Backbone(nn.Module):
    """conv1 (7x7/2, with bias: holds the folded input normalisation), bn1, relu, maxpool 3x3/2
    pad 1, layer1 (2 blocks, 64), layer2 (2 blocks, 128, stride 2)."""

    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv2d(3, 64, 7, 2, 3, bias=True)
        self.bn1 = nn.BatchNorm2d(64)
        self.layer1 = nn.Sequential(BasicBlock(64, 64, 1), BasicBlock(64, 64, 1))
        self.layer2 = nn.Sequential(BasicBlock(64, 128, 2), BasicBlock(128, 128, 1))

    def forward(self, x):
        x = F.relu(self.bn1(self.conv1(x)))
        x = F.max_pool2d(x, 3, 2, 1)
        return self.layer2(self.layer1(x))


def conv_bn_relu(cin, cout, k):
    return nn.Sequential(nn.Conv2d(cin, cout, k, 1, 0, bias=False), nn.BatchNorm2d(cout),
                         nn.ReLU(inplace=True))


def xcorr_depthwise(search, kernel):
    """Per-channel correlation of each search map with its own template kernel."""
    b, c, h, w = search.shape
    s = search.reshape(1, b * c, h, w)
    k = kernel.reshape(b * c, 1, kernel.shape[2], kernel.shape[3])
    out = F.conv2d(s, k, groups=b * c)
    return out.reshape(b, c, out.shape[2], out.shape[3])


class Branch(nn.Module):
    def __init__(self, outputs):
        super().__init__()
        self.kernel = conv_bn_relu(NECK, HIDDEN, 3)
        self.search = conv_bn_relu(NECK, HIDDEN, 3)
        self.head1 = conv_bn_relu(HIDDEN, HIDDEN, 1)
        self.head2 = nn.Conv2d(HIDDEN, outputs, 1)

    def forward(self, zf, xf):
        c = xcorr_depthwise(self.search(xf), self.kernel(zf))
        return self.head2(self.head1(c))


class SiamRPN(nn.Module):
    def __init__(self):
        super().__init__()
        self.backbone = Backbone()
        self.neck = nn.Sequential(nn.Conv2d(128, NECK, 1, bias=False), nn.BatchNorm2d(NECK))
        self.cls = Branch(2 * ANCHORS)
        self.loc = Branch(4 * ANCHORS)
        # Small start for the last layers: scores near 0.5, boxes near the anchors.
        for head in (self.cls.head2, self.loc.head2):
            nn.init.normal_(head.weight, std=0.001)
            nn.init.zeros_(head.bias)

    def template(self, z):
        return self.neck(self.backbone(z))

    def track(self, zf, x):
        xf = self.neck(self.backbone(x))
        return self.cls(zf, xf), self.loc(zf, xf)

    def forward(self, z, x):
        return self.track(self.template(z), x)


def fold_input_normalisation(w_rgb):
    """Weights for raw BGR 0..255 input from weights for ImageNet-normalised RGB input:
    conv(W, (x_rgb/255 - m)/s) = conv(W', x_bgr) + b' (exact inside the image; the zero padding
    of the folded convolution stands for black rather than for the mean colour)."""
    mean = torch.tensor(IMAGENET_MEAN).view(1, 3, 1, 1)
    std = torch.tensor(IMAGENET_STD).view(1, 3, 1, 1)
    w = w_rgb / (255.0 * std)
    bias = -(w_rgb * (mean / std)).sum(dim=(1, 2, 3))
    return w.flip(1).contiguous(), bias


def load_pretrained(model, path):
    """Copies the stem, layer1 and layer2 of a timm ResNet-18 checkpoint (safetensors)."""
    from safetensors.torch import load_file
    src = load_file(path)
    dst = model.backbone.state_dict()
    loaded = 0
    for k in dst:
        if k == 'conv1.weight' or k == 'conv1.bias':
            continue
        if k in src:
            dst[k] = src[k].clone()
            loaded += 1
    w, b = fold_input_normalisation(src['conv1.weight'])
    dst['conv1.weight'] = w
    dst['conv1.bias'] = b
    model.backbone.load_state_dict(dst)
    return loaded + 2
