"""Quick look at a model pair on a scene it was not trained on: a photograph that is not among
the training sources (matplotlib's sample photograph of Grace Hopper, package
python3-matplotlib) moves over a slowly panning background, vanishes for a spell and comes
back. Prints the overlap with the true box and the tracker's score while the object is visible
and while it is absent.

    /usr/bin/python3 tools/train/sanity_track.py MODEL_DIR [LIBRARY] [--sheet OUT.png]
"""
import argparse
import os
import sys

import cv2
import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', '..', 'python'))
import siamtrack  # noqa: E402

OBJECT = '/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg'
BACKGROUND = '/usr/share/backgrounds/gnome/wood-d.webp'
FRAMES = 150
ABSENT = range(70, 100)


def iou(a, b):
    ax2, ay2, bx2, by2 = a[0] + a[2], a[1] + a[3], b[0] + b[2], b[1] + b[3]
    iw = max(0.0, min(ax2, bx2) - max(a[0], b[0]))
    ih = max(0.0, min(ay2, by2) - max(a[1], b[1]))
    i = iw * ih
    return i / (a[2] * a[3] + b[2] * b[3] - i)


def scene():
    obj = cv2.imread(OBJECT)
    obj = cv2.resize(obj[60:420, 110:400], (84, 104), interpolation=cv2.INTER_AREA)
    bg = cv2.imread(BACKGROUND)
    if bg is None:
        bg = cv2.imread('/usr/share/doc/opencv-doc/examples/data/building.jpg')
    bg = cv2.resize(bg, (1600, 900))
    for t in range(FRAMES):
        f = bg[40 + t // 3:40 + t // 3 + 720, 60 + t // 2:60 + t // 2 + 1280].copy()
        x = int(300 + 4 * t)
        y = int(300 + 60 * np.sin(t / 18.0))
        box = (x, y, obj.shape[1], obj.shape[0])
        if t not in ABSENT:
            f[y:y + obj.shape[0], x:x + obj.shape[1]] = obj
        yield f, box, t not in ABSENT


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('models')
    ap.add_argument('library', nargs='?')
    ap.add_argument('--sheet')
    args = ap.parse_args()
    model = siamtrack.Model(os.path.join(args.models, 'template.mnn'),
                            os.path.join(args.models, 'search.mnn'), library=args.library)
    tracker = siamtrack.Tracker(model)
    ious, vis_scores, abs_scores, back_scores = [], [], [], []
    thumbs = []
    for t, (frame, box, visible) in enumerate(scene()):
        if t == 0:
            tracker.init(frame, box)
            continue
        got, score = tracker.update(frame)
        if visible and t < ABSENT.start:
            ious.append(iou(got, box))
            vis_scores.append(score)
        elif not visible:
            abs_scores.append(score)
        else:
            back_scores.append(score)
        if args.sheet and t % 10 == 0:
            g = [int(v) for v in got]
            cv2.rectangle(frame, (g[0], g[1]), (g[0] + g[2], g[1] + g[3]), (0, 255, 0), 3)
            cv2.putText(frame, f'{t} {score:.2f}', (20, 60), cv2.FONT_HERSHEY_SIMPLEX, 2,
                        (0, 255, 255), 3)
            thumbs.append(cv2.resize(frame, (320, 180)))
    print(f'visible frames 1-{ABSENT.start - 1}: mean overlap {np.mean(ious):.3f}, '
          f'median score {np.median(vis_scores):.3f}')
    print(f'absent frames {ABSENT.start}-{ABSENT.stop - 1}: median score {np.median(abs_scores):.3f}')
    print(f'after it returns (not at the old place): median score {np.median(back_scores):.3f}')
    if args.sheet:
        while len(thumbs) % 5:
            thumbs.append(np.zeros_like(thumbs[0]))
        rows = [np.hstack(thumbs[i:i + 5]) for i in range(0, len(thumbs), 5)]
        cv2.imwrite(args.sheet, np.vstack(rows))


if __name__ == '__main__':
    main()
