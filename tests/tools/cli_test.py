"""End-to-end tests of the `siamtrack` command-line tracker.

Usage: python3 cli_test.py SIAMTRACK_EXECUTABLE MODEL_DIR
MODEL_DIR holds demo_template.mnn and demo_search.mnn; the tracking runs skip when they are
missing. The contact sheet script is tested here too, on the tracker's CSV format.
"""
import csv
import os
import re
import resource
import shutil
import signal
import stat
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
needs_models = unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
CONTACT_SHEET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                             "contact_sheet", "contact_sheet.py")
HEADER = "frame,x,y,width,height"  # the least a box file for the contact sheet has
CSV_HEADER = "frame,object,x,y,width,height,score,state"  # what the tracker writes


def run(*args, cwd=None, preexec_fn=None):
    p = subprocess.run([CLI, *args], cwd=cwd, capture_output=True, text=True, timeout=300,
                       preexec_fn=preexec_fn)
    return p.returncode, p.stdout, p.stderr


def write_plain_video(path, size, frames=5):
    """Noise frames of any size (also odd ones), through OpenCV's own Motion-JPEG writer."""
    rng = np.random.default_rng(3)
    w, h = size
    writer = cv2.VideoWriter(path, cv2.CAP_OPENCV_MJPEG, cv2.VideoWriter_fourcc(*"MJPG"), 25,
                             size)
    for _ in range(frames):
        writer.write(rng.integers(0, 255, (h, w, 3), dtype=np.uint8))
    writer.release()


def video_shape(path):
    cap = cv2.VideoCapture(path)
    n = 0
    while cap.grab():
        n += 1
    return int(cap.get(cv2.CAP_PROP_FRAME_WIDTH)), int(cap.get(cv2.CAP_PROP_FRAME_HEIGHT)), n


