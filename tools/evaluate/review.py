"""Contact sheet of an annotated track, for checking the annotation (and a run against it): a
crop around the object at every keyframe, the annotated box in green and, given a run's
results.json, the tracker's box of that frame in red.

    python3 tools/evaluate/review.py vtest/bald_man OUT.png [--results build/evaluate/results.json
                                                             --pair LABEL] [--zoom 2]
"""
import argparse
import json
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import annotations  # noqa: E402


def crops(track, video_dir, tracked=None, zoom=2.0, columns=10):
    W = int(track.key_boxes[:, 2].max() * 1.8) + 20
    H = int(track.key_boxes[:, 3].max() * 1.4) + 20
    keys = {int(k): b for k, b in zip(track.keyframes, track.key_boxes)}
    cap = cv2.VideoCapture(annotations.video_path(track.video, video_dir))
    if not cap.isOpened():
        raise SystemExit("review: cannot open %s" % annotations.video_path(track.video, video_dir))
    tiles = []
    for i in range(track.last + 1):
        ok, frame = cap.read()
        if not ok:
            break
        if i not in keys:
            continue
        x, y, w, h = keys[i]
        x0, y0 = int(x + w / 2 - W / 2), int(y + h / 2 - H / 2)
        pad = cv2.copyMakeBorder(frame, H, H, W, W, cv2.BORDER_CONSTANT)
        crop = pad[y0 + H:y0 + 2 * H, x0 + W:x0 + 2 * W].copy()
        crop = cv2.resize(crop, None, fx=zoom, fy=zoom, interpolation=cv2.INTER_LINEAR)

        def draw(b, colour):
            bx, by = (b[0] - x0) * zoom, (b[1] - y0) * zoom
            cv2.rectangle(crop, (int(bx), int(by)), (int(bx + b[2] * zoom), int(by + b[3] * zoom)),
                          colour, 1)

        draw((x, y, w, h), (0, 255, 0))
        if tracked is not None and 0 <= i - track.first < len(tracked):
            draw(tracked[i - track.first], (0, 0, 255))
        cv2.putText(crop, str(i), (3, 15), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (0, 255, 255), 1)
        tiles.append(crop)
    cap.release()
    while len(tiles) % columns:
        tiles.append(np.zeros_like(tiles[0]))
    return np.vstack([np.hstack(tiles[i:i + columns]) for i in range(0, len(tiles), columns)])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("track", help="video/name, e.g. vtest/bald_man")
    p.add_argument("out", help="PNG to write")
    p.add_argument("--results", help="results.json of a run.py run")
    p.add_argument("--pair", help="model pair label in the results (default: the first)")
    p.add_argument("--zoom", type=float, default=2.0)
    p.add_argument("--columns", type=int, default=10)
    p.add_argument("--video-dir", default=annotations.VIDEO_DIR)
    a = p.parse_args()
    tracks = {t.label: t for t in annotations.load_tracks()}
    if a.track not in tracks:
        raise SystemExit("review: no track %s (known: %s)" % (a.track, ", ".join(sorted(tracks))))
    tracked = None
    if a.results:
        with open(a.results) as f:
            raw = json.load(f)
        pair = a.pair or next(iter(raw))
        if pair not in raw:
            raise SystemExit("review: no pair %s in %s (there: %s)" % (pair, a.results, ", ".join(raw)))
        tracked = np.array(raw[pair]["tracks"][a.track]["boxes"])
    sheet = crops(tracks[a.track], a.video_dir, tracked, a.zoom, a.columns)
    if not cv2.imwrite(a.out, sheet):
        raise SystemExit("review: cannot write %s" % a.out)
    print(a.out)


if __name__ == "__main__":
    main()
