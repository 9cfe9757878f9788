"""Tests of the benchmark's scoring (tools/evaluate): overlap, success and precision, the
long-term measures, the annotation files, the synthetic scenes' ground truth and the adapter
over the binding's tracker, on small cases with known answers (no video, no library).

Usage: python3 evaluate_metrics_test.py
"""
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "evaluate"))
import annotations  # noqa: E402
import binding  # noqa: E402
import metrics  # noqa: E402
import scenes  # noqa: E402


class Overlap(unittest.TestCase):
    def test_iou_of_box_pairs(self):
        cases = [
            # (a, b, iou)
            ((0, 0, 10, 10), (0, 0, 10, 10), 1.0),            # the same box
            ((0, 0, 10, 10), (20, 20, 10, 10), 0.0),          # apart
            ((0, 0, 10, 10), (10, 0, 10, 10), 0.0),           # touching edges share no area
            ((0, 0, 10, 10), (5, 0, 10, 10), 50 / 150),       # half of each
            ((0, 0, 10, 10), (2, 2, 5, 5), 25 / 100),         # one inside the other
            ((0, 0, 10, 10), (0, 0, 0, 10), 0.0),             # a box without width
            ((0, 0, 0, 0), (0, 0, 0, 0), 0.0),                # two boxes without area
            ((0, 0, 10, 10), (0, 0, -5, 10), 0.0),            # a negative width is no area
            ((1.5, 2.5, 4, 4), (3.5, 2.5, 4, 4), 8 / 24),     # fractions of pixels
        ]
        a = np.array([c[0] for c in cases], float)
        b = np.array([c[1] for c in cases], float)
        want = np.array([c[2] for c in cases])
        np.testing.assert_allclose(metrics.iou(a, b), want, atol=1e-12)
        np.testing.assert_allclose(metrics.iou(b, a), want, atol=1e-12)  # symmetric

    def test_centre_error(self):
        e = metrics.centre_error([(0, 0, 10, 10), (0, 0, 10, 10), (0, 0, 4, 4)],
                                 [(0, 0, 10, 10), (3, 4, 10, 10), (0, 0, 10, 10)])
        np.testing.assert_allclose(e, [0.0, 5.0, np.hypot(3, 3)])

    def test_bad_boxes_are_refused(self):
        for a, b in [((0, 0, 1), (0, 0, 1, 1)),                     # three numbers
                     ([(0, 0, 1, 1)] * 2, [(0, 0, 1, 1)]),          # different counts
                     ((0, 0, float("nan"), 1), (0, 0, 1, 1)),       # not finite
                     ((0, 0, float("inf"), 1), (0, 0, 1, 1))]:
            with self.assertRaises(ValueError):
                metrics.iou(a, b)


class ShortTerm(unittest.TestCase):
    def test_thresholds_are_0_to_1_in_steps_of_0_05(self):
        t = metrics.SUCCESS_THRESHOLDS
        self.assertEqual(len(t), 21)
        self.assertEqual((t[0], t[10], t[-1]), (0.0, 0.5, 1.0))

    def test_success_curve_counts_overlaps_above_each_threshold(self):
        # 1.0 is above every threshold but 1; 0.5 above those below 0.5; 0 above none.
        o = [1.0, 0.5, 0.0]
        curve = metrics.success_curve(o)
        want = [2 / 3] * 10 + [1 / 3] * 10 + [0.0]
        np.testing.assert_allclose(curve, want)
        self.assertAlmostEqual(metrics.success_auc(o), (20 / 3 + 10 / 3) / 21)

    def test_auc_of_extremes(self):
        self.assertAlmostEqual(metrics.success_auc([1.0] * 5), 20 / 21)  # 1.0 is not above 1
        self.assertEqual(metrics.success_auc([0.0] * 5), 0.0)
        # the area is the mean overlap up to the grid: 0.37 lies above the 8 thresholds 0..0.35
        self.assertAlmostEqual(metrics.success_auc([0.37]), 8 / 21)

    def test_precision_counts_errors_up_to_20_pixels(self):
        self.assertAlmostEqual(metrics.precision_at([0.0, 20.0, 20.001, 300.0]), 0.5)
        self.assertEqual(metrics.precision_at([5.0], distance=4.0), 0.0)

    def test_no_frames_is_an_error(self):
        with self.assertRaises(ValueError):
            metrics.success_auc([])
        with self.assertRaises(ValueError):
            metrics.precision_at([])


