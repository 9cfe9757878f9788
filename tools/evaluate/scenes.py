"""Synthetic long-term scenes: a known object pasted into OpenCV's sample video vtest.avi along a
known path, with spells where it is fully occluded or absent, where it leaves the frame and comes
back elsewhere, a scene cut where it jumps, and distractors. The ground truth is known by
construction: the object's box in every frame, and whether it is in view.

Everything is rebuilt from the installed sample files (Debian package opencv-doc), the same way
every time: the paths are fixed tables, nothing is random.

    python3 tools/evaluate/scenes.py --out DIR [--videos]
        writes DIR/<scene>.csv (ground truth) and DIR/<scene>_sheet.png (every 15th frame),
        with --videos also DIR/<scene>.avi (lossless, about 100 MB each)

The evaluation renders the frames again in memory as it runs (about a second a scene); the files
are for looking at.

Objects (a fixed list; all are OpenCV sample images, which the training tools may also read —
the evaluation videos themselves are never used in training):
    baboon      baboon.jpg, the face (crop 96,96 .. 416,470), pasted at 90x105
    cookie_box  box.png, the whole box, pasted at 110x76
    butterfly   butterfly.jpg, the butterfly (crop 20,20 .. 480,330), pasted at 100x68
    apple       apple.jpg (distractor), fish HappyFish.jpg (distractor); a "look-alike" is the
                target mirrored with its hue turned (a distractor that resembles the target)

The ground truth file has one row per frame:
    frame,x,y,width,height,visible,visible_fraction
x, y, width, height: the whole object's box in frame pixels (also while it is hidden or partly
out of the frame); visible_fraction: the share of its area that is inside the frame and not
behind an occluder; visible: 1 where that share is at least one half, else 0.
"""
import argparse
import csv
import hashlib
import os
import sys

import cv2
import numpy as np

DATA = "/usr/share/doc/opencv-doc/examples/data"
BACKGROUND = "vtest.avi"
VISIBLE_SHARE = 0.5

# name -> (file, crop x0, y0, x1, y1 or None for the whole image)
OBJECTS = {
    "baboon": ("baboon.jpg", (96, 96, 416, 470)),
    "cookie_box": ("box.png", None),
    "butterfly": ("butterfly.jpg", (20, 20, 480, 330)),
    "apple": ("apple.jpg", (60, 40, 470, 500)),
    "fish": ("HappyFish.jpg", (10, 10, 250, 185)),
}
# The occluding board: a piece of the first background frame (brick wall and windows).
OCCLUDER_SOURCE = (320, 28, 570, 100)


class SceneError(RuntimeError):
    pass


def _path(keys, frame):
    """Linear interpolation of (cx, cy, scale) between keyframes {frame: (cx, cy, scale)};
    None outside the keyframes' range."""
    ks = sorted(keys)
    if frame < ks[0] or frame > ks[-1]:
        return None
    for a, b in zip(ks, ks[1:]):
        if a <= frame <= b:
            t = (frame - a) / float(b - a)
            pa, pb = np.array(keys[a], float), np.array(keys[b], float)
            return tuple(pa + (pb - pa) * t)
    return tuple(float(v) for v in keys[ks[-1]])


class Mover:
    """One pasted object: its image, base size and a list of path pieces; between pieces (and
    outside them) it is not in the scene at all."""

    def __init__(self, obj, size, pieces, look_alike=False):
        self.obj = obj
        self.size = size
        self.pieces = pieces
        self.look_alike = look_alike

    def box(self, frame):
        for keys in self.pieces:
            p = _path(keys, frame)
            if p is not None:
                cx, cy, s = p
                w, h = self.size[0] * s, self.size[1] * s
                return (cx - w / 2, cy - h / 2, w, h)
        return None


