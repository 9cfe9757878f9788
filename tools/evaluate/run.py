"""Scores model pairs on the ground-truth benchmark: the hand-annotated tracks of OpenCV's sample
videos (one-pass evaluation: success and precision) and the synthetic long-term scenes
(precision, recall and F-score of the tracker's reports, re-detection after each reappearance,
false reports while the target is absent, and how the score separates presence from absence).

    python3 tools/evaluate/run.py --models DIR [--models DIR2 ...]

DIR holds template.mnn and search.mnn; "demo" names the hand-designed demonstration pair of the
build (<build>/models/demo). Prints the tables, writes them with a success plot (PNG) and the
raw per-frame results (JSON) to --out (default <build>/evaluate). See tools/evaluate/README.md.
"""
import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEBIAN_PYTHON = "/usr/bin/python3"

try:
    import cv2
    import numpy as np
except ImportError:
    # Debian's python3-opencv and python3-numpy belong to /usr/bin/python3; another python3 on
    # the PATH (a virtual environment, pyenv) may lack them.
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) \
            and os.path.exists(DEBIAN_PYTHON) and not os.environ.get("SIAMTRACK_EVALUATE_REEXEC"):
        os.environ["SIAMTRACK_EVALUATE_REEXEC"] = "1"
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
    sys.exit("run.py: needs numpy and OpenCV for Python (Debian: apt install python3-numpy "
             "python3-opencv), run with /usr/bin/python3")

sys.path.insert(0, HERE)
import annotations  # noqa: E402
import binding  # noqa: E402
import metrics  # noqa: E402
import plot  # noqa: E402
import scenes  # noqa: E402

REDETECT_WITHIN = 10


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--models", action="append", metavar="DIR",
                   help="a model pair: a folder with template.mnn and search.mnn, or 'demo' for "
                        "the build's hand-designed pair (may be given more than once; "
                        "default: demo)")
    p.add_argument("--build-dir", default=os.environ.get("SIAMTRACK_BUILD_DIR") or
                   os.path.join(binding.REPO, "build"),
                   help="the build folder with the library and its binding (default: build/ of "
                        "the checkout, or $SIAMTRACK_BUILD_DIR)")
    p.add_argument("--binding", metavar="DIR",
                   help="folder of the binding siamtrack.py to use (or $SIAMTRACK_BINDING)")
    p.add_argument("--library", metavar="FILE",
                   help="the library for a source copy of the binding (or $SIAMTRACK_LIBRARY)")
    p.add_argument("--threads", type=int, default=4, help="inference threads (default 4)")
    p.add_argument("--report-score", type=float, default=0.5, metavar="T",
                   help="without a tracker state, the target counts as reported where the "
                        "score is at least T (default 0.5)")
    p.add_argument("--long-term", choices=("auto", "on", "off"), default="auto",
                   help="run the scenes in the long-term mode as well: auto where the binding "
                        "has it (default), on (fail without it), off")
    p.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                   help="a tracker option for the scenes' runs in both modes "
                        "(Tracker.set_option), e.g. lost_score=0.3; may be repeated")
    p.add_argument("--only", choices=("all", "tracks", "scenes"), default="all")
    p.add_argument("--out", help="folder for the tables, plot and raw results "
                                 "(default <build>/evaluate)")
    p.add_argument("--video-dir", default=annotations.VIDEO_DIR,
                   help="folder of OpenCV's sample videos (default %(default)s)")
    a = p.parse_args(argv)
    if a.threads < 0:
        p.error("--threads must be 0 or more")
    if not 0 <= a.report_score <= 1:
        p.error("--report-score must be between 0 and 1")
    a.options = []
    for item in a.set:
        name, eq, value = item.partition("=")
        try:
            a.options.append((name.strip(), float(value)))
        except ValueError:
            eq = ""
        if not eq or not name.strip():
            p.error("--set %s: expected NAME=NUMBER" % item)
    a.models = a.models or ["demo"]
    a.build_dir = os.path.abspath(a.build_dir)
    a.out = os.path.abspath(a.out or os.path.join(a.build_dir, "evaluate"))
    return a