class LongTerm(unittest.TestCase):
    # 10 frames: the target in view 0-3, away 4-6, back 7-9.
    visible = np.array([1, 1, 1, 1, 0, 0, 0, 1, 1, 1], bool)

    def test_precision_recall_f(self):
        overlaps = np.array([.8, .6, .4, 0, 0, 0, 0, 0, .5, .7])
        reported = np.array([1, 1, 1, 0, 1, 0, 0, 0, 1, 1], bool)
        p, r, f = metrics.long_term_scores(overlaps, self.visible, reported)
        # reported: 0,1,2,4,8,9 -> (.8+.6+.4+0+.5+.7)/6, frame 4 absent counts 0
        self.assertAlmostEqual(p, 3.0 / 6)
        # visible: 0-3, 7-9 -> (.8+.6+.4+0+0+.5+.7)/7, frames 3 and 7 unreported count 0
        self.assertAlmostEqual(r, 3.0 / 7)
        self.assertAlmostEqual(f, 2 * (3 / 6) * (3 / 7) / (3 / 6 + 3 / 7))

    def test_overlap_where_the_target_is_absent_never_counts(self):
        overlaps = np.array([.8, .8, .8, .8, .9, .9, .9, .8, .8, .8])
        p, r, _ = metrics.long_term_scores(overlaps, self.visible, np.ones(10, bool))
        self.assertAlmostEqual(p, 0.8 * 7 / 10)
        self.assertAlmostEqual(r, 0.8)

    def test_degenerate_runs(self):
        o = np.full(10, 0.9)
        self.assertEqual(metrics.long_term_scores(o, self.visible, np.zeros(10, bool)),
                         (0.0, 0.0, 0.0))                     # never reports
        p, r, f = metrics.long_term_scores(o, np.zeros(10, bool), np.ones(10, bool))
        self.assertEqual((p, r, f), (0.0, 0.0, 0.0))          # never in view

    def test_redetection_frames_after_each_reappearance(self):
        visible = np.array([1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 1], bool)
        overlaps = np.array([.9, .9, 0, 0, .2, .6, .7, 0, .3, .4, 0, .8])
        reported = np.array([1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 0, 1], bool)
        self.assertEqual(metrics.reappearances(visible), [4, 8, 11])
        # at 4 found one frame later (5: overlap .6); at 8 never above .5 before it leaves;
        # at 11 found at once
        self.assertEqual(metrics.redetections(overlaps, visible, reported),
                         [(4, 1), (8, None), (11, 0)])
        # a lower bar finds the second one at once
        self.assertEqual(metrics.redetections(overlaps, visible, reported, overlap=0.25)[1],
                         (8, 0))
        # a report needs the tracker to claim the target: a good box without a claim is no find
        self.assertEqual(metrics.redetections(overlaps, visible, np.zeros(12, bool)),
                         [(4, None), (8, None), (11, None)])

    def test_redetection_after_a_jump_in_view(self):
        # in view throughout; a cut at frame 2 moves it: found again two frames on
        visible = np.ones(6, bool)
        overlaps = np.array([.9, .9, 0, .1, .7, .8])
        reported = np.ones(6, bool)
        self.assertEqual(metrics.redetections(overlaps, visible, reported), [])
        self.assertEqual(metrics.redetections(overlaps, visible, reported, starts=[2]), [(2, 2)])
        with self.assertRaises(ValueError):   # a start where the target is not in view
            metrics.redetections(overlaps, np.array([1, 1, 0, 1, 1, 1], bool), reported,
                                 starts=[2])

    def test_the_first_frame_is_no_reappearance(self):
        self.assertEqual(metrics.reappearances([1, 1, 1]), [])
        self.assertEqual(metrics.reappearances([0, 1, 1]), [1])
        self.assertEqual(metrics.reappearances([]), [])

    def test_false_found_counts_reports_in_absent_frames(self):
        reported = np.array([1, 1, 1, 1, 1, 0, 1, 1, 1, 1], bool)
        self.assertEqual(metrics.false_found(self.visible, reported), (2, 3))

    def test_best_f_picks_the_threshold_that_separates(self):
        overlaps = np.array([.8, .8, .8, .8, 0, 0, 0, .8, .8, .8])
        scores = np.array([.9, .9, .9, .9, .3, .3, .3, .7, .7, .7])
        f, t, p, r = metrics.best_f_over_thresholds(overlaps, self.visible, scores)
        self.assertEqual(t, 0.7)              # report >= .7: every visible frame, no absent one
        self.assertAlmostEqual(p, 0.8)
        self.assertAlmostEqual(r, 0.8)
        self.assertAlmostEqual(f, 0.8)

    def test_score_separation(self):
        scores = np.array([.9, .8, .7, .6, .1, .2, .3, .5, .5, .5])
        self.assertEqual(metrics.score_separation(scores, self.visible), (0.6, 0.2))
        vis, absent = metrics.score_separation(scores, np.ones(10, bool))
        self.assertTrue(np.isnan(absent))

    def test_mismatched_lengths_are_refused(self):
        with self.assertRaises(ValueError):
            metrics.long_term_scores(np.zeros(3), np.ones(4, bool), np.ones(4, bool))
        with self.assertRaises(ValueError):
            metrics.false_found(np.ones(3, bool), np.ones(4, bool))