def file_size_limit(limit):
    """For preexec_fn: writes past `limit` bytes fail as on a full disk (EFBIG, no signal)."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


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

    def track(self, *args, **kw):
        """Tracks the square of the test video from frame 0."""
        return run("track", "--video", self.video, "--box", "200,150,48,48", *args, **kw)

    def assertOneLineError(self, err, mention):
        self.assertEqual(len(err.strip().splitlines()), 1, err)
        self.assertTrue(err.startswith("siamtrack: "), err)
        self.assertIn(mention, err)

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
            (["track", "--video", self.video, "--box", "640,300,80,80"] + models, 2,
             "--box 640,300,80,80: no pixel of it lies inside the 640x360 frame"),
            (["track", "--video", self.video, "--box", "-48.5,300,48,80"] + models, 2,
             "no pixel of it lies inside"),
            (["track", "--video", self.video, "--box", "10,10,0.5,80"] + models, 2,
             "at least 1 pixel"),
            (["track", "--video", os.path.join(self.dir, "none.avi"), "--box", "1,2,3,4"]
             + models, 1, "none.avi"),
            (["track", "--video", not_video, "--box", "1,2,3,4"] + models, 1, "text.avi"),
            (["track", "--video", self.video, "--box", "1,2,3,4", "--template-model",
              os.path.join(self.dir, "none.mnn"), "--search-model", bad_model], 1, "none.mnn"),
            (["track", "--video", self.video, "--box", "200,150,48,48"] + models, 1, ""),
            (["track", "--video", self.video, "--box", "200,150,48,48", "--start", "99"]
             + models, 1, "only 30 frames"),
            (["track", "--video", self.video, "--box", "0x10,150,48,48"] + models, 2, "0x10"),
            (["track", "--video", self.video, "--box", "200,150,48,48", "--start", "0x10"]
             + models, 2, "not a whole number"),
            (["track", "--video", self.video, "--box", "200,150,48,48", "--template-model",
              self.out, "--search-model", bad_model], 1, "is a directory"),
            (["track", "--video", self.dir, "--box", "200,150,48,48"] + models, 1,
             "is a directory"),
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
        self.assertRegex(err, r"siamtrack: 30 frames in [0-9.]+ s, [0-9.]+ fps overall \(video "
                              r"reading, model loading, tracking and output writing\); tracking "
                              r"alone: median [0-9.]+ ms per frame \([0-9]+ fps\)\n")
        # Without model options the trained pair of the source tree is used, and the summary
        # names its files.
        self.assertRegex(err, r"siamtrack: models: .*siamrpn-resnet18-l2/template\.mnn, "
                              r".*siamrpn-resnet18-l2/search\.mnn\n")
        self.assertEqual(sorted(os.listdir(self.out)), ["b.csv", "o.avi"])
        with open(os.path.join(self.out, "b.csv")) as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["frame", "object", "x", "y", "width", "height", "score",
                                   "state"])
        self.assertEqual(len(rows), 31)
        self.assertEqual([float(v) for v in rows[1][:7]], [0, 0, 200, 150, 48, 48, 1])
        self.assertTrue(all(r[7] in ("tracking", "lost") for r in rows[1:]), rows)
        last = [float(v) for v in rows[-1][2:6]]
        self.assertTrue(0 <= float(rows[-1][6]) <= 1)
        gx, gy, gw, gh = self.boxes[-1]
        self.assertAlmostEqual(last[0] + last[2] / 2, gx + gw / 2, delta=12)
        self.assertAlmostEqual(last[1] + last[3] / 2, gy + gh / 2, delta=12)
        cap = cv2.VideoCapture(os.path.join(self.out, "o.avi"))
        self.assertEqual(int(cap.get(cv2.CAP_PROP_FRAME_WIDTH)), 640)
        self.assertEqual(int(cap.get(cv2.CAP_PROP_FRAME_COUNT)), 30)

    @needs_models
    def test_summary_rates_agree_with_their_times(self):
        code, _, err = self.track("--frames", "10")
        self.assertEqual(code, 0, err)
        m = re.search(r"(\d+) frames in ([0-9.]+) s, ([0-9.]+) fps overall.*median ([0-9.]+) ms "
                      r"per frame \((\d+) fps\)", err)
        self.assertTrue(m, err)
        frames, secs, fps, ms, track_fps = (float(v) for v in m.groups())
        self.assertEqual(frames, 10)
        self.assertAlmostEqual(fps, frames / secs, delta=0.01 * fps + 0.1)
        self.assertAlmostEqual(track_fps, 1000 / ms, delta=0.01 * track_fps + 1)

    @needs_models
    def test_other_model_pairs_are_named_without_the_demo_note(self):
        t, s = os.path.join(self.dir, "t.mnn"), os.path.join(self.dir, "s.mnn")
        shutil.copy(TEMPLATE, t)
        shutil.copy(SEARCH, s)
        code, _, err = self.track("--frames", "3", "--template-model", t, "--search-model", s)
        self.assertEqual(code, 0, err)
        self.assertIn("siamtrack: models: %s, %s\n" % (t, s), err)
        self.assertNotIn("hand-designed", err)

    @needs_models
    def test_start_boxes_partly_outside_the_frame_are_tracked(self):
        # The library takes any box with a pixel inside the frame, and so does the command line,
        # also such boxes as its own CSV writes.
        for box in ("-11.08,150,48,48", "600,300,80,80", "-20,-20,700,400"):
            out = os.path.join(self.out, "b.csv")
            code, _, err = self.track("--frames", "3", "--box", box, "--out", out)
            self.assertEqual(code, 0, (box, err))
            with open(out) as f:
                rows = list(csv.reader(f))
            self.assertEqual([float(v) for v in rows[2][2:6]],
                             [float(v) for v in box.split(",")], box)

    @needs_models
    def test_overlay_format_follows_the_extension_or_is_refused(self):
        for name in ("x.gif", "x.txt", "overlay"):
            code, _, err = self.track("--frames", "3", "--overlay", os.path.join(self.out, name))
            self.assertEqual(code, 2, (name, err))
            self.assertOneLineError(err, ".avi (Motion-JPEG) or .mp4 (MPEG-4)")
            self.assertEqual(os.listdir(self.out), [], name)
        if cv2.videoio_registry.hasBackend(cv2.CAP_FFMPEG):
            for name, fourcc in (("o.MP4", "mp4v"), ("o.avi", "MJPG")):
                overlay = os.path.join(self.out, name)
                code, _, err = self.track("--frames", "3", "--overlay", overlay)
                self.assertEqual(code, 0, (name, err))
                cap = cv2.VideoCapture(overlay)
                got = int(cap.get(cv2.CAP_PROP_FOURCC)).to_bytes(4, "little").decode().lower()
                self.assertEqual(got, fourcc.lower(), name)

    def test_version(self):
        code, out, err = run("--version")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"^siamtrack \d+\.\d+\.\d+\n$")

    @needs_models
    def test_a_video_ending_before_its_header_says_is_reported(self):
        # The header of a cut-off file still counts all 30 frames.
        with open(self.video, "rb") as f:
            data = f.read()
        cut = os.path.join(self.dir, "cut.avi")
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        out = os.path.join(self.out, "b.csv")
        code, _, err = run("track", "--video", cut, "--box", "200,150,48,48", "--out", out)
        self.assertEqual(code, 0, err)
        with open(out) as f:
            tracked = len(f.readlines()) - 1
        self.assertLess(tracked, 30)
        self.assertIn("warning: video '%s' ended after %d frames from frame 0 on, though its "
                      "header counts 30" % (cut, tracked), err)
        self.assertIn("siamtrack: %d frames in" % tracked, err)

    @unittest.skipUnless(HAVE_MODELS, "demonstration models not built")
    def test_long_term_reports_a_vanished_object_lost_and_keeps_its_box(self):
        # The first square vanishes from frame 10 on: the long-term tracker reports it lost
        # and keeps its last confident box; the other square is followed throughout.
        rng = np.random.default_rng(3)
        size = (640, 360)
        bg = cv2.resize(rng.integers(40, 210, (22, 40, 3), dtype=np.uint8), size,
                        interpolation=cv2.INTER_LINEAR)
        square = cv2.resize(rng.integers(0, 255, (6, 6, 3), dtype=np.uint8), (48, 48),
                            interpolation=cv2.INTER_NEAREST)
        video = os.path.join(self.dir, "vanish.avi")
        writer = cv2.VideoWriter(video, cv2.VideoWriter_fourcc(*"MJPG"), 25, size)
        for i in range(24):
            f = bg.copy()
            if i < 10:
                f[150:198, 200:248] = square
            f[40:88, 450:498] = square[::-1, ::-1]
            writer.write(f)
        writer.release()
        out = os.path.join(self.out, "lt.csv")
        code, _, err = run("track", "--video", video, "--box", "200,150,48,48",
                           "--box", "450,40,48,48", "--long-term", "--out", out,
                           "--overlay", os.path.join(self.out, "lt.avi"),
                           "--template-model", TEMPLATE, "--search-model", SEARCH)
        self.assertEqual(code, 0, err)
        with open(out) as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], CSV_HEADER.split(","))
        first = [r for r in rows[1:] if r[1] == "0"]
        other = [r for r in rows[1:] if r[1] == "1"]
        self.assertEqual(len(first), 24)
        lost = [r for r in first if r[7] == "lost"]
        self.assertTrue(lost, first)
        self.assertTrue(all(int(r[0]) >= 10 for r in lost), lost)
        self.assertTrue(all(r[7] == "lost" for r in first[12:]), first)
        self.assertEqual(len({tuple(r[2:6]) for r in lost}), 1)  # one kept box
        self.assertTrue(all(r[7] == "tracking" for r in other), other)
        code, _, err = run("track", "--video", video, "--box", "200,150,48,48",
                           "--long-term=1")
        self.assertEqual(code, 2)
        self.assertIn("--long-term takes no value", err)
        # Thresholds no score reaches: every frame after the start one is lost, the box kept.
        code, out_csv, err = run("track", "--video", video, "--box", "450,40,48,48", "--long-term",
                                 "--found-score", "1", "--lost-score", "1", "--out", "-")
        self.assertEqual(code, 0, err)
        rows = list(csv.reader(out_csv.splitlines()))[2:]
        self.assertTrue(rows and all(r[7] == "lost" and r[2:6] == ["450.00", "40.00", "48.00",
                                                                   "48.00"] for r in rows), rows)
        # A lost score above the library's found score is a usage error, and nothing is written.
        code, _, err = run("track", "--video", video, "--box", "450,40,48,48",
                           "--lost-score", "0.9", "--out", os.path.join(self.out, "x.csv"))
        self.assertEqual(code, 2, err)
        self.assertIn("would lie above the found score", err)
        self.assertNotIn("x.csv", os.listdir(self.out))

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

    @needs_models
    def test_numbers_may_have_spaces_around_them(self):
        code, _, err = self.track("--start", " 0 ", "--frames", "2 ", "--box", " 200, 150 ,48,48 ",
                                  "--out", os.path.join(self.out, "b.csv"))
        self.assertEqual(code, 0, err)

    @needs_models
    def test_existing_outputs_are_replaced_through_links_keeping_permissions(self):
        real = os.path.join(self.out, "real.csv")
        link = os.path.join(self.out, "link.csv")
        with open(real, "w") as f:
            f.write("old\n")
        os.chmod(real, 0o600)
        os.symlink("real.csv", link)
        code, _, err = self.track("--frames", "3", "--out", link)
        self.assertEqual(code, 0, err)
        self.assertTrue(os.path.islink(link), "the link was replaced by a file")
        with open(real) as f:
            self.assertEqual(f.readline().strip(), CSV_HEADER)
        self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o600)
        self.assertEqual(sorted(os.listdir(self.out)), ["link.csv", "real.csv"])

    @needs_models
    def test_standard_output_fifos_and_devices_are_written_in_place(self):
        code, out, err = self.track("--frames", "3", "--out", "-", cwd=self.out)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines()[0], CSV_HEADER)
        self.assertEqual(len(out.splitlines()), 4)
        self.assertEqual(os.listdir(self.out), [])

        fifo = os.path.join(self.out, "boxes.fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            code, _, err = self.track("--frames", "3", "--out", fifo)
            data = os.read(reader, 1 << 16).decode()
        finally:
            os.close(reader)
        self.assertEqual(code, 0, err)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO was replaced")
        self.assertEqual(data.splitlines()[0], CSV_HEADER)

        # a device that takes no data, like /dev/full: writes to it must fail the run
        full = os.path.join(self.out, "full")
        try:
            os.mknod(full, 0o600 | stat.S_IFCHR, os.makedev(1, 7))
        except OSError as e:
            self.skipTest("cannot make a device node here (%s)" % e.strerror)
        for option in ("--out", "--overlay"):
            code, _, err = self.track("--frames", "3", option, full)
            self.assertEqual(code, 1, (option, err))
            self.assertOneLineError(err, "full")
            self.assertTrue(stat.S_ISCHR(os.lstat(full).st_mode), "the device was replaced")
        self.assertEqual(sorted(os.listdir(self.out)), ["boxes.fifo", "full"])

    @needs_models
    def test_outputs_never_overwrite_an_input_or_each_other(self):
        alias = os.path.join(self.dir, "alias.avi")
        os.symlink(self.video, alias)
        hard = os.path.join(self.dir, "hard.avi")
        os.link(self.video, hard)
        with open(self.video, "rb") as f:
            original = f.read()
        os.symlink("o.avi", os.path.join(self.out, "to_o.csv"))
        o_avi = os.path.join(self.out, "o.avi")
        cases = [
            (["--out", self.video], "is the video"),
            (["--overlay", alias], "is the video"),
            (["--out", hard], "is the video"),
            (["--out", TEMPLATE, "--template-model", TEMPLATE, "--search-model", SEARCH],
             "is the template model"),
            (["--overlay", "-"], "standard output"),
            (["--out", os.path.join(self.out, ".", "o.avi"), "--overlay", o_avi], "same file"),
            (["--out", os.path.join(self.out, "to_o.csv"), "--overlay", o_avi], "same file"),
        ]
        for args, mention in cases:
            code, _, err = self.track("--frames", "3", *args, cwd=self.out)
            self.assertEqual(code, 2, (args, err))
            self.assertOneLineError(err, mention)
            with open(self.video, "rb") as f:
                self.assertTrue(f.read() == original, args)
            self.assertEqual(os.listdir(self.out), ["to_o.csv"], args)

    @needs_models
    def test_a_full_disk_fails_the_overlay_and_leaves_nothing(self):
        o_avi = os.path.join(self.out, "o.avi")
        code, _, err = self.track("--overlay", o_avi, preexec_fn=file_size_limit(60000))
        self.assertEqual(code, 1, err)
        self.assertOneLineError(err, "o.avi")
        self.assertEqual(os.listdir(self.out), [])

        small = os.path.join(self.dir, "small")
        os.mkdir(small)
        try:
            p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=60k", "tmpfs", small],
                               capture_output=True, text=True)
            why = p.stderr.strip()
        except OSError as e:
            p, why = None, e.strerror
        if p is None or p.returncode != 0:
            self.skipTest("cannot mount a small file system here (%s)" % why)
        try:
            code, _, err = self.track("--overlay", os.path.join(small, "o.avi"))
            self.assertEqual(code, 1, err)
            self.assertOneLineError(err, "o.avi")
            self.assertEqual(os.listdir(small), [])
        finally:
            subprocess.run(["umount", small], check=True)

    @needs_models
    def test_short_videos_are_reported(self):
        code, _, err = self.track("--frames", "100", "--out", os.path.join(self.out, "b.csv"))
        self.assertEqual(code, 0, err)
        self.assertRegex(err, r"warning: --frames 100 .* only 30 frames")
        with open(os.path.join(self.out, "b.csv")) as f:
            self.assertEqual(len(f.readlines()), 31)

    @needs_models
    @unittest.skipUnless(cv2.videoio_registry.hasBackend(cv2.CAP_FFMPEG), "no FFmpeg in OpenCV")
    def test_odd_sizes_are_padded_for_the_overlay_with_a_warning(self):
        for size, name, padded in [((7, 5), "o.mp4", (8, 6)), ((7, 5), "o.avi", (8, 6)),
                                   ((1, 1), "o.avi", (2, 2)), ((8, 6), "o.avi", None)]:
            video = os.path.join(self.dir, "v%dx%d.avi" % size)
            write_plain_video(video, size)
            overlay = os.path.join(self.out, name)
            code, _, err = run("track", "--video", video, "--box", "0,0,%d,%d" % size,
                               "--overlay", overlay)
            self.assertEqual(code, 0, (size, name, err))
            if padded:
                self.assertIn("warning: the overlay video is %dx%d" % padded, err)
                self.assertIn("%dx%d frames are padded" % size, err)
            else:
                self.assertNotIn("warning", err)
            self.assertEqual(video_shape(overlay), (*(padded or size), 5), (size, name))
            os.remove(overlay)


class ContactSheet(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.video = os.path.join(self.dir, "in.avi")
        boxes = write_video(self.video, frames=12)[0]
        self.boxes = self.write_boxes("b.csv", [HEADER] + ["%d,%d,%d,%d,%d" % (i, *b)
                                                            for i, b in enumerate(boxes)])
        self.sheet = os.path.join(self.dir, "sheet.png")

    def tearDown(self):
        self.tmp.cleanup()

    def write_boxes(self, name, lines):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def contact_sheet(self, *args, boxes=None, out=None, video=None):
        p = subprocess.run([sys.executable, CONTACT_SHEET, video or self.video,
                            boxes or self.boxes, out or self.sheet, *args], capture_output=True,
                           text=True, timeout=120)
        return p.returncode, p.stderr

    def test_tiles_every_nth_frame(self):
        code, err = self.contact_sheet("--every", "5", "--columns", "2", "--width", "64")
        self.assertEqual(code, 0, err)
        # frames 0, 5 and 10 in two rows of two 64 x 36 tiles
        self.assertEqual(cv2.imread(self.sheet).shape, (72, 128, 3))
        # columns found by name (one row per object), boxes far outside the frame
        boxes = self.write_boxes("objects.csv", [
            "frame,object,x,y,width,height,score", "0,0,200,150,48,48,1", "0,1,10,10,20,20,1",
            "1,0,1e30,-1e30,1e30,5,0.5"])
        code, err = self.contact_sheet("--every", "1", "--width", "64", boxes=boxes)
        self.assertEqual(code, 0, err)
        self.assertEqual(cv2.imread(self.sheet).shape, (36, 6 * 64, 3))

    def test_lost_boxes_are_dashed_and_grey(self):
        # One box, red as object 0 while tracked; the same box lost: grey dashes, no red.
        sheets = {}
        for state in ("tracking", "lost"):
            boxes = self.write_boxes(state + ".csv", [CSV_HEADER, "0,0,100,60,400,240,0.4," + state])
            out = os.path.join(self.dir, state + ".png")
            code, err = self.contact_sheet("--every", "1", "--width", "640", boxes=boxes, out=out)
            self.assertEqual(code, 0, err)
            sheets[state] = cv2.imread(out).astype(int)
        top = {k: v[60, 110:490] for k, v in sheets.items()}  # along the box's top edge
        red = lambda px: (px[:, 2] > 200) & (px[:, 0] < 60) & (px[:, 1] < 60)
        self.assertGreater(red(top["tracking"]).mean(), 0.9)
        self.assertEqual(red(top["lost"]).sum(), 0)
        grey = (abs(top["lost"][:, 2] - 160) < 20) & (abs(top["lost"][:, 0] - 96) < 20)
        self.assertGreater(grey.mean(), 0.3)   # dashes ...
        self.assertLess(grey.mean(), 0.7)      # ... and gaps
        bad = self.write_boxes("state.csv", [CSV_HEADER, "0,0,1,2,3,4,0.5,gone"])
        code, err = self.contact_sheet(boxes=bad)
        self.assertNotEqual(code, 0)
        self.assertIn("neither tracking nor lost", err)

    def test_faults_give_one_line_and_no_sheet(self):
        nan = self.write_boxes("nan.csv", [HEADER, "0,nan,1,2,3"])
        short = self.write_boxes("short.csv", [HEADER, "0,1,2"])
        tracker_short = self.write_boxes("tracker_short.csv", [CSV_HEADER, "0,0,1,2,3"])
        other = self.write_boxes("other.csv", ["a,b", "1,2"])
        not_video = self.write_boxes("text.avi", ["not a video"])
        cases = [
            (["--every", "0"], {}, "--every"),
            (["--every", "-1"], {}, "--every"),
            (["--columns", "0"], {}, "--columns"),
            (["--width", "0"], {}, "--width"),
            (["--width", "100000"], {}, "--width"),
            (["--width", "4096", "--columns", "64", "--every", "1"], {}, "megapixels"),
            ([], {"out": os.path.join(self.dir, "sheet.xyz")}, "unknown image format"),
            ([], {"boxes": nan}, "line 2"),
            ([], {"boxes": short}, "line 2: '0,1,2' is not a row of frame,x,y,width,height"),
            # the columns named are those of the file: the tracker's own
            ([], {"boxes": tracker_short},
             "line 2: '0,0,1,2,3' is not a row of frame,object,x,y,width,height,score"),
            ([], {"boxes": other}, "writes frame,object,x,y,width,height,score"),
            ([], {"boxes": os.path.join(self.dir, "none.csv")}, "none.csv"),
            # our own message alone, none of the image library's before it
            ([], {"video": os.path.join(self.dir, "none.avi")},
             "cannot read video %s: No such file" % os.path.join(self.dir, "none.avi")),
            ([], {"video": not_video}, "cannot open video %s" % not_video),
            ([], {"video": self.dir}, "is a folder"),
        ]
        for args, files, mention in cases:
            code, err = self.contact_sheet(*args, **files)
            self.assertNotEqual(code, 0, (args, files))
            self.assertEqual(len(err.strip().splitlines()), 1, err)
            self.assertTrue(err.startswith("contact_sheet: "), err)
            self.assertIn(mention, err)
            self.assertNotIn("sheet.png", os.listdir(self.dir), args)
            self.assertNotIn("sheet.xyz", os.listdir(self.dir), args)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