class Timer:
    def __init__(self):
        self.seconds = 0.0
        self.frames = 0

    def ms(self):
        return 1000.0 * self.seconds / self.frames if self.frames else float("nan")


def run_tracks(module, model, tracks, video_dir, timer, log):
    """One-pass evaluation of every track: {label: (boxes (N, 4), scores (N,))} over the track's
    frames (the first is the initial box, score 1)."""
    results = {}
    for video in sorted({t.video for t in tracks}):
        vt = [t for t in tracks if t.video == video]
        path = annotations.video_path(video, video_dir)
        cap = cv2.VideoCapture(path)
        if not cap.isOpened():
            raise binding.SetupError("cannot open %s (Debian package opencv-doc: "
                                     "bash scripts/deps.sh evaluate)" % path)
        last = max(t.last for t in vt)
        live = {}
        out = {t.label: ([], []) for t in vt}
        for i in range(last + 1):
            ok, frame = cap.read()
            if not ok:
                raise binding.SetupError("%s ends at frame %d" % (path, i))
            for t in vt:
                if i == t.first:
                    tr = binding.TrackerAdapter(module, model)
                    box0 = t.key_boxes[0]
                    tr.init(frame, box0)
                    live[t.label] = tr
                    out[t.label][0].append(box0)
                    out[t.label][1].append(1.0)
                elif t.first < i <= t.last:
                    t0 = time.perf_counter()
                    box, score, _ = live[t.label].update(frame)
                    timer.seconds += time.perf_counter() - t0
                    timer.frames += 1
                    out[t.label][0].append(box)
                    out[t.label][1].append(score)
                    if i == t.last:
                        live.pop(t.label).close()
        cap.release()
        for label, (b, s) in out.items():
            results[label] = (np.array(b, np.float64), np.array(s, np.float64))
        log("  %s: %d tracks" % (video, len(vt)))
    return results


def score_tracks(tracks, results):
    """Per track: overlaps and centre errors over its frames after the first."""
    rows = {}
    for t in tracks:
        boxes, _ = results[t.label]
        gt = t.boxes()
        o = metrics.iou(boxes[1:], gt[1:])
        e = metrics.centre_error(boxes[1:], gt[1:])
        rows[t.label] = {
            "frames": len(o),
            "curve": metrics.success_curve(o),
            "auc": metrics.success_auc(o),
            "precision20": metrics.precision_at(e),
            "mean_overlap": float(o.mean()),
        }
    return rows


def run_scene(module, model, scene, data_dir, long_term, options, timer):
    """(truth rows, boxes, scores, found or None) of one scene; tracking starts on frame 0's
    ground truth."""
    tr = binding.TrackerAdapter(module, model, long_term=long_term, options=options)
    truth, boxes, scores, found = [], [], [], []
    for frame, row in scenes.render(scene, data_dir):
        truth.append(row)
        if row[0] == 0:
            tr.init(frame, row[1:5])
            boxes.append(row[1:5])
            scores.append(1.0)
            found.append(True)
            continue
        t0 = time.perf_counter()
        box, score, f = tr.update(frame)
        timer.seconds += time.perf_counter() - t0
        timer.frames += 1
        boxes.append(box)
        scores.append(score)
        found.append(f)
    tr.close()
    has_state = all(f is not None for f in found)
    return truth, np.array(boxes, np.float64), np.array(scores, np.float64), \
        (np.array(found, bool) if has_state else None)


