"""Scores of a tracking run against ground truth (numpy only, no video, no library).

Boxes are rows x, y, width, height in frame pixels (x, y the top-left corner), as float arrays
of shape (N, 4). A box with a width or height that is not positive has no area.

Short-term (one-pass evaluation, as the standard short-term benchmarks score it):
  success_curve  fraction of frames whose overlap exceeds each threshold 0, 0.05, ..., 1
  success_auc    the mean of that curve (the area under it)
  precision_at   fraction of frames whose centre error is at most a distance (20 px)

Long-term (as the long-term benchmark scores a tracker's confidence):
  long_term_scores  precision = mean overlap over the frames where the tracker reports the
                    target, recall = mean overlap over the frames where the target is visible,
                    F = their harmonic mean
  redetections      frames from each reappearance of the target until it is found again
  false_found       reports of the target in frames where it is absent
"""
import math

import numpy as np

# 0, 0.05, ..., 1: 21 thresholds, built from integers so that each is the nearest double.
SUCCESS_THRESHOLDS = np.arange(21, dtype=np.float64) / 20.0
PRECISION_DISTANCE = 20.0
# Overlap at which a report after a reappearance counts as finding the target again.
REDETECTION_OVERLAP = 0.5


def as_boxes(boxes):
    """(N, 4) float64 array of boxes; refuses any other shape and values that are not finite."""
    a = np.asarray(boxes, dtype=np.float64)
    if a.ndim == 1 and a.shape == (4,):
        a = a[None, :]
    if a.ndim != 2 or a.shape[1] != 4:
        raise ValueError("boxes: shape %s, expected (N, 4) rows x, y, width, height"
                         % (a.shape,))
    if not np.all(np.isfinite(a)):
        raise ValueError("boxes: a value is not finite")
    return a


def iou(a, b):
    """Intersection over union of two sets of boxes, row by row: (N,) in [0, 1]. Two boxes
    without area overlap 0."""
    a, b = as_boxes(a), as_boxes(b)
    if a.shape != b.shape:
        raise ValueError("iou: %d boxes against %d" % (len(a), len(b)))
    aw, ah = np.maximum(a[:, 2], 0), np.maximum(a[:, 3], 0)
    bw, bh = np.maximum(b[:, 2], 0), np.maximum(b[:, 3], 0)
    iw = np.minimum(a[:, 0] + aw, b[:, 0] + bw) - np.maximum(a[:, 0], b[:, 0])
    ih = np.minimum(a[:, 1] + ah, b[:, 1] + bh) - np.maximum(a[:, 1], b[:, 1])
    inter = np.maximum(iw, 0) * np.maximum(ih, 0)
    union = aw * ah + bw * bh - inter
    out = np.zeros(len(a))
    np.divide(inter, union, out=out, where=union > 0)
    return np.clip(out, 0.0, 1.0)


def centre_error(a, b):
    """Distance between box centres, row by row, in pixels: (N,)."""
    a, b = as_boxes(a), as_boxes(b)
    if a.shape != b.shape:
        raise ValueError("centre_error: %d boxes against %d" % (len(a), len(b)))
    ca = a[:, :2] + a[:, 2:] / 2
    cb = b[:, :2] + b[:, 2:] / 2
    return np.hypot(ca[:, 0] - cb[:, 0], ca[:, 1] - cb[:, 1])


def success_curve(overlaps, thresholds=SUCCESS_THRESHOLDS):
    """Fraction of frames whose overlap is greater than each threshold. At threshold 0 a
    frame counts only with some overlap; at 1 none counts."""
    o = np.asarray(overlaps, dtype=np.float64).ravel()
    if o.size == 0:
        raise ValueError("success_curve: no frames")
    return np.array([np.mean(o > t) for t in thresholds])


def success_auc(overlaps, thresholds=SUCCESS_THRESHOLDS):
    """Area under the success curve: its mean over the thresholds 0, 0.05, ..., 1."""
    return float(np.mean(success_curve(overlaps, thresholds)))


def precision_at(errors, distance=PRECISION_DISTANCE):
    """Fraction of frames whose centre error is at most `distance` pixels."""
    e = np.asarray(errors, dtype=np.float64).ravel()
    if e.size == 0:
        raise ValueError("precision_at: no frames")
    return float(np.mean(e <= distance))


