#!/usr/bin/python3
"""Contact sheet of a tracking run: every Nth frame of the video with its box, in one image.

Usage: python3 contact_sheet.py VIDEO BOXES.csv OUT.png [--every N] [--columns C] [--width W]
(installed as siamtrack-contact-sheet)

BOXES.csv is the output of `siamtrack track --out`: a header naming at least the columns
frame,x,y,width,height (video pixels), then one row per box; with an object column each object
is drawn in its own colour (those of the overlay video), with a score column its score is
written beside its box, and with a state column a box whose state is "lost" (the tracker's last
confident box while it searches for the object) is drawn dashed and grey, as in the overlay.
Each tile shows the frame with its boxes and the frame index. The image format follows OUT's
extension (.png, .jpg, ...).
"""
import argparse
import csv
import math
import os
import sys

# The name faults are reported under: contact_sheet from the source tree, siamtrack-contact-sheet
# installed.
PROG = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "contact_sheet"
PROG = PROG[:-3] if PROG.endswith(".py") else PROG

# Faults are reported in one line of our own: the image library and its video backend stay
# quiet (FFmpeg reads its level when it starts, so it is set before the import).
os.environ.setdefault("OPENCV_LOG_LEVEL", "SILENT")
os.environ.setdefault("OPENCV_FFMPEG_LOGLEVEL", "-8")
try:
    import cv2
    import numpy as np
except ImportError as e:
    raise SystemExit("%s: %s: it needs Python's OpenCV and numpy (Debian: python3-opencv, "
                     "python3-numpy)" % (PROG, e))

MAX_TILE_WIDTH = 4096
MAX_COLUMNS = 64
MAX_SHEET_SIDE = 32767           # the largest side image writers take everywhere
MAX_SHEET_PIXELS = 64 * 1000 * 1000


# The header of the box files `siamtrack track --out` writes.
TRACKER_COLUMNS = "frame,object,x,y,width,height,score"


class Fault(Exception):
    """A fault in the input or the options; reported as one line."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise SystemExit("%s: %s (try --help)" % (PROG, message))


def positive(limit=None):
    """Parser of a whole number from 1 to limit (no limit: any positive number)."""
    def parse(text):
        try:
            v = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("'%s' is not a whole number" % text)
        if v < 1:
            raise argparse.ArgumentTypeError("%s is not a positive number" % text)
        if limit is not None and v > limit:
            raise argparse.ArgumentTypeError("%s is more than %d" % (text, limit))
        return v
    return parse


def read_boxes(path):
    """Boxes by frame index: {frame: [((x, y, w, h), object, score or None, lost), ...]}."""
    try:
        with open(path, newline="") as f:
            rows = list(csv.reader(f))
    except (OSError, UnicodeDecodeError) as e:
        raise Fault("cannot read %s: %s" % (path, getattr(e, "strerror", None) or e))
    need = ["frame", "x", "y", "width", "height"]
    if not rows or not set(need) <= set(rows[0]):
        raise Fault("%s is not a box file of siamtrack: its header names no columns %s (siamtrack "
                    "track --out writes %s)" % (path, ",".join(need), TRACKER_COLUMNS))
    columns = ",".join(rows[0])
    cols = [rows[0].index(n) for n in need]
    object_col = rows[0].index("object") if "object" in rows[0] else None
    score_col = rows[0].index("score") if "score" in rows[0] else None
    state_col = rows[0].index("state") if "state" in rows[0] else None
    boxes = {}
    for line, r in enumerate(rows[1:], start=2):
        if not r:
            continue
        try:
            frame = int(r[cols[0]])
            box = tuple(float(r[c]) for c in cols[1:])
            obj = int(r[object_col]) if object_col is not None else 0
            score = float(r[score_col]) if score_col is not None else None
            state = r[state_col] if state_col is not None else "tracking"
        except (ValueError, IndexError):
            raise Fault("%s line %d: '%s' is not a row of %s" % (path, line, ",".join(r), columns))
        if (frame < 0 or obj < 0 or not all(math.isfinite(v) for v in box)
                or (score is not None and not math.isfinite(score))):
            raise Fault("%s line %d: '%s' is not a row of %s (whole numbers from 0 for frame "
                        "and object, finite numbers for the rest)" % (path, line, ",".join(r),
                                                                      columns))
        if state not in ("tracking", "lost"):
            raise Fault("%s line %d: the state '%s' is neither tracking nor lost"
                        % (path, line, state))
        boxes.setdefault(frame, []).append((box, obj, score, state == "lost"))
    return boxes


# Colours (B, G, R) of objects 0, 1, ... as the command-line tracker draws them.
PALETTE = [(0, 0, 255), (255, 160, 0), (0, 220, 0), (255, 0, 255),
           (0, 200, 255), (255, 255, 0), (128, 0, 255), (255, 255, 255)]


def lost_colour(colour):
    """The grey a lost object's box is drawn in, as the overlay video draws it."""
    return tuple(int(0.25 * c + 96) for c in colour)


def dashed_rectangle(frame, p0, p1, colour, thickness, dash):
    """A rectangle of dashes about dash pixels long with equal gaps, from each corner."""
    corners = [p0, (p1[0], p0[1]), p1, (p0[0], p1[1])]
    for side in range(4):
        (ax, ay), (bx, by) = corners[side], corners[(side + 1) % 4]
        pieces = min(100000, max(1, int(math.hypot(bx - ax, by - ay) / dash)))
        for k in range(0, pieces, 2):
            t0, t1 = k / pieces, min(k + 1, pieces) / pieces
            q0 = (round(ax + (bx - ax) * t0), round(ay + (by - ay) * t0))
            q1 = (round(ax + (bx - ax) * t1), round(ay + (by - ay) * t1))
            cv2.line(frame, q0, q1, colour, thickness, cv2.LINE_AA)


