"""Self-supervised training pairs from still images and video frames.

Every pair is cut the way the tracker cuts its patches: a square context region of side
sqrt((w + p)(h + p)), p = (w + h) / 2, around the box, resampled bilinearly to 127 (template)
or to 287 for a region 287/127 times larger (search), with the source image's mean colour where
the region leaves the image. The search region is centred on a shifted, resized estimate of the
box (as the tracker's previous box would be), and the search image is a transformed copy of the
template's (scale, stretch, rotation, colour, blur, noise), so the target's box in the search
patch is known by construction. Other crops are pasted into the search patch as distractors, and
some pairs are negatives (the search patch shows another image or another part of the image).
"""
import glob
import math
import os

import cv2
import numpy as np

TEMPLATE = 127
SEARCH = 287
STRIDE = 8
SCORE = 21
RATIOS = (0.33, 0.5, 1.0, 2.0, 3.0)
EVALUATION_VIDEOS = ('vtest.avi', 'Megamind.avi', 'Megamind_bugy.avi')

# (directory or file glob, package) -- see README.md for the licences.
SOURCES = [
    ('/usr/share/doc/opencv-doc/examples/data/*', 'opencv-doc'),
    ('/usr/lib/python3/dist-packages/skimage/data/*', 'python3-skimage'),
    ('/usr/share/backgrounds/gnome/*', 'gnome-backgrounds'),
    ('/usr/share/backgrounds/mate/**/*', 'mate-backgrounds'),
    ('/usr/share/backgrounds/sway/*', 'sway-backgrounds'),
    ('/usr/share/desktop-base/**/*', 'desktop-base'),
    ('/usr/share/wallpapers/**/*', 'plasma-workspace-wallpapers'),
    ('/usr/lib/python3/dist-packages/imageio/resources/images/*', 'python3-imageio'),
]
IMAGE_EXT = ('.jpg', '.jpeg', '.png', '.webp', '.bmp', '.tif', '.tiff')
VIDEO_EXT = ('.avi', '.mp4')
MAX_SIDE = 1280
MIN_SIDE = 96
FRAMES_PER_VIDEO = 40