class Scene:
    """A scene: background frame ranges (a cut between them), the target, distractors drawn
    before the target, occluders drawn after everything."""

    def __init__(self, name, backgrounds, target, distractors=(), occluders=()):
        self.name = name
        self.backgrounds = backgrounds   # [(first, count), ...] of vtest.avi frame indices
        self.target = target
        self.distractors = list(distractors)
        self.occluders = list(occluders)  # boxes x, y, w, h (static)

    @property
    def length(self):
        return sum(n for _, n in self.backgrounds)

    def jumps(self):
        """Frames where the scene cuts to other background frames with the target in view on
        both sides: it has jumped and must be found again."""
        out, at = [], 0
        for _, n in self.backgrounds[:-1]:
            at += n
            if self.target.box(at - 1) is not None and self.target.box(at) is not None:
                out.append(at)
        return out


SCENES = [
    # Passes behind a board (hidden about 60 frames), comes out, is taken away for 59 frames
    # and comes back somewhere else.
    Scene("occlusion", [(0, 300)],
          Mover("baboon", (90, 105), [
              {0: (150, 300, 1.0), 40: (330, 290, 1.0), 100: (530, 270, 1.0),
               130: (650, 260, 1.0), 180: (500, 420, 1.2)},
              {240: (150, 150, 0.9), 299: (300, 200, 0.9)}]),
          occluders=[(330, 180, 200, 180)]),
    # Walks out of the right edge, comes back from the left; leaves at the bottom and comes
    # back from the top.
    Scene("out_of_view", [(300, 300)],
          Mover("cookie_box", (110, 76), [
              {0: (200, 200, 1.0), 80: (840, 260, 1.0)},
              {130: (-70, 420, 1.0), 200: (400, 430, 1.0), 230: (420, 640, 1.0)},
              {250: (600, -60, 1.0), 299: (560, 250, 1.0)}])),
    # Distractors all along (two other objects and a look-alike); a scene cut at frame 150
    # where the target jumps across the frame and shrinks; taken away for 40 frames while the
    # distractors stay.
    Scene("cut_distractors", [(600, 150), (100, 150)],
          Mover("butterfly", (100, 68), [
              {0: (150, 150, 1.0), 149: (450, 250, 1.0)},
              {150: (560, 420, 0.8), 219: (400, 300, 0.8)},
              {260: (200, 200, 1.0), 299: (250, 230, 1.0)}]),
          distractors=[
              Mover("apple", (80, 90), [{0: (600, 420, 1.0), 149: (300, 360, 1.0),
                                         150: (150, 420, 1.0), 299: (650, 380, 1.0)}]),
              Mover("fish", (100, 72), [{0: (100, 470, 1.0), 149: (520, 480, 1.0),
                                         150: (650, 120, 1.0), 299: (420, 100, 1.0)}]),
              Mover("butterfly", (100, 68), [{0: (650, 150, 1.0), 149: (520, 90, 1.0),
                                              150: (300, 120, 1.0), 299: (380, 330, 1.0)}],
                    look_alike=True),
          ]),
]


def recipe_hash():
    """A digest of this file: a cached build made by another version of the recipe is stale."""
    with open(os.path.abspath(__file__), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def _object_image(name, data_dir):
    file, crop = OBJECTS[name]
    path = os.path.join(data_dir, file)
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None:
        raise SceneError("cannot read the object image %s (Debian package opencv-doc)" % path)
    if crop is not None:
        x0, y0, x1, y1 = crop
        img = img[y0:y1, x0:x1]
    return img


def _look_alike(img):
    hsv = cv2.cvtColor(cv2.flip(img, 1), cv2.COLOR_BGR2HSV)
    hsv[:, :, 0] = (hsv[:, :, 0].astype(np.int32) + 40) % 180
    return cv2.cvtColor(hsv, cv2.COLOR_HSV2BGR)


def _paste(frame, img, box):
    """Draws img resized to box (rounded to whole pixels) into frame, clipped to the frame."""
    x, y, w, h = box
    x0, y0 = int(round(x)), int(round(y))
    w, h = max(1, int(round(w))), max(1, int(round(h)))
    patch = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA)
    H, W = frame.shape[:2]
    fx0, fy0, fx1, fy1 = max(x0, 0), max(y0, 0), min(x0 + w, W), min(y0 + h, H)
    if fx0 >= fx1 or fy0 >= fy1:
        return
    frame[fy0:fy1, fx0:fx1] = patch[fy0 - y0:fy1 - y0, fx0 - x0:fx1 - x0]