def score_scene(truth, boxes, scores, found, report_score, jumps=()):
    gt, visible, _ = scenes.truth_arrays(truth)
    # the target must be found again where it comes back into view, and where it jumps at a cut
    events = sorted(set(metrics.reappearances(visible[1:])) |
                    {j - 1 for j in jumps if visible[j]})
    # the first frame is the initialisation: left out
    gt, visible, boxes, scores = gt[1:], visible[1:], boxes[1:], scores[1:]
    overlaps = np.where(visible, metrics.iou(boxes, gt), 0.0)
    rules = {"score>=%.2f" % report_score: scores >= report_score}
    if found is not None:
        rules["state"] = found[1:]
    out = {"frames": int(len(visible)), "visible": int(visible.sum()), "rules": {}}
    for name, reported in rules.items():
        p, r, f = metrics.long_term_scores(overlaps, visible, reported)
        # frame numbers of the scene (the arrays start at its frame 1)
        red = [(f + 1, d) for f, d in metrics.redetections(overlaps, visible, reported,
                                                            starts=events)]
        ff, absent = metrics.false_found(visible, reported)
        out["rules"][name] = {"precision": p, "recall": r, "f": f, "redetections": red,
                              "false_found": ff, "absent": absent}
    fmax, tau, pm, rm = metrics.best_f_over_thresholds(overlaps, visible, scores)
    out["f_max"] = {"f": fmax, "threshold": tau, "precision": pm, "recall": rm}
    vis, absn = metrics.score_separation(scores, visible)
    out["median_score_visible"], out["median_score_absent"] = vis, absn
    out["scores"] = scores
    out["visible_flags"] = visible
    return out


def _plain(x):
    """x with numpy values as Python ones and NaN (a median without frames) as None, for JSON."""
    if isinstance(x, dict):
        return {k: _plain(v) for k, v in x.items()}
    if isinstance(x, (list, tuple)):
        return [_plain(v) for v in x]
    if isinstance(x, np.ndarray):
        return _plain(x.tolist())
    if isinstance(x, (np.bool_, bool)):
        return bool(x)
    if isinstance(x, (np.integer,)):
        return int(x)
    if isinstance(x, (float, np.floating)):
        return None if x != x else float(x)
    return x


def ratio(visible, absent):
    """visible / absent as text, "-" where either is missing or absent is 0."""
    if visible != visible or absent != absent or absent <= 0:
        return "-"
    return "%.1f" % (visible / absent)


def fmt(v, pattern="%.3f"):
    return "-" if v is None or (isinstance(v, float) and v != v) else pattern % v


def tracks_table(tracks, per_model):
    labels = [m for m, _ in per_model]
    head = "%-32s %6s" % ("track", "frames") + "".join(" | %-22s" % l[:22] for l in labels)
    sub = "%-32s %6s" % ("", "") + "".join(" | %10s %11s" % ("success", "prec@20px")
                                           for _ in labels)
    lines = [head, sub, "-" * len(sub)]
    for t in tracks:
        row = "%-32s %6d" % (t.label, per_model[0][1][t.label]["frames"])
        for _, rows in per_model:
            r = rows[t.label]
            row += " | %10.3f %11.3f" % (r["auc"], r["precision20"])
        lines.append(row)
    lines.append("-" * len(sub))
    for group, sel in (("mean over vtest tracks", "vtest/"),
                       ("mean over megamind tracks", "megamind/"),
                       ("mean over all tracks", "")):
        chosen = [t.label for t in tracks if t.label.startswith(sel)]
        if not chosen:
            continue
        row = "%-32s %6d" % (group, sum(per_model[0][1][c]["frames"] for c in chosen))
        for _, rows in per_model:
            row += " | %10.3f %11.3f" % (np.mean([rows[c]["auc"] for c in chosen]),
                                          np.mean([rows[c]["precision20"] for c in chosen]))
        lines.append(row)
    return lines


SCENE_ROW = "%-16s %-10s %-11s %6.3f %6.3f %6.3f | %6s %6s | %-14s %8s | %8s %8s %6s"


