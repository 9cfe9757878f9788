"""Contact sheets for checking the benchmark and a run on it.

An annotated track: a crop around the object at every keyframe, the annotated box in green and,
given a run's results.json, the tracker's box of that frame in red.

    python3 tools/evaluate/review.py vtest/bald_man OUT.png [--results build/evaluate/results.json
                                                             --pair LABEL] [--zoom 2]

A synthetic scene and a run on it (scene/<name>/<mode>, mode short or long): every 10th frame,
the target's box in green (red while it is hidden or out of the frame), the tracker's box in
yellow where it reports the target, grey where it does not.

    python3 tools/evaluate/review.py scene/occlusion/short OUT.png --results ...
"""
import argparse
import json
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import annotations  # noqa: E402
import scenes  # noqa: E402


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


def scene_sheet(name, run, report_score, video_dir, every=10, columns=6, width=384):
    by_name = {s.name: s for s in scenes.SCENES}
    if name not in by_name:
        raise SystemExit("review: no scene %s (known: %s)" % (name, ", ".join(sorted(by_name))))
    boxes, scores, found = run["boxes"], run["scores"], run["found"]
    tiles = []
    for frame, row in scenes.render(by_name[name], video_dir):
        t, x, y, w, h, v, _ = row
        if t % every:
            continue
        if w > 0:
            cv2.rectangle(frame, (int(x), int(y)), (int(x + w), int(y + h)),
                          (0, 255, 0) if v else (0, 0, 255), 2)
        bx, by, bw, bh = boxes[t]
        reported = found[t] if found is not None else scores[t] >= report_score
        cv2.rectangle(frame, (int(bx), int(by)), (int(bx + bw), int(by + bh)),
                      (0, 255, 255) if reported else (160, 160, 160), 2)
        cv2.putText(frame, "%d  %.2f" % (t, scores[t]), (8, 30), cv2.FONT_HERSHEY_SIMPLEX, 0.9,
                    (255, 255, 255), 2)
        s = width / frame.shape[1]
        tiles.append(cv2.resize(frame, (width, int(round(frame.shape[0] * s))),
                                interpolation=cv2.INTER_AREA))
    while len(tiles) % columns:
        tiles.append(np.zeros_like(tiles[0]))
    return np.vstack([np.hstack(tiles[i:i + columns]) for i in range(0, len(tiles), columns)])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("track", help="video/name, e.g. vtest/bald_man, or scene/<name>/<mode>")
    p.add_argument("out", help="PNG to write")
    p.add_argument("--results", help="results.json of a run.py run")
    p.add_argument("--pair", help="model pair label in the results (default: the first)")
    p.add_argument("--zoom", type=float, default=2.0)
    p.add_argument("--columns", type=int, default=10)
    p.add_argument("--video-dir", default=annotations.VIDEO_DIR)
    p.add_argument("--report-score", type=float, default=0.5,
                   help="for a scene run without a state: the score that counts as a report")
    a = p.parse_args()
    raw = None
    if a.results:
        with open(a.results) as f:
            raw = json.load(f)
        pair = a.pair or next(iter(raw))
        if pair not in raw:
            raise SystemExit("review: no pair %s in %s (there: %s)"
                             % (pair, a.results, ", ".join(raw)))
    if a.track.startswith("scene/"):
        key = a.track[len("scene/"):]
        if raw is None or key not in raw[pair]["scenes"]:
            raise SystemExit("review: %s needs --results of a run with that scene and mode "
                             "(scene/<name>/short or scene/<name>/long)" % a.track)
        sheet = scene_sheet(key.split("/")[0], raw[pair]["scenes"][key], a.report_score,
                            a.video_dir)
        if not cv2.imwrite(a.out, sheet):
            raise SystemExit("review: cannot write %s" % a.out)
        print(a.out)
        return
    tracks = {t.label: t for t in annotations.load_tracks()}
    if a.track not in tracks:
        raise SystemExit("review: no track %s (known: %s)" % (a.track, ", ".join(sorted(tracks))))
    tracked = None
    if raw is not None:
        if a.track not in raw[pair]["tracks"]:
            raise SystemExit("review: the run in %s has no track %s" % (a.results, a.track))
        tracked = np.array(raw[pair]["tracks"][a.track]["boxes"])
    sheet = crops(tracks[a.track], a.video_dir, tracked, a.zoom, a.columns)
    if not cv2.imwrite(a.out, sheet):
        raise SystemExit("review: cannot write %s" % a.out)
    print(a.out)


if __name__ == "__main__":
    main()
