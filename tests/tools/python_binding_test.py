"""Tests of bindings/python/siamtrack.py against the built library.

Usage: python3 python_binding_test.py LIBRARY MODEL_DIR
MODEL_DIR holds demo_template.mnn and demo_search.mnn; the tests that need them skip when they
are missing.
"""
import os
import sys
import threading
import unittest

import numpy as np

LIBRARY, MODELS = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bindings",
                                "python"))
import siamtrack  # noqa: E402

TEMPLATE = os.path.join(MODELS, "demo_template.mnn")
SEARCH = os.path.join(MODELS, "demo_search.mnn")
HAVE_MODELS = os.path.exists(TEMPLATE) and os.path.exists(SEARCH)


def textured_frame(seed=0):
    rng = np.random.default_rng(seed)
    coarse = rng.integers(30, 220, (45, 80, 3), dtype=np.uint8)
    return np.repeat(np.repeat(coarse, 16, axis=0), 16, axis=1)


def header_value(name):
    """A number #defined in include/siamtrack.h."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include",
                          "siamtrack.h")
    with open(header) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[:2] == ["#define", name]:
                return int(parts[2])
    raise AssertionError("%s is not defined in %s" % (name, header))


class Version(unittest.TestCase):
    def test_module_library_and_header_agree(self):
        header = "%d.%d.%d" % tuple(header_value("SIAMTRACK_VERSION_" + p)
                                    for p in ("MAJOR", "MINOR", "PATCH"))
        self.assertEqual(siamtrack.__version__, header)
        self.assertEqual(siamtrack.library_version(LIBRARY), header)
        self.assertEqual(siamtrack.Library(LIBRARY).version(), header)

    def test_thread_constants_are_the_headers(self):
        self.assertEqual(siamtrack.DEFAULT_THREADS, header_value("SIAMTRACK_DEFAULT_THREADS"))
        self.assertEqual(siamtrack.MAX_THREADS, header_value("SIAMTRACK_MAX_THREADS"))


class Binding(unittest.TestCase):
    # Runs first (names sort): nothing has started the tracker in this process yet.
    def test_0_run_before_init_is_not_ready(self):
        lib = siamtrack.Library(LIBRARY)
        with self.assertRaises(siamtrack.NotReadyError) as cm:
            lib.run(textured_frame())
        self.assertTrue(str(cm.exception))
        self.assertEqual(lib.last_error(), str(cm.exception))

    def test_frames_and_boxes_of_the_wrong_form_are_refused(self):
        lib = siamtrack.Library(LIBRARY)
        good = textured_frame()
        frames = [
            (np.zeros((720, 1280), np.uint8), "shape"),
            (np.zeros((1280, 720, 3), np.uint8), "shape"),
            (np.zeros((720, 1280, 3), np.float32), "dtype"),
            (np.zeros((720, 1280, 4), np.uint8), "shape"),
            ([[0]], "dtype"),
        ]
        for frame, word in frames:
            with self.assertRaises(siamtrack.InvalidArgumentError) as cm:
                lib.run(frame)
            self.assertIn(word, str(cm.exception))
            self.assertIsInstance(cm.exception, ValueError)
        for box in [(1, 2, 3), (1, 2, 3, 4, 5), (1, 2, float("nan"), 4), "abcd", None]:
            with self.assertRaises(siamtrack.InvalidArgumentError):
                lib.init(TEMPLATE, SEARCH, good, box)

    def test_loose_boxes_and_paths_with_nul_are_refused(self):
        lib = siamtrack.Library(LIBRARY)
        good = textured_frame()
        boxes = [
            ("600", "300", "80", "120"),
            ["600", 300, 80, 120],
            np.array(["600", "300", "80", "120"]),
            [[600, 300], [80, 120]],
            np.array([[600, 300], [80, 120]]),
            (600, 300, 80, None),
            (600, 300, 80, 1e39),
            {600, 300, 80, 120},
            600,
        ]
        for box in boxes:
            with self.subTest(box=box):
                with self.assertRaises(siamtrack.InvalidArgumentError) as cm:
                    lib.init(TEMPLATE, SEARCH, good, box)
                self.assertIn("box", str(cm.exception))
        paths = [
            (TEMPLATE + "\0.ignored", SEARCH),
            (TEMPLATE, os.fsencode(SEARCH) + b"\0"),
            (None, SEARCH),
            (TEMPLATE, 7),
        ]
        for template, search in paths:
            with self.subTest(template=template, search=search):
                with self.assertRaises(siamtrack.InvalidArgumentError) as cm:
                    lib.init(template, search, good, (600, 300, 80, 120))
                self.assertIn("model path", str(cm.exception))

    @unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
    def test_boxes_of_other_numeric_forms_are_accepted(self):
        lib = siamtrack.Library(LIBRARY)
        frame = textured_frame(2)
        for box in [(600, 300, 80, 120), [600.5, 300.25, 80, 120], np.array([600, 300, 80, 120]),
                    np.array([600, 300, 80, 120], np.uint16), (np.float32(600), 300, 80, 120)]:
            with self.subTest(box=box):
                lib.init(TEMPLATE, SEARCH, frame, box)
                self.assertTrue(np.all(np.isfinite(lib.run(frame))))

    @unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
    def test_calls_from_eight_threads_are_serialised(self):
        # Half the threads share one Library object, half load their own: all of them drive
        # the same tracker, so every call must run alone.
        shared = siamtrack.Library(LIBRARY)
        libraries = [shared] * 4 + [siamtrack.Library(LIBRARY) for _ in range(4)]
        frame = textured_frame(3)
        failures, boxes = [], []
        start = threading.Barrier(len(libraries))

        def work(lib, n):
            try:
                start.wait()
                for _ in range(3):
                    lib.init(TEMPLATE, SEARCH, frame, (560 + 10 * n, 300, 80, 120))
                    for _ in range(3):
                        boxes.append(lib.run(frame))
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append(e)

        threads = [threading.Thread(target=work, args=(lib, n)) for n, lib in enumerate(libraries)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(len(boxes), 8 * 3 * 3)
        for box in boxes:
            self.assertTrue(np.all(np.isfinite(box)), box)
            self.assertTrue(0 <= box[0] + box[2] / 2 <= 1280 and 0 <= box[1] + box[3] / 2 <= 720,
                            box)

    def test_missing_model_raises_model_error_naming_the_file(self):
        lib = siamtrack.Library(LIBRARY)
        missing = os.path.join(MODELS, "no_such_model.mnn")
        with self.assertRaises(siamtrack.ModelError) as cm:
            lib.init(missing, missing, textured_frame(), (600, 300, 80, 120))
        self.assertIn("no_such_model.mnn", str(cm.exception))

    def test_missing_library_is_reported(self):
        with self.assertRaises(OSError):
            siamtrack.Library(os.path.join(MODELS, "no_such_library.so"))

    @unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
    def test_tracks_a_still_frame_in_place(self):
        lib = siamtrack.Library(LIBRARY)
        frame = textured_frame(1)
        lib.init(TEMPLATE, SEARCH, frame, np.array([600, 300, 80, 120], np.float64))
        for _ in range(3):
            box = lib.run(frame)
            self.assertEqual(box.dtype, np.float32)
            self.assertEqual(box.shape, (4,))
            self.assertTrue(np.all(np.isfinite(box)))
        cx, cy = box[0] + box[2] / 2, box[1] + box[3] / 2
        self.assertAlmostEqual(float(cx), 640, delta=10)
        self.assertAlmostEqual(float(cy), 360, delta=10)
        # a non-contiguous view is accepted and copied
        lib.run(np.ascontiguousarray(frame[:, :, ::-1])[:, :, ::-1])

    @unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
    def test_huge_or_outside_start_boxes_are_refused_at_once(self):
        lib = siamtrack.Library(LIBRARY)
        frame = textured_frame(4)
        for box, word in [((-10000, -10000, 20000, 20000), "too large"),
                          ((0, 0, 10000, 10000), "too large"),
                          ((1280, 100, 40, 40), "outside")]:
            with self.subTest(box=box):
                with self.assertRaises(siamtrack.InvalidArgumentError) as cm:
                    lib.init(TEMPLATE, SEARCH, frame, box)
                self.assertIn(word, str(cm.exception))
                self.assertIn("x %d, y %d" % box[:2], str(cm.exception))
        lib.init(TEMPLATE, SEARCH, frame, (0, 0, 1280, 720))  # the whole frame is fine
        self.assertTrue(np.all(np.isfinite(lib.run(frame))))

    @unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
    def test_library_refusal_carries_its_message(self):
        lib = siamtrack.Library(LIBRARY)
        with self.assertRaises(siamtrack.SiamtrackError) as cm:
            lib.init(TEMPLATE, SEARCH, textured_frame(), (10, 10, 0, 0))
        self.assertTrue(str(cm.exception))


def scene(frame_index, size=(360, 640), corners=((100, 150), (200, 400))):
    """A smooth background with textured squares of side 48 moving 3 and 2 pixels a frame."""
    h, w = size
    rows = np.arange(h, dtype=np.int32)[:, None]
    cols = np.arange(w, dtype=np.int32)[None, :]
    frame = np.empty((h, w, 3), np.uint8)
    frame[:, :, 0] = (cols * 200 // w).astype(np.uint8)
    frame[:, :, 1] = (rows * 180 // h).astype(np.uint8)
    frame[:, :, 2] = 60
    for k, (y, x) in enumerate(corners):
        y, x = y + 2 * frame_index, x + 3 * frame_index
        cell = ((rows[y:y + 48] - y) // 8 + (cols[:, x:x + 48] - x) // 8) % 2
        frame[y:y + 48, x:x + 48] = np.where(cell[:, :, None] == 0, (20, 30, 200 - 40 * k),
                                             (240 - 40 * k, 230, 40))
    return frame


@unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
class HandleBinding(unittest.TestCase):
    def track(self, model, frames, box):
        tracker = siamtrack.Tracker(model)
        tracker.init(frames[0], box)
        return [tracker.update(f) for f in frames[1:]]

    def test_two_trackers_share_one_model_and_report_scores(self):
        model = siamtrack.Model(TEMPLATE, SEARCH, threads=2, library=LIBRARY)
        frames = [scene(i) for i in range(5)]
        a = siamtrack.Tracker(model)
        b = siamtrack.Tracker(model)
        model.close()  # the trackers keep the weights
        a.init(frames[0], (150, 100, 48, 48))
        b.init(frames[0], (400, 200, 48, 48))
        for i, frame in enumerate(frames[1:], start=1):
            for tracker, (x, y) in ((a, (150, 100)), (b, (400, 200))):
                box, score = tracker.update(frame)
                self.assertEqual(box.dtype, np.float32)
                self.assertTrue(0.0 <= score <= 1.0)
                cx, cy = box[0] + box[2] / 2, box[1] + box[3] / 2
                # Each tracker stays on its own square (the demonstration models move in steps
                # of their 8-pixel grid).
                self.assertAlmostEqual(float(cx), x + 24 + 3 * i, delta=20)
                self.assertAlmostEqual(float(cy), y + 24 + 2 * i, delta=20)

    def test_views_gray_and_large_frames_match_packed_bgr(self):
        model = siamtrack.Model(TEMPLATE, SEARCH, threads=1, library=LIBRARY)
        frames = [scene(i) for i in range(4)]
        box = (150, 100, 48, 48)
        reference = self.track(model, frames, box)
        # Crops of a larger image: passed with their row stride.
        canvases = [np.zeros((400, 700, 3), np.uint8) for _ in frames]
        views = []
        for canvas, frame in zip(canvases, frames):
            canvas[20:380, 30:670] = frame
            views.append(canvas[20:380, 30:670])
        self.assertFalse(views[0].flags.c_contiguous)
        # A step along the columns: copied.
        doubled = [np.repeat(f, 2, axis=1)[:, ::2] for f in frames]
        for name, variant in (("view", views), ("column step", doubled)):
            got = self.track(model, variant, box)
            for (gb, gs), (rb, rs) in zip(got, reference):
                self.assertTrue(np.array_equal(gb, rb) and gs == rs, name)
        gray = [f.mean(axis=2).astype(np.uint8) for f in frames]
        gray_bgr = [np.repeat(g[:, :, None], 3, axis=2) for g in gray]
        for (gb, gs), (rb, rs) in zip(self.track(model, gray, box), self.track(model, gray_bgr, box)):
            self.assertTrue(np.array_equal(gb, rb) and gs == rs)
        big = [scene(i, size=(1080, 1920), corners=((500, 900),)) for i in range(3)]
        box, _ = self.track(model, big, (900, 500, 48, 48))[-1]
        self.assertAlmostEqual(float(box[0] + box[2] / 2), 924 + 6, delta=20)

    def test_update_many_gives_the_single_updates_and_refuses_bad_groups(self):
        model = siamtrack.Model(TEMPLATE, SEARCH, threads=2, library=LIBRARY)
        frames = [scene(i) for i in range(4)]
        boxes = ((150, 100, 48, 48), (400, 200, 48, 48))
        expected = [self.track(model, frames, box) for box in boxes]
        group = [siamtrack.Tracker(model) for _ in boxes]
        for tracker, box in zip(group, boxes):
            tracker.init(frames[0], box)
        for i, frame in enumerate(frames[1:]):
            # The group in turning order.
            order = [0, 1] if i % 2 == 0 else [1, 0]
            results = model.update_many([group[k] for k in order], frame)
            self.assertEqual(len(results), 2)
            for k, (box, score) in zip(order, results):
                want_box, want_score = expected[k][i]
                self.assertTrue(np.array_equal(box, want_box) and score == want_score)
        other = siamtrack.Model(TEMPLATE, SEARCH, threads=1, library=LIBRARY)
        stranger = siamtrack.Tracker(other)
        stranger.init(frames[0], boxes[0])
        fresh = siamtrack.Tracker(model)
        for trackers, error, word in (([], siamtrack.InvalidArgumentError, "at least one"),
                                      (group[0], siamtrack.InvalidArgumentError, "sequence"),
                                      ([group[0], "tracker"], siamtrack.InvalidArgumentError,
                                       "trackers[1]"),
                                      ([group[0], stranger], siamtrack.InvalidArgumentError,
                                       "another model"),
                                      ([group[1], group[0], group[1]],
                                       siamtrack.InvalidArgumentError, "same tracker"),
                                      ([group[0], fresh], siamtrack.NotReadyError, "no target")):
            with self.assertRaises(error) as cm:
                model.update_many(trackers, frames[-1])
            self.assertIn(word, str(cm.exception))
        with self.assertRaises(siamtrack.InvalidArgumentError):
            model.update_many(group, np.zeros((10, 10, 3), np.uint8))
        # Nothing of that moved the group: it goes on as the single trackers would.
        later = scene(4)
        singles = []
        for box in boxes:
            t = siamtrack.Tracker(model)
            t.init(frames[0], box)
            for f in frames[1:]:
                t.update(f)
            singles.append(t.update(later))
        for (box, score), (want_box, want_score) in zip(model.update_many(group, later), singles):
            self.assertTrue(np.array_equal(box, want_box) and score == want_score)
        fresh.close()
        with self.assertRaises(siamtrack.InvalidArgumentError):
            model.update_many([group[0], fresh], later)

    def test_rgb_frames_track_as_their_bgr_twins(self):
        model = siamtrack.Model(TEMPLATE, SEARCH, threads=1, library=LIBRARY)
        frames = [scene(i) for i in range(4)]
        box = (150, 100, 48, 48)
        reference = self.track(model, frames, box)
        tracker = siamtrack.Tracker(model)
        rgb = [np.ascontiguousarray(f[:, :, ::-1]) for f in frames]
        tracker.init(rgb[0], box, format=siamtrack.RGB)
        for frame, (rb, rs) in zip(rgb[1:], reference):
            gb, gs = tracker.update(frame, format="rgb")
            self.assertTrue(np.array_equal(gb, rb) and gs == rs)
        # Read as B, G, R the same pixels are another image: the order matters.
        tracker.init(rgb[0], box)
        swapped = [tracker.update(f) for f in rgb[1:]]
        self.assertFalse(all(np.array_equal(a, b) and s == t
                             for (a, s), (b, t) in zip(swapped, reference)))
        # A format that does not fit the array's channels, or an unknown one, is refused.
        for frame, fmt, word in ((rgb[0], siamtrack.BGRA, "4 channels"),
                                 (rgb[0][:, :, 0], siamtrack.RGB, "3 channels"),
                                 (rgb[0], "HSV", "not one of"),
                                 (rgb[0], 3, "not one of")):
            with self.assertRaises(siamtrack.InvalidArgumentError) as cm:
                tracker.update(frame, format=fmt)
            self.assertIn(word, str(cm.exception))

    def test_threads_default_and_bound_are_the_librarys(self):
        # 0 is the library's default, as in C and C#; the library refuses more than its bound.
        siamtrack.Model(TEMPLATE, SEARCH, library=LIBRARY).close()
        for threads in (siamtrack.MAX_THREADS + 1, 1000):
            with self.assertRaises(siamtrack.InvalidArgumentError) as cm:
                siamtrack.Model(TEMPLATE, SEARCH, threads=threads, library=LIBRARY)
            self.assertIn("thread count %d is more than the %d allowed"
                          % (threads, siamtrack.MAX_THREADS), str(cm.exception))
        with self.assertRaises(siamtrack.InvalidArgumentError):
            siamtrack.Model(TEMPLATE, SEARCH, threads=-1, library=LIBRARY)

    def test_refusals(self):
        model = siamtrack.Model(TEMPLATE, SEARCH, library=LIBRARY)
        tracker = siamtrack.Tracker(model)
        frame = scene(0)
        with self.assertRaises(siamtrack.NotReadyError):
            tracker.update(frame)
        for bad, word in ((np.zeros((10, 10, 3), np.uint8), "16 x 16"),
                          (np.zeros((64, 64, 2), np.uint8), "shape"),
                          (np.zeros((64, 64), np.float32), "dtype")):
            with self.assertRaises(siamtrack.InvalidArgumentError) as cm:
                tracker.init(bad, (1, 1, 8, 8))
            self.assertIn(word, str(cm.exception))
        with self.assertRaises(siamtrack.InvalidArgumentError):
            tracker.init(frame, (10, 10, 0, 20))
        with self.assertRaises(siamtrack.ModelError):
            siamtrack.Model(os.path.join(MODELS, "none.mnn"), SEARCH, library=LIBRARY)
        tracker.close()
        with self.assertRaises(siamtrack.InvalidArgumentError):
            tracker.init(frame, (150, 100, 48, 48))

    def test_long_term_options_and_state(self):
        model = siamtrack.Model(TEMPLATE, SEARCH, threads=1, library=LIBRARY)
        tracker = siamtrack.Tracker(model)
        self.assertFalse(tracker.long_term)
        self.assertEqual(tracker.state, siamtrack.TRACKING)
        self.assertEqual(tracker.get_option("search_windows"), 3.0)
        tracker.long_term = True
        tracker.set_option("search_windows", 5)
        self.assertEqual((tracker.get_option("long_term"), tracker.get_option("search_windows")),
                         (1.0, 5.0))
        # Refusals change nothing.
        for name, value, word in (("speed", 1, "known options"), ("lost_score", float("nan"), "finite"),
                                  ("search_windows", 0, "search_windows"),
                                  ("lost_score", 0.9, "found_score"), ("long_term", "yes", "number"),
                                  (7, 1, "string"), ("long\0term", 1, "NUL")):
            with self.assertRaises(siamtrack.InvalidArgumentError) as cm:
                tracker.set_option(name, value)
            self.assertIn(word, str(cm.exception))
        self.assertEqual(tracker.get_option("search_windows"), 5.0)
        self.assertTrue(tracker.long_term)
        # Keywords of the constructor, in whatever order the thresholds must be set.
        for lost, found in ((0.7, 0.8), (0.1, 0.2)):
            t = siamtrack.Tracker(model, long_term=True, lost_score=lost, found_score=found)
            self.assertEqual((t.get_option("lost_score"), t.get_option("found_score")), (lost, found))
        with self.assertRaises(siamtrack.InvalidArgumentError):
            siamtrack.Tracker(model, lost_scor=0.3)
        # Thresholds no score reaches: the box stays the start box, the state is lost.
        t = siamtrack.Tracker(model, long_term=1, found_score=1, lost_score=1)
        frames = [scene(i) for i in range(4)]
        t.init(frames[0], (150, 100, 48, 48))
        for f in frames[1:]:
            box, score = t.update(f)
            self.assertEqual(t.state, siamtrack.LOST)
            self.assertTrue(t.lost)
            self.assertEqual(box.tolist(), [150, 100, 48, 48])
            self.assertTrue(0 <= score < 1)
        t.close()
        with self.assertRaises(siamtrack.InvalidArgumentError):
            t.state


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