def visible_fraction(box, occluders, width, height):
    """Share of the box's area inside the frame and outside every occluder (occluders are
    taken not to overlap one another)."""
    x, y, w, h = box
    area = w * h
    if area <= 0:
        return 0.0

    def inter(ax, ay, aw, ah, bx, by, bw, bh):
        iw = min(ax + aw, bx + bw) - max(ax, bx)
        ih = min(ay + ah, by + bh) - max(ay, by)
        return max(iw, 0) * max(ih, 0)

    inside = inter(x, y, w, h, 0, 0, width, height)
    hidden = 0.0
    for ox, oy, ow, oh in occluders:
        # the part of the occluder inside the frame, then its overlap with the box
        cx0, cy0 = max(ox, 0), max(oy, 0)
        cx1, cy1 = min(ox + ow, width), min(oy + oh, height)
        if cx1 > cx0 and cy1 > cy0:
            hidden += inter(x, y, w, h, cx0, cy0, cx1 - cx0, cy1 - cy0)
    return max(0.0, (inside - hidden) / area)


def background_frames(ranges, data_dir=DATA):
    """The frames of vtest.avi in the given (first, count) ranges, one after another, read in
    order (frames before a range are skipped without decoding)."""
    path = os.path.join(data_dir, BACKGROUND)
    for first, count in ranges:
        cap = cv2.VideoCapture(path)
        if not cap.isOpened():
            raise SceneError("cannot open %s (Debian package opencv-doc)" % path)
        try:
            for i in range(first):
                if not cap.grab():
                    raise SceneError("%s ends before frame %d" % (path, first))
            for i in range(count):
                ok, f = cap.read()
                if not ok:
                    raise SceneError("%s ends before frame %d" % (path, first + i))
                yield f
        finally:
            cap.release()


def render(scene, data_dir=DATA):
    """The scene's frames one by one: (BGR frame, truth row (frame, x, y, w, h, visible,
    visible_fraction))."""
    imgs = {}
    for m in [scene.target] + scene.distractors:
        img = _object_image(m.obj, data_dir)
        imgs[id(m)] = _look_alike(img) if m.look_alike else img
    board = None
    for t, frame in enumerate(background_frames(scene.backgrounds, data_dir)):
        H, W = frame.shape[:2]
        if board is None:
            x0, y0, x1, y1 = OCCLUDER_SOURCE
            board = frame[y0:y1, x0:x1].copy()
        for m in scene.distractors:
            b = m.box(t)
            if b is not None:
                _paste(frame, imgs[id(m)], b)
        b = scene.target.box(t)
        if b is not None:
            _paste(frame, imgs[id(scene.target)], b)
        for o in scene.occluders:
            _paste(frame, board, o)
        if b is None:
            row = (t, 0.0, 0.0, 0.0, 0.0, 0, 0.0)
        else:
            share = visible_fraction(b, scene.occluders, W, H)
            row = (t,) + tuple(float(v) for v in b) + (int(share >= VISIBLE_SHARE), share)
        yield frame, row


def truth_arrays(truth):
    """(boxes (N, 4), visible (N,) bool, visible_fraction (N,)) from truth rows."""
    data = np.array(truth, dtype=np.float64).reshape(-1, 7)
    return data[:, 1:5], data[:, 5] > 0, data[:, 6]


def write_truth(path, truth):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["frame", "x", "y", "width", "height", "visible", "visible_fraction"])
        for t, x, y, bw, bh, v, share in truth:
            w.writerow([t, "%.2f" % x, "%.2f" % y, "%.2f" % bw, "%.2f" % bh, v, "%.3f" % share])


