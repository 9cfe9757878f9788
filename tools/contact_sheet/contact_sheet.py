"""Contact sheet of a tracking run: every Nth frame of the video with its boxes, in one PNG.

Usage: python3 contact_sheet.py VIDEO BOXES.csv OUT.png [--every N] [--columns C] [--width W]

BOXES.csv is the output of `siamtrack track --out`: frame,object,x,y,width,height,score in the
video's pixels. Each tile shows the frame with every object's box in that object's colour (the
colours of the overlay video), labelled with its number and score, and the frame index.
"""
import argparse
import csv
import sys

import cv2
import numpy as np


HEADER = ["frame", "object", "x", "y", "width", "height", "score"]
# Colours (B, G, R) of objects 0, 1, ... as the command-line tracker draws them.
PALETTE = [(0, 0, 255), (255, 160, 0), (0, 220, 0), (255, 0, 255),
           (0, 200, 255), (255, 255, 0), (128, 0, 255), (255, 255, 255)]


def read_boxes(path):
    """{frame: [(object, (x, y, w, h), score), ...]}"""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0] != HEADER:
        raise SystemExit("contact_sheet: %s is not a box file of siamtrack" % path)
    boxes = {}
    for r in rows[1:]:
        boxes.setdefault(int(r[0]), []).append(
            (int(r[1]), tuple(float(v) for v in r[2:6]), float(r[6])))
    return boxes


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("video")
    ap.add_argument("boxes")
    ap.add_argument("out")
    ap.add_argument("--every", type=int, default=25)
    ap.add_argument("--columns", type=int, default=6)
    ap.add_argument("--width", type=int, default=320, help="width of one tile in pixels")
    a = ap.parse_args(argv)

    boxes = read_boxes(a.boxes)
    first = min(boxes) if boxes else 0
    cap = cv2.VideoCapture(a.video)
    if not cap.isOpened():
        raise SystemExit("contact_sheet: cannot open video %s" % a.video)
    tiles, index = [], 0
    while True:
        ok, frame = cap.read()
        if not ok:
            break
        if index in boxes and (index - first) % a.every == 0:
            t = max(2, frame.shape[1] // 300)
            scale = frame.shape[1] / 640
            for obj, (x, y, w, h), score in boxes[index]:
                colour = PALETTE[obj % len(PALETTE)]
                cv2.rectangle(frame, (round(x), round(y)), (round(x + w), round(y + h)),
                              colour, t, cv2.LINE_AA)
                label = "%d: %.2f" % (obj, score)
                at = (round(x), max(int(14 * scale), round(y) - 4))
                cv2.putText(frame, label, at, cv2.FONT_HERSHEY_SIMPLEX, 0.5 * scale, (0, 0, 0),
                            4, cv2.LINE_AA)
                cv2.putText(frame, label, at, cv2.FONT_HERSHEY_SIMPLEX, 0.5 * scale, colour, 1,
                            cv2.LINE_AA)
            cv2.putText(frame, str(index), (int(10 * scale), int(40 * scale)),
                        cv2.FONT_HERSHEY_SIMPLEX, 1.2 * scale, (0, 0, 0), 4, cv2.LINE_AA)
            cv2.putText(frame, str(index), (int(10 * scale), int(40 * scale)),
                        cv2.FONT_HERSHEY_SIMPLEX, 1.2 * scale, (0, 255, 255), 2, cv2.LINE_AA)
            h_tile = round(frame.shape[0] * a.width / frame.shape[1])
            tiles.append(cv2.resize(frame, (a.width, h_tile), interpolation=cv2.INTER_AREA))
        index += 1
    if not tiles:
        raise SystemExit("contact_sheet: no frame of %s has a box in %s" % (a.video, a.boxes))
    blank = np.zeros_like(tiles[0])
    while len(tiles) % a.columns:
        tiles.append(blank)
    rows = [np.hstack(tiles[i:i + a.columns]) for i in range(0, len(tiles), a.columns)]
    if not cv2.imwrite(a.out, np.vstack(rows)):
        raise SystemExit("contact_sheet: cannot write %s" % a.out)


if __name__ == "__main__":
    main(sys.argv[1:])