class Annotations(unittest.TestCase):
    def write(self, text):
        f = tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False)
        f.write(text)
        f.close()
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_frames_between_keyframes_are_interpolated(self):
        path = self.write("frame,x,y,width,height\n10,100,50,20,40\n15,110,40,30,40\n")
        t = annotations.read_track(path, "vtest")
        self.assertEqual((t.first, t.last), (10, 15))
        b = t.boxes()
        self.assertEqual(b.shape, (6, 4))
        np.testing.assert_allclose(b[0], [100, 50, 20, 40])
        np.testing.assert_allclose(b[2], [104, 46, 24, 40])
        np.testing.assert_allclose(b[5], [110, 40, 30, 40])

    def test_bad_files_are_refused_with_the_line(self):
        head = "frame,x,y,width,height\n"
        cases = [
            ("frame,x,y,w,h\n0,1,1,5,5\n5,1,1,5,5\n", "first line"),
            (head + "0,1,1,5,5\n", "fewer than two"),
            (head + "0,1,1,5,5\n5,1,1,5\n", "line 3"),                 # four fields
            (head + "0,1,1,5,5\n5,a,1,5,5\n", "line 3"),               # not a number
            (head + "0,1,1,5,5\n5,1,1,0,5\n", "no area"),
            (head + "0,1,1,5,5\n5,1,1,nan,5\n", "no area"),
            (head + "0,1,1,5,5\n6,1,1,5,5\n", "at most 5"),            # keyframe gap
            (head + "5,1,1,5,5\n5,1,1,5,5\n", "does not follow"),
            (head + "0,1,1,5,5\n5,760,1,20,5\n", "leaves the"),        # past the right edge
            (head + "0,-1,1,5,5\n5,1,1,5,5\n", "leaves the"),
            (head + "790,1,1,5,5\n795,1,1,5,5\n", "not in vtest.avi"),  # past the last frame
        ]
        for text, words in cases:
            with self.subTest(text=text):
                with self.assertRaises(annotations.AnnotationError) as cm:
                    annotations.read_track(self.write(text), "vtest")
                self.assertIn(words, str(cm.exception))
        with self.assertRaises(annotations.AnnotationError):
            annotations.read_track(self.write(head + "0,1,1,5,5\n5,1,1,5,5\n"), "nosuchvideo")

    def test_the_committed_tracks_load(self):
        tracks = annotations.load_tracks()
        for t in tracks:
            with self.subTest(track=t.label):
                self.assertEqual(len(t.boxes()), t.last - t.first + 1)


class StandInTracker:
    """A binding's Tracker reduced to what the evaluation calls; `state` as the binding at hand
    shows it (missing, a method, a property value, a name)."""

    def __init__(self, model):
        self.options = {}
        self.closed = False

    def set_option(self, name, value):
        if name not in ("long_term", "lost_score"):
            raise ValueError("unknown option '%s'" % name)
        self.options[name] = value

    def update(self, frame):
        return np.zeros(4, np.float32), 0.25

    def init(self, frame, box):
        pass

    def close(self):
        self.closed = True


class Adapter(unittest.TestCase):
    def module(self, state, tracker=StandInTracker):
        cls = type("T", (tracker,), {} if state is None else {"state": state})
        return type("M", (), {"Tracker": cls, "STATE_LOST": 1})

    def test_found_follows_the_state_in_each_form(self):
        cases = [
            (None, None),                          # no state: the score rule applies
            (lambda self: 0, True),                # a method, tracking
            (lambda self: 1, False),               # a method, lost
            (property(lambda self: 1), False),     # a property
            ("lost", False),                       # by name
            ("tracking", True),
        ]
        for state, want in cases:
            with self.subTest(state=state):
                a = binding.TrackerAdapter(self.module(state), model=None)
                box, score, found = a.update(None)
                self.assertEqual((score, found), (0.25, want))

    def test_a_state_returned_with_the_box_is_read(self):
        three = type("Three", (StandInTracker,), {
            "update": lambda self, frame: (np.zeros(4, np.float32), 0.5, 1)})
        a = binding.TrackerAdapter(type("M", (), {"Tracker": three, "STATE_LOST": 1}), None)
        self.assertEqual(a.update(None)[1:], (0.5, False))

    def test_long_term_and_options_are_set(self):
        a = binding.TrackerAdapter(self.module(None), None, long_term=True,
                                   options=[("lost_score", 0.3)])
        self.assertEqual(a.tracker.options, {"long_term": 1, "lost_score": 0.3})
        with self.assertRaises(binding.SetupError) as cm:
            binding.TrackerAdapter(self.module(None), None, options=[("bogus", 1.0)])
        self.assertIn("bogus", str(cm.exception))

    def test_a_binding_without_options_cannot_run_long_term(self):
        plain = type("Plain", (), {"__init__": lambda self, m: None})
        with self.assertRaises(binding.SetupError):
            binding.TrackerAdapter(type("M", (), {"Tracker": plain}), None, long_term=True)
        binding.TrackerAdapter(type("M", (), {"Tracker": plain}), None)   # short-term is fine