def read_truth(path):
    """(boxes (N, 4), visible (N,) bool, visible_fraction (N,)) from a ground-truth file."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0][:6] != ["frame", "x", "y", "width", "height", "visible"]:
        raise SceneError("%s is not a scene ground-truth file" % path)
    data = np.array([[float(v) for v in r] for r in rows[1:] if r], dtype=np.float64)
    if data.ndim != 2 or data.shape[1] != 7 or not np.array_equal(data[:, 0], np.arange(len(data))):
        raise SceneError("%s: rows are not frames 0, 1, 2, ..." % path)
    return data[:, 1:5], data[:, 5] > 0, data[:, 6]


def _tile(frame, row, width=320):
    f = frame.copy()
    t, x, y, w, h, v, _ = row
    if w > 0:
        colour = (0, 255, 0) if v else (0, 0, 255)
        cv2.rectangle(f, (int(round(x)), int(round(y))), (int(round(x + w)), int(round(y + h))),
                      colour, 2)
    state = "in view" if v else ("hidden" if w > 0 else "absent")
    cv2.putText(f, "%d %s" % (t, state), (8, 30),
                cv2.FONT_HERSHEY_SIMPLEX, 0.9, (0, 255, 255), 2)
    s = width / f.shape[1]
    return cv2.resize(f, (width, int(round(f.shape[0] * s))), interpolation=cv2.INTER_AREA)


def _sheet(tiles, path, columns=5):
    while len(tiles) % columns:
        tiles.append(np.zeros_like(tiles[0]))
    rows = [np.hstack(tiles[i:i + columns]) for i in range(0, len(tiles), columns)]
    cv2.imwrite(path, np.vstack(rows))


def _writer(path, size):
    """A lossless video writer (FFV1, else HuffYUV) at 10 frames a second, as vtest.avi."""
    for fourcc in ("FFV1", "HFYU"):
        w = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*fourcc), 10, size)
        if w.isOpened():
            return w
    raise SceneError("no lossless video writer (FFV1, HFYU) in this OpenCV")


def build(out_dir, data_dir=DATA, videos=False, every=15, log=None):
    """Writes every scene's ground truth (<name>.csv) and contact sheet (<name>_sheet.png,
    every 15th frame with the target's box: green in view, red hidden or out of the frame, none
    where it is not in the scene) into out_dir, with
    videos=True also the scene as a lossless video (<name>.avi, about 100 MB each), then a
    stamp naming the recipe. Returns the scene names."""
    os.makedirs(out_dir, exist_ok=True)
    for s in SCENES:
        truth, tiles, writer = [], [], None
        tmp = os.path.join(out_dir, s.name + ".part.avi")
        for frame, row in render(s, data_dir):
            truth.append(row)
            if row[0] % every == 0:
                tiles.append(_tile(frame, row))
            if videos:
                if writer is None:
                    writer = _writer(tmp, (frame.shape[1], frame.shape[0]))
                writer.write(frame)
        if writer is not None:
            writer.release()
            os.replace(tmp, os.path.join(out_dir, s.name + ".avi"))
        write_truth(os.path.join(out_dir, s.name + ".csv"), truth)
        _sheet(tiles, os.path.join(out_dir, s.name + "_sheet.png"))
        if log:
            log("scene %s: %d frames, %d in view -> %s" % (
                s.name, len(truth), sum(r[5] for r in truth),
                os.path.join(out_dir, s.name + ".csv")))
    with open(os.path.join(out_dir, "recipe.txt"), "w") as f:
        f.write(recipe_hash() + "\n")
    return [s.name for s in SCENES]


def is_current(out_dir):
    """Whether out_dir holds every scene's ground truth built by this version of the recipe."""
    try:
        with open(os.path.join(out_dir, "recipe.txt")) as f:
            stamp = f.read().strip()
    except OSError:
        return False
    return stamp == recipe_hash() and all(
        os.path.exists(os.path.join(out_dir, s.name + ".csv")) for s in SCENES)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", required=True, help="folder for the scenes")
    p.add_argument("--data", default=DATA, help="folder of OpenCV's sample data (%(default)s)")
    p.add_argument("--videos", action="store_true",
                   help="also write each scene as a lossless video (about 100 MB each)")
    a = p.parse_args(argv)
    try:
        build(a.out, a.data, videos=a.videos, log=print)
    except SceneError as e:
        sys.exit("scenes: %s" % e)


if __name__ == "__main__":
    main()
