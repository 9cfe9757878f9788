"""End-to-end tests of the `siamtrack` command-line tracker.

Usage: python3 cli_test.py SIAMTRACK_EXECUTABLE MODEL_DIR
MODEL_DIR holds demo_template.mnn and demo_search.mnn; the tracking runs skip when they are
missing.
"""
import csv
import os
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np

CLI, MODELS = sys.argv[1], sys.argv[2]
TEMPLATE = os.path.join(MODELS, "demo_template.mnn")
SEARCH = os.path.join(MODELS, "demo_search.mnn")
HAVE_MODELS = os.path.exists(TEMPLATE) and os.path.exists(SEARCH)


def run(*args, cwd=None):
    p = subprocess.run([CLI, *args], cwd=cwd, capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def write_video(path, frames=30, size=(640, 360)):
    """Two textured squares over a textured background, one moving right, one left: returns
    the boxes of each, frame by frame."""
    rng = np.random.default_rng(7)
    w, h = size
    bg = cv2.resize(rng.integers(40, 210, (h // 16, w // 16, 3), dtype=np.uint8), size,
                    interpolation=cv2.INTER_LINEAR)
    objects = [cv2.resize(rng.integers(0, 255, (6, 6, 3), dtype=np.uint8), (48, 48),
                          interpolation=cv2.INTER_NEAREST) for _ in range(2)]
    writer = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*"MJPG"), 25, size)
    tracks = [[], []]
    for i in range(frames):
        f = bg.copy()
        for k, (x, y) in enumerate(((200 + 3 * i, 150), (480 - 2 * i, 40))):
            f[y:y + 48, x:x + 48] = objects[k]
            tracks[k].append((x, y, 48, 48))
        writer.write(f)
    writer.release()
    return tracks


class Cli(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.video = os.path.join(self.dir, "in.avi")
        self.tracks = write_video(self.video)
        self.boxes = self.tracks[0]
        self.out = os.path.join(self.dir, "out")
        os.mkdir(self.out)

    def tearDown(self):
        self.tmp.cleanup()

    def outputs(self):
        return ["--out", os.path.join(self.out, "b.csv"),
                "--overlay", os.path.join(self.out, "o.avi")]

    def test_help(self):
        code, out, _ = run("--help")
        self.assertEqual(code, 0)
        self.assertIn("siamtrack track --video", out)

    def test_faults_give_one_line_a_status_and_no_output(self):
        bad_model = os.path.join(self.dir, "bad.mnn")
        with open(bad_model, "wb") as f:
            f.write(b"not a model")
        not_video = os.path.join(self.dir, "text.avi")
        with open(not_video, "w") as f:
            f.write("not a video\n")
        models = ["--template-model", bad_model, "--search-model", bad_model]
        cases = [
            (["track", "--video", self.video, "--box", "1,2,3"], 2, "--box"),
            (["track", "--video", self.video, "--box", "1,2,3,4", "--fast"], 2, "--fast"),
            (["track", "--video", self.video, "--box", "600,300,80,80"] + models, 2,
             "not inside"),
            (["track", "--video", os.path.join(self.dir, "none.avi"), "--box", "1,2,3,4"]
             + models, 1, "none.avi"),
            (["track", "--video", not_video, "--box", "1,2,3,4"] + models, 1, "text.avi"),
            (["track", "--video", self.video, "--box", "1,2,3,4", "--template-model",
              os.path.join(self.dir, "none.mnn"), "--search-model", bad_model], 1, "none.mnn"),
            (["track", "--video", self.video, "--box", "200,150,48,48"] + models, 1, ""),
            (["track", "--video", self.video, "--box", "200,150,48,48", "--start", "99"]
             + models, 1, "only 30 frames"),
        ]
        for args, status, mention in cases:
            code, _, err = run(*args, *self.outputs())
            self.assertEqual(code, status, (args, err))
            self.assertEqual(len(err.strip().splitlines()), 1, err)
            self.assertTrue(err.startswith("siamtrack: "), err)
            self.assertIn(mention, err)
            self.assertEqual(os.listdir(self.out), [], (args, err))

    @unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
    def test_tracks_and_writes_csv_and_overlay_in_video_pixels(self):
        code, _, err = run("track", "--video", self.video, "--box", "200,150,48,48",
                           *self.outputs())
        self.assertEqual(code, 0, err)
        self.assertRegex(err, r"siamtrack: 30 frames, median [0-9.]+ ms per frame, [0-9.]+ fps")
        self.assertEqual(sorted(os.listdir(self.out)), ["b.csv", "o.avi"])
        with open(os.path.join(self.out, "b.csv")) as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["frame", "object", "x", "y", "width", "height", "score"])
        self.assertEqual(len(rows), 31)
        self.assertEqual([float(v) for v in rows[1]], [0, 0, 200, 150, 48, 48, 1])
        last = [float(v) for v in rows[-1][2:6]]
        self.assertTrue(0 <= float(rows[-1][6]) <= 1)
        gx, gy, gw, gh = self.boxes[-1]
        self.assertAlmostEqual(last[0] + last[2] / 2, gx + gw / 2, delta=12)
        self.assertAlmostEqual(last[1] + last[3] / 2, gy + gh / 2, delta=12)
        cap = cv2.VideoCapture(os.path.join(self.out, "o.avi"))
        self.assertEqual(int(cap.get(cv2.CAP_PROP_FRAME_WIDTH)), 640)
        self.assertEqual(int(cap.get(cv2.CAP_PROP_FRAME_COUNT)), 30)

    @unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
    def test_start_and_frames_select_the_span(self):
        code, _, err = run("track", "--video", self.video, "--box", "230,150,48,48",
                           "--start", "10", "--frames", "5", "--out",
                           os.path.join(self.out, "b.csv"))
        self.assertEqual(code, 0, err)
        with open(os.path.join(self.out, "b.csv")) as f:
            rows = list(csv.reader(f))[1:]
        self.assertEqual([int(r[0]) for r in rows], [10, 11, 12, 13, 14])

    @unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
    def test_one_tracker_per_box(self):
        code, _, err = run("track", "--video", self.video, "--box", "200,150,48,48",
                           "--box", "480,40,48,48", *self.outputs())
        self.assertEqual(code, 0, err)
        with open(os.path.join(self.out, "b.csv")) as f:
            rows = list(csv.reader(f))[1:]
        self.assertEqual(len(rows), 60)
        self.assertEqual([(int(r[0]), int(r[1])) for r in rows[:4]], [(0, 0), (0, 1), (1, 0), (1, 1)])
        for k in (0, 1):
            last = [float(v) for v in rows[-2 + k][2:6]]
            gx, gy, gw, gh = self.tracks[k][-1]
            self.assertAlmostEqual(last[0] + last[2] / 2, gx + gw / 2, delta=12, msg=k)
            self.assertAlmostEqual(last[1] + last[3] / 2, gy + gh / 2, delta=12, msg=k)
        cap = cv2.VideoCapture(os.path.join(self.out, "o.avi"))
        self.assertEqual(int(cap.get(cv2.CAP_PROP_FRAME_COUNT)), 30)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