def scenes_table(label, runs):
    """runs: [(mode, {scene: scored})]."""
    lines = ["%s" % label,
             "%-16s %-10s %-11s %6s %6s %6s | %6s %6s | %-14s %8s | %8s %8s %6s" % (
                 "scene", "mode", "rule", "prec", "recall", "F", "F-max", "at",
                 "re-found<=%d" % REDETECT_WITHIN, "false", "med.vis", "med.abs", "ratio")]
    lines.append("-" * len(lines[1]))
    summary = []
    for mode, res in runs:
        rules = list(next(iter(res.values()))["rules"])
        for rule in rules:
            ps, rs, reds, ffs, absents = [], [], [], 0, 0
            for name, s in res.items():
                r = s["rules"][rule]
                red = [d for _, d in r["redetections"]]
                within = sum(1 for d in red if d is not None and d <= REDETECT_WITHIN)
                lines.append(SCENE_ROW % (
                    name, mode, rule, r["precision"], r["recall"], r["f"], fmt(s["f_max"]["f"]),
                    fmt(s["f_max"]["threshold"], "%.2f"), "%d/%d" % (within, len(red)),
                    "%d/%d" % (r["false_found"], r["absent"]), fmt(s["median_score_visible"]),
                    fmt(s["median_score_absent"]),
                    ratio(s["median_score_visible"], s["median_score_absent"])))
                ps.append(r["precision"])
                rs.append(r["recall"])
                reds += red
                ffs += r["false_found"]
                absents += r["absent"]
            p, rc = float(np.mean(ps)), float(np.mean(rs))
            f = 2 * p * rc / (p + rc) if p + rc > 0 else 0.0
            scores_all = np.concatenate([s["scores"] for s in res.values()])
            vis_all = np.concatenate([s["visible_flags"] for s in res.values()])
            mv, ma = metrics.score_separation(scores_all, vis_all)
            within = sum(1 for d in reds if d is not None and d <= REDETECT_WITHIN)
            summary.append(SCENE_ROW % (
                "all scenes", mode, rule, p, rc, f, "", "", "%d/%d" % (within, len(reds)),
                "%d/%d" % (ffs, absents), fmt(mv), fmt(ma), ratio(mv, ma)))
    lines.append("-" * len(lines[1]))
    # The pooled medians mix scenes whose score levels differ (one scene's high scores in view
    # against another's low scores away); the separation within each scene says more.
    for mode, res in runs:
        lines_ratio = ["%s %s" % (name, ratio(s["median_score_visible"], s["median_score_absent"]))
                       for name, s in res.items()]
        summary.append("median score in view / away within each scene (%s-term mode): %s"
                       % (mode, ", ".join(lines_ratio)))
    return lines + summary


