"""The hand-annotated tracks (annotations/<video>/<track>.csv) and their ground truth per frame.

Each file holds one object's keyframes, a header then one row per keyframe:

    frame,x,y,width,height

frame: the 0-based index of the frame in the video (as OpenCV reads it); x, y, width, height:
the box in that frame's pixels, x and y its top-left corner. Keyframes are every 5th frame (and
the first and last frame of a shot that does not start or end on one); the box of a frame
between two keyframes is their linear interpolation. A track runs from its first keyframe to
its last, with the object in view in every frame.
"""
import csv
import glob
import math
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ANNOTATIONS = os.path.join(HERE, "annotations")
VIDEO_DIR = "/usr/share/doc/opencv-doc/examples/data"

# Folder name under annotations/ -> (video file, frame width, frame height, frame count).
VIDEOS = {
    "vtest": ("vtest.avi", 768, 576, 795),
    "megamind": ("Megamind.avi", 720, 528, 270),
}
HEADER = ["frame", "x", "y", "width", "height"]
MAX_KEYFRAME_GAP = 5


class AnnotationError(ValueError):
    """A track file that cannot be used; the message names the file and the line."""


class Track:
    """One annotated object: keyframes and their interpolation to every frame."""

    def __init__(self, video, name, keyframes, boxes, path=None):
        self.video = video
        self.name = name
        self.keyframes = np.asarray(keyframes, dtype=np.int64)
        self.key_boxes = np.asarray(boxes, dtype=np.float64)
        self.path = path

    @property
    def first(self):
        return int(self.keyframes[0])

    @property
    def last(self):
        return int(self.keyframes[-1])

    @property
    def frames(self):
        return np.arange(self.first, self.last + 1)

    def boxes(self):
        """Ground truth of every frame first..last, (N, 4): keyframes as annotated, frames
        between them linearly interpolated."""
        f = self.frames
        return np.stack([np.interp(f, self.keyframes, self.key_boxes[:, k]) for k in range(4)],
                        axis=1)

    @property
    def label(self):
        return "%s/%s" % (self.video, self.name)


def read_track(path, video, name=None):
    """The Track in one CSV file; AnnotationError for anything that is not a valid track of
    `video` (unknown video, bad header, a row that is not five numbers, frames out of order or
    out of the video, a keyframe gap over 5 frames, a box without area or outside the frame)."""
    if video not in VIDEOS:
        raise AnnotationError("%s: unknown video '%s' (known: %s)"
                              % (path, video, ", ".join(sorted(VIDEOS))))
    _, width, height, count = VIDEOS[video]
    name = name or os.path.splitext(os.path.basename(path))[0]
    try:
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
    except (OSError, UnicodeDecodeError) as e:
        raise AnnotationError("%s: cannot read: %s" % (path, getattr(e, "strerror", None) or e))
    if not rows or [c.strip() for c in rows[0]] != HEADER:
        raise AnnotationError("%s: the first line must be %s" % (path, ",".join(HEADER)))
    frames, boxes = [], []
    for line, r in enumerate(rows[1:], start=2):
        if not r or not "".join(r).strip():
            continue
        if len(r) != 5:
            raise AnnotationError("%s line %d: %d fields, expected 5" % (path, line, len(r)))
        try:
            frame = int(r[0])
            box = [float(v) for v in r[1:]]
        except ValueError:
            raise AnnotationError("%s line %d: '%s' is not frame,x,y,width,height"
                                  % (path, line, ",".join(r))) from None
        x, y, w, h = box
        if not all(math.isfinite(v) for v in box) or w <= 0 or h <= 0:
            raise AnnotationError("%s line %d: the box %s has no area" % (path, line, box))
        if not (0 <= frame < count):
            raise AnnotationError("%s line %d: frame %d is not in %s (0..%d)"
                                  % (path, line, frame, VIDEOS[video][0], count - 1))
        if x < 0 or y < 0 or x + w > width or y + h > height:
            raise AnnotationError("%s line %d: the box %s leaves the %dx%d frame"
                                  % (path, line, box, width, height))
        if frames and frame <= frames[-1]:
            raise AnnotationError("%s line %d: frame %d does not follow frame %d"
                                  % (path, line, frame, frames[-1]))
        if frames and frame - frames[-1] > MAX_KEYFRAME_GAP:
            raise AnnotationError("%s line %d: %d frames after the previous keyframe (at most %d)"
                                  % (path, line, frame - frames[-1], MAX_KEYFRAME_GAP))
        frames.append(frame)
        boxes.append(box)
    if len(frames) < 2:
        raise AnnotationError("%s: fewer than two keyframes" % path)
    return Track(video, name, frames, boxes, path)


def load_tracks(root=ANNOTATIONS):
    """Every track under root, sorted by video then name."""
    tracks = []
    for video in sorted(VIDEOS):
        for path in sorted(glob.glob(os.path.join(root, video, "*.csv"))):
            tracks.append(read_track(path, video))
    if not tracks:
        raise AnnotationError("no tracks under %s" % root)
    return tracks


def video_path(video, video_dir=VIDEO_DIR):
    return os.path.join(video_dir, VIDEOS[video][0])