def draw(frame, index, boxes):
    t = max(2, frame.shape[1] // 300)
    scale = frame.shape[1] / 640
    for (x, y, w, h), obj, score, lost in boxes:
        # corners far outside the frame are moved in to a few frame sizes outside it, which
        # draws the same and keeps the coordinates within the drawing functions' integers
        lo, hi = -4 * max(frame.shape), 5 * max(frame.shape)
        p0 = (round(min(max(x, lo), hi)), round(min(max(y, lo), hi)))
        p1 = (round(min(max(x + w, lo), hi)), round(min(max(y + h, lo), hi)))
        colour = PALETTE[obj % len(PALETTE)]
        if lost:
            colour = lost_colour(colour)
            dashed_rectangle(frame, p0, p1, colour, t, max(4, 8 * t))
        else:
            cv2.rectangle(frame, p0, p1, colour, t, cv2.LINE_AA)
        if score is not None:
            label = ("%d: lost %.2f" if lost else "%d: %.2f") % (obj, score)
            at = (p0[0], max(int(14 * scale), p0[1] - 4))
            for c, thick in (((0, 0, 0), 4), (colour, 1)):
                cv2.putText(frame, label, at, cv2.FONT_HERSHEY_SIMPLEX, 0.5 * scale, c, thick,
                            cv2.LINE_AA)
    for colour, thick in (((0, 0, 0), 4), ((0, 255, 255), 2)):
        cv2.putText(frame, str(index), (int(10 * scale), int(40 * scale)),
                    cv2.FONT_HERSHEY_SIMPLEX, 1.2 * scale, colour, thick, cv2.LINE_AA)


def make_sheet(a):
    ext = os.path.splitext(a.out)[1]
    if not ext or not cv2.haveImageWriter(a.out):
        raise Fault("cannot write %s: unknown image format '%s' (use .png or .jpg)" % (a.out, ext))
    if os.path.isdir(a.video):
        raise Fault("cannot read video %s: it is a folder" % a.video)
    try:
        with open(a.video, "rb"):
            pass
    except OSError as e:
        raise Fault("cannot read video %s: %s" % (a.video, e.strerror or e))
    boxes = read_boxes(a.boxes)
    first = min(boxes) if boxes else 0
    wanted = sorted(f for f in boxes if (f - first) % a.every == 0)
    cap = cv2.VideoCapture(a.video)
    if not cap.isOpened():
        raise Fault("cannot open video %s: not a video the image library reads" % a.video)
    tiles, index = [], 0
    while wanted and index <= wanted[-1]:
        ok, frame = cap.read()
        if not ok:
            break
        if index in boxes and (index - first) % a.every == 0:
            h_tile = max(1, round(frame.shape[0] * a.width / frame.shape[1]))
            if not tiles:
                rows = -(-len(wanted) // a.columns)
                sheet_w, sheet_h = a.width * a.columns, h_tile * rows
                if (max(sheet_w, sheet_h) > MAX_SHEET_SIDE
                        or sheet_w * sheet_h > MAX_SHEET_PIXELS):
                    raise Fault("the sheet would be %dx%d pixels, more than %dx%d or %d "
                                "megapixels: use a smaller --width, fewer --columns or a "
                                "larger --every" % (sheet_w, sheet_h, MAX_SHEET_SIDE,
                                                     MAX_SHEET_SIDE, MAX_SHEET_PIXELS // 10**6))
            draw(frame, index, boxes[index])
            tile = cv2.resize(frame, (a.width, h_tile), interpolation=cv2.INTER_AREA)
            if tiles and tile.shape != tiles[0].shape:
                tile = cv2.resize(tile, (tiles[0].shape[1], tiles[0].shape[0]))
            tiles.append(tile)
        index += 1
    if not tiles:
        raise Fault("no frame of %s has a box in %s" % (a.video, a.boxes))
    blank = np.zeros_like(tiles[0])
    while len(tiles) % a.columns:
        tiles.append(blank)
    rows = [np.hstack(tiles[i:i + a.columns]) for i in range(0, len(tiles), a.columns)]
    if not cv2.imwrite(a.out, np.vstack(rows)):
        raise Fault("cannot write %s" % a.out)


def main(argv):
    ap = Parser(prog=PROG, description=__doc__.splitlines()[0])
    ap.add_argument("video", help="the tracked video")
    ap.add_argument("boxes", help="the CSV written by siamtrack track --out")
    ap.add_argument("out", help="the image to write; its extension sets the format")
    ap.add_argument("--every", type=positive(), default=25,
                    help="take every Nth frame, counted from the first frame with a box "
                         "(default 25)")
    ap.add_argument("--columns", type=positive(MAX_COLUMNS), default=6,
                    help="tiles per row, 1 to %d (default 6)" % MAX_COLUMNS)
    ap.add_argument("--width", type=positive(MAX_TILE_WIDTH), default=320,
                    help="width of one tile in pixels, 1 to %d (default 320)" % MAX_TILE_WIDTH)
    a = ap.parse_args(argv)
    try:
        make_sheet(a)
    except Fault as e:
        raise SystemExit("%s: %s" % (PROG, e))


if __name__ == "__main__":
    main(sys.argv[1:])