def main(argv=None):
    a = parse_args(sys.argv[1:] if argv is None else argv)
    log = lambda *m: print(*m, file=sys.stderr, flush=True)  # noqa: E731
    try:
        module, library = binding.load_binding(a.build_dir, a.binding, a.library)
        pairs = [binding.model_pair(m, a.build_dir) for m in a.models]
        tracks = annotations.load_tracks() if a.only in ("all", "tracks") else []
    except (binding.SetupError, annotations.AnnotationError) as e:
        sys.exit("run.py: %s" % e)
    # the same label twice (two folders of one name) would mix the pairs' results
    seen = {}
    for i, (label, t, s) in enumerate(pairs):
        seen[label] = seen.get(label, 0) + 1
        if seen[label] > 1:
            pairs[i] = ("%s (%d)" % (label, seen[label]), t, s)
    with_scenes = a.only in ("all", "scenes")
    has_lt = hasattr(module.Tracker, "set_option")
    if with_scenes and (a.long_term == "on" or a.options) and not has_lt:
        sys.exit("run.py: %s, but this binding has no tracker options (no long-term mode)"
                 % ("--long-term on" if a.long_term == "on" else "--set"))
    modes = [("short", False)] + ([("long", True)] if a.long_term != "off" and has_lt else [])
    os.makedirs(a.out, exist_ok=True)
    cache = os.path.join(a.build_dir, "evaluate-cache", "scenes")
    if with_scenes and not scenes.is_current(cache):
        log("building the synthetic scenes' ground truth and contact sheets in %s" % cache)
        try:
            scenes.build(cache, a.video_dir)
        except scenes.SceneError as e:
            sys.exit("run.py: %s" % e)

    per_model_tracks, scene_blocks, raw, timings = [], [], {}, []
    for label, tpath, spath in pairs:
        log("model pair %s (%s, %s)" % (label, tpath, spath))
        try:
            model = module.Model(tpath, spath, threads=a.threads, library=library)
        except Exception as e:  # the binding's own errors name the file and the fault
            sys.exit("run.py: cannot load the model pair %s: %s" % (label, e))
        timer = Timer()
        raw[label] = {"template": tpath, "search": spath, "tracks": {}, "scenes": {}}
        try:
            if tracks:
                res = run_tracks(module, model, tracks, a.video_dir, timer, log)
                rows = score_tracks(tracks, res)
                per_model_tracks.append((label, rows))
                for t in tracks:
                    b, s = res[t.label]
                    raw[label]["tracks"][t.label] = {
                        "first_frame": t.first, "boxes": b.round(2).tolist(),
                        "scores": s.round(4).tolist(), "success_auc": rows[t.label]["auc"],
                        "precision20": rows[t.label]["precision20"]}
            if with_scenes:
                runs = []
                for mode, lt in modes:
                    res = {}
                    for sc in scenes.SCENES:
                        truth, boxes, scores, found = run_scene(
                            module, model, sc, a.video_dir, lt, a.options, timer)
                        res[sc.name] = score_scene(truth, boxes, scores, found, a.report_score,
                                                   sc.jumps())
                        scored = res[sc.name]
                        raw[label]["scenes"]["%s/%s" % (sc.name, mode)] = {
                            "boxes": boxes.round(2).tolist(), "scores": scores.round(4).tolist(),
                            "found": None if found is None else found.tolist(),
                            "measures": scored["rules"], "f_max": scored["f_max"],
                            "median_score_visible": scored["median_score_visible"],
                            "median_score_absent": scored["median_score_absent"]}
                    log("  scenes (%s-term mode): %d" % (mode, len(res)))
                    runs.append((mode, res))
                scene_blocks.append((label, runs))
        except scenes.SceneError as e:
            sys.exit("run.py: %s" % e)
        except binding.SetupError as e:
            sys.exit("run.py: %s" % e)
        finally:
            model.close()
        timings.append((label, timer.ms(), timer.frames))

    out_lines = []
    if per_model_tracks:
        out_lines.append("Annotated tracks: one-pass evaluation from the first keyframe's box; "
                         "success = area under the overlap-threshold curve (0..1 step 0.05), "
                         "prec@20px = share of frames with centre error <= 20 px; the first "
                         "frame is not scored.")
        out_lines += tracks_table(tracks, per_model_tracks)
        out_lines.append("")
    for label, runs in scene_blocks:
        out_lines.append("Synthetic long-term scenes, model pair %s: precision = mean overlap "
                         "where the target is reported, recall = mean overlap where it is in "
                         "view, F = their harmonic mean (per rule: the tracker's state, or "
                         "score >= threshold); F-max = best F over score thresholds (at); "
                         "re-found = reappearances and jumps at a cut found again "
                         "(overlap >= %.1f) within %d frames; "
                         "false = reports in frames without the target; med.vis / med.abs = "
                         "median score with the target in view / not in view (ratio: the first "
                         "over the second; all scenes: the medians of all their frames)."
                         % (label, metrics.REDETECTION_OVERLAP, REDETECT_WITHIN))
        if a.options:
            out_lines.append("tracker options: " + ", ".join("%s=%g" % o for o in a.options))
        out_lines += scenes_table(label, runs)
        out_lines.append("")
    for label, ms, n in timings:
        out_lines.append("%s: %.1f ms per tracked frame (%d frames, %d threads)"
                         % (label, ms, n, a.threads))
    text = "\n".join(out_lines)
    print(text)
    with open(os.path.join(a.out, "table.txt"), "w") as f:
        f.write(text + "\n")
    if per_model_tracks:
        curves = []
        for label, rows in per_model_tracks:
            c = np.mean([rows[t.label]["curve"] for t in tracks], axis=0)
            curves.append((label, c, float(np.mean([rows[t.label]["auc"] for t in tracks]))))
        png = os.path.join(a.out, "success.png")
        how = plot.success_plot(png, metrics.SUCCESS_THRESHOLDS, curves)
        print("\nsuccess plot: %s (%s)" % (png, how))
    with open(os.path.join(a.out, "results.json"), "w") as f:
        json.dump(_plain(raw), f, allow_nan=False)
    print("tables: %s\nper-frame results: %s\nscenes' ground truth and contact sheets: %s"
          % (os.path.join(a.out, "table.txt"), os.path.join(a.out, "results.json"), cache))


if __name__ == "__main__":
    main()