class Scenes(unittest.TestCase):
    def test_visible_fraction(self):
        board = [(100, 100, 50, 50)]
        cases = [
            ((10, 10, 20, 20), 1.0),      # in the open
            ((110, 110, 20, 20), 0.0),    # behind the board
            ((90, 110, 20, 20), 0.5),     # half behind it
            ((-10, 10, 20, 20), 0.5),     # half out of the left edge
            ((630, 10, 20, 20), 0.5),     # half out of the right edge (640 wide)
            ((700, 10, 20, 20), 0.0),     # out of the frame
            ((10, 10, 0, 20), 0.0),       # no area
        ]
        for box, share in cases:
            with self.subTest(box=box):
                self.assertAlmostEqual(scenes.visible_fraction(box, board, 640, 480), share)

    def test_mover_follows_its_pieces_and_is_away_between_them(self):
        m = scenes.Mover("baboon", (10, 20), [{0: (50, 50, 1.0), 10: (150, 50, 2.0)},
                                              {20: (0, 0, 1.0), 30: (0, 100, 1.0)}])
        self.assertEqual(m.box(0), (45.0, 40.0, 10.0, 20.0))
        self.assertEqual(m.box(5), (100 - 7.5, 50 - 15.0, 15.0, 30.0))
        self.assertIsNone(m.box(15))   # between the pieces: not in the scene
        self.assertEqual(m.box(25), (-5.0, 40.0, 10.0, 20.0))
        self.assertIsNone(m.box(31))

    def test_ground_truth_file_round_trip(self):
        truth = [(0, 10.0, 20.0, 30.0, 40.0, 1, 1.0), (1, 11.5, 20.0, 30.0, 40.0, 0, 0.25),
                 (2, 0.0, 0.0, 0.0, 0.0, 0, 0.0)]
        with tempfile.TemporaryDirectory() as d:
            scenes.write_truth(os.path.join(d, "s.csv"), truth)
            boxes, visible, share = scenes.read_truth(os.path.join(d, "s.csv"))
        np.testing.assert_allclose(boxes, [r[1:5] for r in truth])
        self.assertEqual(visible.tolist(), [True, False, False])
        np.testing.assert_allclose(share, [1.0, 0.25, 0.0])

    def test_a_cut_with_the_target_on_both_sides_is_a_jump(self):
        target = scenes.Mover("baboon", (10, 10), [{0: (50, 50, 1.0), 9: (60, 50, 1.0)},
                                                   {10: (300, 200, 1.0), 19: (310, 200, 1.0)}])
        self.assertEqual(scenes.Scene("s", [(0, 10), (100, 10)], target).jumps(), [10])
        away = scenes.Mover("baboon", (10, 10), [{0: (50, 50, 1.0), 9: (60, 50, 1.0)},
                                                 {12: (300, 200, 1.0), 19: (310, 200, 1.0)}])
        self.assertEqual(scenes.Scene("s", [(0, 10), (100, 10)], away).jumps(), [])
        self.assertEqual(scenes.Scene("s", [(0, 20)], target).jumps(), [])

    def test_every_scene_has_spells_in_and_out_of_view(self):
        for s in scenes.SCENES:
            with self.subTest(scene=s.name):
                self.assertIsNotNone(s.target.box(0))   # tracking starts on the target
                flags = []
                for t in range(s.length):
                    b = s.target.box(t)
                    flags.append(b is not None and scenes.visible_fraction(
                        b, s.occluders, 768, 576) >= scenes.VISIBLE_SHARE)
                self.assertTrue(flags[0])
                self.assertGreaterEqual(len(metrics.reappearances(flags)), 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