def _frames(visible, reported, overlaps=None):
    v = np.asarray(visible, dtype=bool).ravel()
    r = np.asarray(reported, dtype=bool).ravel()
    if v.shape != r.shape:
        raise ValueError("%d visibility flags against %d reports" % (v.size, r.size))
    if overlaps is None:
        return v, r
    o = np.asarray(overlaps, dtype=np.float64).ravel()
    if o.shape != v.shape:
        raise ValueError("%d overlaps against %d frames" % (o.size, v.size))
    return v, r, o


def long_term_scores(overlaps, visible, reported):
    """(precision, recall, F) of one run.

    overlaps: the overlap of the reported box with the target's box in each frame (any value
    where the target is absent: a report there counts overlap 0). visible: whether the target
    is in view. reported: whether the tracker says it sees the target. Precision is the mean
    overlap over reported frames (0 with no report), recall the mean overlap over visible
    frames, counting 0 where the tracker does not report (0 with no visible frame), F their
    harmonic mean (0 when both are 0)."""
    v, r, o = _frames(visible, reported, overlaps)
    credited = np.where(v & r, o, 0.0)
    precision = float(credited[r].mean()) if r.any() else 0.0
    recall = float(credited[v].mean()) if v.any() else 0.0
    f = 2 * precision * recall / (precision + recall) if precision + recall > 0 else 0.0
    return precision, recall, f


def best_f_over_thresholds(overlaps, visible, scores, thresholds=None):
    """(F, threshold, precision, recall) at the score threshold that gives the highest F,
    the target counted as reported where score >= threshold; the thresholds tried are the
    scores themselves unless given. Returns F = 0 and threshold None without frames."""
    s = np.asarray(scores, dtype=np.float64).ravel()
    if thresholds is None:
        thresholds = np.unique(s[np.isfinite(s)])
    best = (0.0, None, 0.0, 0.0)
    for t in thresholds:
        p, rc, f = long_term_scores(overlaps, visible, s >= t)
        if f > best[0]:
            best = (f, float(t), p, rc)
    return best


def reappearances(visible):
    """Frame indices where the target comes into view after an absence (the first frame of a
    run is not a reappearance: tracking starts there)."""
    v = np.asarray(visible, dtype=bool).ravel()
    return [int(i) for i in np.nonzero(v[1:] & ~v[:-1])[0] + 1]


def redetections(overlaps, visible, reported, overlap=REDETECTION_OVERLAP, starts=None):
    """For each reappearance (or each frame of `starts`, frames where the target is in view
    and must be found again, such as a jump at a scene cut): (frame, frames until found), where
    found is the first frame from there on, within the same spell in view, that the tracker
    reports the target with at least `overlap`; 0 means found in that very frame; None means
    not found before the target left again or the run ended."""
    v, r, o = _frames(visible, reported, overlaps)
    out = []
    if starts is None:
        starts = reappearances(v)
    for start in starts:
        if not 0 <= start < len(v) or not v[start]:
            raise ValueError("redetections: frame %d is not a frame with the target in view"
                             % start)
        found = None
        i = start
        while i < len(v) and v[i]:
            if r[i] and o[i] >= overlap:
                found = i - start
                break
            i += 1
        out.append((start, found))
    return out


def false_found(visible, reported):
    """(absent frames with a report, absent frames)."""
    v, r = _frames(visible, reported)
    absent = ~v
    return int(np.count_nonzero(absent & r)), int(np.count_nonzero(absent))


def median_or_nan(values):
    a = np.asarray(values, dtype=np.float64).ravel()
    a = a[np.isfinite(a)]
    return float(np.median(a)) if a.size else math.nan


def score_separation(scores, visible):
    """(median score with the target visible, median score with it absent); NaN where there
    is no such frame."""
    s = np.asarray(scores, dtype=np.float64).ravel()
    v = np.asarray(visible, dtype=bool).ravel()
    if s.shape != v.shape:
        raise ValueError("%d scores against %d visibility flags" % (s.size, v.size))
    return median_or_nan(s[v]), median_or_nan(s[~v])