def anchor_table():
    """(5, 21, 21, 4) anchors cx, cy, w, h relative to the search-patch centre, in the
    tracker's order (shape, row, column)."""
    shapes = []
    for r in RATIOS:
        r32 = np.float32(r)
        ws = int(math.sqrt(np.float32(64.0) / r32))
        hs = int(r32 * np.float32(ws))
        shapes.append((ws * 8, hs * 8))
    o = -(SCORE // 2) * STRIDE
    pos = np.arange(SCORE) * STRIDE + o
    a = np.zeros((len(RATIOS), SCORE, SCORE, 4), np.float32)
    for i, (w, h) in enumerate(shapes):
        a[i, :, :, 0] = pos[None, :]
        a[i, :, :, 1] = pos[:, None]
        a[i, :, :, 2] = w
        a[i, :, :, 3] = h
    return a


ANCHORS = anchor_table()


def context_side(w, h):
    p = (w + h) * 0.5
    return math.sqrt((w + p) * (h + p))


def _shrink(img):
    s = MAX_SIDE / max(img.shape[:2])
    if s < 1:
        img = cv2.resize(img, None, fx=s, fy=s, interpolation=cv2.INTER_AREA)
    return img


def list_sources():
    """[(path, package)] of every usable file, evaluation videos left out."""
    out = []
    seen = set()
    for pattern, package in SOURCES:
        for path in sorted(glob.glob(pattern, recursive=True)):
            name = os.path.basename(path)
            if name in EVALUATION_VIDEOS or not os.path.isfile(path):
                continue
            real = os.path.realpath(path)
            if real in seen:
                continue
            if name.lower().endswith(IMAGE_EXT + VIDEO_EXT):
                seen.add(real)
                out.append((path, package))
    return out


def load_images(sources, log=print):
    """Decoded BGR images; videos give FRAMES_PER_VIDEO evenly spaced frames."""
    images = []
    for path, package in sources:
        name = path.lower()
        if name.endswith(VIDEO_EXT):
            cap = cv2.VideoCapture(path)
            n = int(cap.get(cv2.CAP_PROP_FRAME_COUNT))
            frames = []
            idx = set(np.linspace(0, max(n - 1, 0), FRAMES_PER_VIDEO).astype(int).tolist())
            i = 0
            while True:
                ok, f = cap.read()
                if not ok:
                    break
                if i in idx:
                    frames.append(_shrink(f))
                i += 1
            cap.release()
            images.extend(f for f in frames if min(f.shape[:2]) >= MIN_SIDE)
            log(f'  {path} ({package}): {len(frames)} frames')
            continue
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        if img is None or min(img.shape[:2]) < MIN_SIDE:
            continue
        # Near-uniform images (masks, flat colours) teach nothing.
        if float(img.std()) < 12:
            continue
        images.append(_shrink(img))
    return images


def iou_anchors(box):
    """IoU of every anchor with box (cx, cy, w, h), shape (5, 21, 21)."""
    a = ANCHORS
    ax1, ay1 = a[..., 0] - a[..., 2] / 2, a[..., 1] - a[..., 3] / 2
    ax2, ay2 = a[..., 0] + a[..., 2] / 2, a[..., 1] + a[..., 3] / 2
    bx1, by1 = box[0] - box[2] / 2, box[1] - box[3] / 2
    bx2, by2 = box[0] + box[2] / 2, box[1] + box[3] / 2
    iw = np.clip(np.minimum(ax2, bx2) - np.maximum(ax1, bx1), 0, None)
    ih = np.clip(np.minimum(ay2, by2) - np.maximum(ay1, by1), 0, None)
    inter = iw * ih
    return inter / (a[..., 2] * a[..., 3] + box[2] * box[3] - inter)


def make_labels(box, rng, pos_iou=0.6, neg_iou=0.3, total=64, max_pos=16):
    """cls labels (1 target, 0 background, -1 ignored), loc targets (4, 5, 21, 21) normalised by
    the anchor size (log for the sizes) and the loc weight of each anchor."""
    cls = -np.ones((5, SCORE, SCORE), np.int64)
    loc = np.zeros((4, 5, SCORE, SCORE), np.float32)
    locw = np.zeros((5, SCORE, SCORE), np.float32)
    if box is None:
        neg = rng.choice(cls.size, total, replace=False)
        cls.reshape(-1)[neg] = 0
        return cls, loc, locw
    a = ANCHORS
    loc[0] = (box[0] - a[..., 0]) / a[..., 2]
    loc[1] = (box[1] - a[..., 1]) / a[..., 3]
    loc[2] = np.log(box[2] / a[..., 2])
    loc[3] = np.log(box[3] / a[..., 3])
    iou = iou_anchors(box).reshape(-1)
    pos = np.flatnonzero(iou >= pos_iou)
    neg = np.flatnonzero(iou <= neg_iou)
    if len(pos) > max_pos:
        pos = rng.choice(pos, max_pos, replace=False)
    nneg = min(total - len(pos), len(neg))
    neg = rng.choice(neg, nneg, replace=False)
    cls.reshape(-1)[pos] = 1
    cls.reshape(-1)[neg] = 0
    if len(pos):
        locw.reshape(-1)[pos] = 1.0 / len(pos)
    return cls, loc, locw


class PairSampler:
    def __init__(self, images, seed, same_image_distractors=0.0):
        """same_image_distractors: the share of distractors cut from the target's own image
        (other objects of the same scene) rather than from any image."""
        self.images = images
        self.same_image_distractors = same_image_distractors
        self.scene_image = 0
        self.rng = np.random.default_rng(seed)
        self.means = [tuple(float(v) for v in cv2.mean(im)[:3]) for im in images]
        # Integral images of the gradient magnitude at a quarter of the resolution, to prefer
        # textured (object-like) regions as targets.
        self.grad = []
        for im in images:
            g = cv2.cvtColor(im, cv2.COLOR_BGR2GRAY)
            g = cv2.resize(g, None, fx=0.25, fy=0.25, interpolation=cv2.INTER_AREA).astype(np.float32)
            mag = np.abs(cv2.Sobel(g, cv2.CV_32F, 1, 0)) + np.abs(cv2.Sobel(g, cv2.CV_32F, 0, 1))
            self.grad.append(cv2.integral(mag, sdepth=cv2.CV_32F))

    def reseed(self, seed):
        self.rng = np.random.default_rng(seed)

    # --- geometry -------------------------------------------------------------------------
    def _random_box(self, i, min_side=20):
        im = self.images[i]
        H, W = im.shape[:2]
        rng = self.rng
        best, best_e = None, -1.0
        tries = 4 if rng.random() < 0.7 else 1
        for _ in range(tries):
            lo = math.log(min_side)
            hi = math.log(max(min_side + 1, 0.55 * min(W, H)))
            area_side = math.exp(rng.uniform(lo, hi))
            ar = math.exp(rng.uniform(math.log(1 / 3.2), math.log(3.2)))
            w = min(area_side / math.sqrt(ar), W * 0.9)
            h = min(area_side * math.sqrt(ar), H * 0.9)
            w, h = max(w, 8), max(h, 8)
            x = rng.uniform(0, W - w)
            y = rng.uniform(0, H - h)
            ig = self.grad[i]
            x0, y0 = int(x / 4), int(y / 4)
            x1 = min(ig.shape[1] - 1, max(x0 + 1, int((x + w) / 4)))
            y1 = min(ig.shape[0] - 1, max(y0 + 1, int((y + h) / 4)))
            e = (ig[y1, x1] - ig[y0, x1] - ig[y1, x0] + ig[y0, x0]) / max(1, (x1 - x0) * (y1 - y0))
            if e > best_e:
                best, best_e = (x, y, w, h), e
        return best

    @staticmethod
    def _crop(img, centre, side, out, mean, rot=0.0, sx=1.0, sy=1.0):
        """Square region of `side` image pixels centred on `centre` (continuous coordinates,
        pixel i spanning [i, i+1)) resampled to out x out, as the tracker crops."""
        k = out / side
        c, s = math.cos(rot), math.sin(rot)
        A = np.array([[c * sx, -s * sy], [s * sx, c * sy]], np.float64) * k
        half = (out - 1) / 2.0
        src = np.array([centre[0] - 0.5, centre[1] - 0.5])
        t = np.array([half, half]) - A @ src
        M = np.hstack([A, t[:, None]]).astype(np.float64)
        patch = cv2.warpAffine(img, M, (out, out), flags=cv2.INTER_LINEAR,
                               borderMode=cv2.BORDER_CONSTANT, borderValue=mean)
        return patch, A

    # --- photometric ----------------------------------------------------------------------
    def _jitter(self, patch, strength=1.0):
        rng = self.rng
        p = patch.astype(np.float32)
        if rng.random() < 0.05 * strength:
            g = p @ np.array([0.114, 0.587, 0.299], np.float32)
            p = np.repeat(g[..., None], 3, axis=2)
        gain = np.exp(rng.normal(0, 0.08 * strength, 3)).astype(np.float32)
        bright = rng.normal(0, 10 * strength)
        contrast = math.exp(rng.normal(0, 0.12 * strength))
        m = p.mean()
        p = (p - m) * contrast + m + bright
        p = p * gain
        if rng.random() < 0.3 * strength:
            sigma = rng.uniform(0.3, 1.6)
            p = cv2.GaussianBlur(p, (0, 0), sigma)
        if rng.random() < 0.1 * strength:
            n = int(rng.integers(3, 9))
            kern = np.zeros((n, n), np.float32)
            kern[n // 2, :] = 1.0 / n
            rot = cv2.getRotationMatrix2D(((n - 1) / 2, (n - 1) / 2), rng.uniform(0, 180), 1)
            kern = cv2.warpAffine(kern, rot, (n, n))
            kern /= max(kern.sum(), 1e-6)
            p = cv2.filter2D(p, -1, kern)
        if rng.random() < 0.2 * strength:
            p = p + rng.normal(0, rng.uniform(1, 6), p.shape).astype(np.float32)
        return np.clip(np.rint(p), 0, 255)

    def _paste_distractors(self, patch, target, count):
        """Pastes `count` crops of other images (or of the same one) at places away from the
        target (relative box or None)."""
        rng = self.rng
        for _ in range(count):
            j = int(rng.integers(len(self.images)))
            if rng.random() < self.same_image_distractors:
                j = self.scene_image
            bw = rng.uniform(20, 110)
            bh = bw * math.exp(rng.uniform(-1.0, 1.0))
            bh = min(max(bh, 16), 150)
            if target is not None and rng.random() < 0.6:
                bw = target[2] * math.exp(rng.normal(0, 0.2))
                bh = target[3] * math.exp(rng.normal(0, 0.2))
            bw, bh = int(min(bw, 150)), int(min(bh, 150))
            if bw < 8 or bh < 8:
                continue
            for _ in range(6):
                cx = rng.uniform(bw / 2, SEARCH - bw / 2) - SEARCH / 2
                cy = rng.uniform(bh / 2, SEARCH - bh / 2) - SEARCH / 2
                if target is None or iou_box((cx, cy, bw, bh), target) < 0.05:
                    break
            else:
                continue
            src = self.images[j]
            x, y, w, h = self._random_box(j)
            obj = cv2.resize(src[int(y):int(y + h) + 1, int(x):int(x + w) + 1], (bw, bh),
                             interpolation=cv2.INTER_LINEAR).astype(np.float32)
            x0 = int(round(cx + SEARCH / 2 - bw / 2))
            y0 = int(round(cy + SEARCH / 2 - bh / 2))
            x0, y0 = max(0, min(SEARCH - bw, x0)), max(0, min(SEARCH - bh, y0))
            patch[y0:y0 + bh, x0:x0 + bw] = obj
        return patch

    # --- pairs ----------------------------------------------------------------------------
    def _scene(self):
        """An image with a known target box: either a region of an image, or a crop of one
        image pasted onto another (so that the target differs from its surroundings)."""
        rng = self.rng
        i = int(rng.integers(len(self.images)))
        self.scene_image = i
        if rng.random() < 0.35:
            j = int(rng.integers(len(self.images)))
            self.scene_image = j
            bg = self.images[j]
            ox, oy, ow, oh = self._random_box(i)
            H, W = bg.shape[:2]
            s = math.exp(rng.uniform(math.log(24), math.log(0.45 * min(W, H)))) / math.sqrt(ow * oh)
            w, h = max(8, int(ow * s)), max(8, int(oh * s))
            w, h = min(w, W - 2), min(h, H - 2)
            src = self.images[i]
            obj = cv2.resize(src[int(oy):int(oy + oh) + 1, int(ox):int(ox + ow) + 1], (w, h),
                             interpolation=cv2.INTER_AREA if s < 1 else cv2.INTER_LINEAR)
            x, y = int(rng.integers(0, W - w)), int(rng.integers(0, H - h))
            img = bg.copy()
            img[y:y + h, x:x + w] = obj
            return img, (float(x), float(y), float(w), float(h)), tuple(float(v) for v in cv2.mean(img)[:3])
        return self.images[i], self._random_box(i), self.means[i]

    def sample(self):
        rng = self.rng
        img, (x, y, w, h), mean = self._scene()
        tc = (x + w / 2, y + h / 2)
        zside = context_side(w, h)
        z, _ = self._crop(img, tc, zside, TEMPLATE, mean)
        z = self._jitter(z, 0.5)

        negative = rng.random() < 0.2
        # The tracker's estimate of the box before this frame: shifted and resized.
        ew = w * math.exp(rng.normal(0, 0.18))
        eh = h * math.exp(rng.normal(0, 0.18))
        xside = context_side(ew, eh) * SEARCH / TEMPLATE
        k = SEARCH / xside
        shift = rng.normal(0, 28, 2)
        if rng.random() < 0.15:
            shift = rng.uniform(-72, 72, 2)
        shift = np.clip(shift, -76, 76)
        rot = math.radians(rng.normal(0, 4)) if rng.random() < 0.5 else 0.0
        sx = math.exp(rng.normal(0, 0.06))
        sy = sx * math.exp(rng.normal(0, 0.06))
        target = None
        if negative:
            if rng.random() < 0.5:
                j = int(rng.integers(len(self.images)))
                bx, by, bw, bh = self._random_box(j)
                xc, _ = self._crop(self.images[j], (bx + bw / 2, by + bh / 2), xside, SEARCH,
                                   self.means[j], rot, sx, sy)
            else:
                # Same image, centred far enough away that the target is out of view.
                H, W = img.shape[:2]
                ang = rng.uniform(0, 2 * math.pi)
                dist = (xside / 2 + max(w, h) / 2) * rng.uniform(1.05, 1.6)
                cc = (tc[0] + dist * math.cos(ang), tc[1] + dist * math.sin(ang))
                xc, _ = self._crop(img, cc, xside, SEARCH, mean, rot, sx, sy)
        else:
            cc = (tc[0] - shift[0] / k, tc[1] - shift[1] / k)
            xc, A = self._crop(img, cc, xside, SEARCH, mean, rot, sx, sy)
            d = A @ np.array([tc[0] - cc[0], tc[1] - cc[1]])
            target = (float(d[0]), float(d[1]), w * sx * k, h * sy * k)
        xc = xc.astype(np.float32)
        nd = int(rng.choice([0, 0, 1, 1, 2, 3]))
        if nd:
            xc = self._paste_distractors(xc, target, nd)
        xc = self._jitter(xc, 1.0)
        cls, loc, locw = make_labels(target, rng)
        return (z.transpose(2, 0, 1).astype(np.float32), xc.transpose(2, 0, 1).astype(np.float32),
                cls, loc, locw)


def iou_box(a, b):
    ax1, ay1, ax2, ay2 = a[0] - a[2] / 2, a[1] - a[3] / 2, a[0] + a[2] / 2, a[1] + a[3] / 2
    bx1, by1, bx2, by2 = b[0] - b[2] / 2, b[1] - b[3] / 2, b[0] + b[2] / 2, b[1] + b[3] / 2
    iw = max(0.0, min(ax2, bx2) - max(ax1, bx1))
    ih = max(0.0, min(ay2, by2) - max(ay1, by1))
    inter = iw * ih
    return inter / (a[2] * a[3] + b[2] * b[3] - inter)
