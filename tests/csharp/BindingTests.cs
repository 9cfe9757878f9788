// Checks of the C# binding (bindings/csharp/Siamtrack.cs) against the library, under Mono.
//
//   BindingTests.exe VERSION TEMPLATE SEARCH [handle]
//
// VERSION is the version the library must report; TEMPLATE and SEARCH a model pair ("-" when
// absent: the checks that track then skip); "handle" adds the checks of the handle API.
// Prints one line a check; exit status 1 when one failed.
using System;
using System.IO;
using Siamtrack;

internal static class BindingTests
{
    private static int failures;
    private static string template, search;

    private static void Check(string name, Action body)
    {
        try
        {
            body();
            Console.WriteLine("ok   " + name);
        }
        catch (Exception e)
        {
            ++failures;
            Console.WriteLine("FAIL " + name + ": " + e.GetType().Name + ": " + e.Message);
        }
    }

    private static void Expect(bool condition, string what)
    {
        if (!condition)
            throw new Exception(what);
    }

    // body must throw T whose message contains text.
    private static void Throws<T>(string text, Action body) where T : Exception
    {
        try
        {
            body();
        }
        catch (T e)
        {
            Expect(e.Message.Contains(text), "message '" + e.Message + "' lacks '" + text + "'");
            return;
        }
        throw new Exception("no " + typeof(T).Name);
    }

    private static byte[] Frame()
    {
        var f = new byte[SingleTracker.FrameBytes];
        for (int i = 0; i < f.Length; ++i)
            f[i] = (byte)((i / 3 % 1280) / 5 + (i % 3) * 40);
        return f;
    }

    private static int Main(string[] args)
    {
        string version = args[0];
        template = args[1];
        search = args[2];
        bool models = File.Exists(template) && File.Exists(search);
        bool handle = args.Length > 3 && args[3] == "handle";
        string missing = Path.Combine(Path.GetTempPath(), "siamtrack-no-such-model.mnn");
        var box = new Box(600, 300, 80, 120);

        Check("version", () => Expect(Library.Version == version, "version " + Library.Version));
        // First: nothing has started the single tracker in this process yet.
        Check("run before init", () => Throws<NotReadyException>("track_init", () => SingleTracker.Run(Frame())));
        Check("missing model", () => Throws<ModelException>(missing, () => SingleTracker.Init(missing, missing, Frame(), box)));
        Check("last error", () => Expect(SingleTracker.LastError.Contains(missing), SingleTracker.LastError));
        Check("NaN box", () => Throws<InvalidArgumentException>("", () => SingleTracker.Init(missing, missing, Frame(), new Box(float.NaN, 0, 10, 10))));
        Check("refused before the call", () =>
        {
            Throws<ArgumentException>("bytes", () => SingleTracker.Run(new byte[100]));
            Throws<ArgumentNullException>("", () => SingleTracker.Run(null));
            Throws<ArgumentException>("NUL", () => SingleTracker.Init("a\0b", search, Frame(), box));
        });
        if (models)
        {
            Check("single tracker follows a still frame", () =>
            {
                byte[] f = Frame();
                SingleTracker.Init(template, search, f, box);
                Box b = SingleTracker.Run(f);
                Expect(Math.Abs(b.X - 600) < 40 && Math.Abs(b.Y - 300) < 40 && b.Width > 10, b.ToString());
            });
        }
        if (handle)
            HandleApi(models, missing, box);
        Console.WriteLine(failures == 0 ? "BindingTests: all passed" : "BindingTests: " + failures + " failed");
        return failures == 0 ? 0 : 1;
    }

    private static void HandleApi(bool models, string missing, Box box)
    {
        Check("handle: missing model", () => Throws<ModelException>(missing, () => new Model(missing, missing)));
        Check("handle: frames the binding refuses", () =>
        {
            var cases = new Action[]
            {
                () => new Image(new byte[16 * 16 * 3 - 1], 16, 16, 48, PixelFormat.Bgr8),
                () => new Image(new byte[16 * 16 * 4], 16, 16, 63, PixelFormat.Bgra8),
                () => new Image(new byte[256], 0, 16, 16, PixelFormat.Gray8),
                () => new Image(new byte[256], 16, 16, 16, (PixelFormat)7),
            };
            foreach (Action c in cases)
                Throws<ArgumentException>("frame", c);
            // A padded stride needs only the last row's pixels, not its padding.
            new Image(new byte[15 * 64 + 48], 16, 16, 64, PixelFormat.Bgr8);
        });
        if (!models)
            return;
        Check("handle: update before init, bad box, then tracking", () =>
        {
            Image frame = Image.Bgr(Frame(), 1280, 720);
            using (var model = new Model(template, search, 1))
            using (var tracker = new Tracker(model))
            {
                Throws<NotReadyException>("", () => tracker.Update(frame));
                Throws<InvalidArgumentException>("box (10, 10, -5, 20)", () => tracker.Init(frame, new Box(10, 10, -5, 20)));
                // Both message functions report this latest failure.
                Expect(SingleTracker.LastError == Library.LastError && Library.LastError.Contains("(10, 10, -5, 20)"),
                       SingleTracker.LastError + " / " + Library.LastError);
                tracker.Init(frame, box);
                TrackResult r = tracker.Update(frame);
                Expect(r.Score >= 0 && r.Score <= 1, "score " + r.Score);
                Expect(Math.Abs(r.Box.X - 600) < 40 && r.Box.Width > 10, r.Box.ToString());
            }
        });
        Check("handle: options and state", () =>
        {
            Image frame = Image.Bgr(Frame(), 1280, 720);
            using (var model = new Model(template, search, 1))
            using (var tracker = new Tracker(model))
            {
                Expect(!tracker.LongTerm && tracker.State == TrackerState.Tracking, "defaults");
                tracker.LongTerm = true;
                tracker.SetOption("search_windows", 2);
                Expect(tracker.GetOption("long_term") == 1 && tracker.GetOption("search_windows") == 2,
                       "options read back");
                Throws<InvalidArgumentException>("known options", () => tracker.SetOption("speed", 1));
                Throws<InvalidArgumentException>("lost_score", () => tracker.SetOption("lost_score", double.NaN));
                Throws<InvalidArgumentException>("search_windows", () => tracker.SetOption("search_windows", 0));
                Throws<ArgumentNullException>("", () => tracker.SetOption(null, 1));
                Expect(tracker.GetOption("search_windows") == 2, "unchanged after refusals");
                tracker.Init(frame, box);
                TrackResult r = tracker.Update(frame);
                Expect(r.State == tracker.State, "the result's state is the tracker's");
            }
        });
        Check("handle: UpdateMany gives the single updates; refused groups change nothing", () =>
        {
            Image frame = Image.Bgr(Frame(), 1280, 720);
            var boxes = new[] { box, new Box(200, 100, 60, 90), new Box(900, 400, 70, 70) };
            using (var model = new Model(template, search, 2))
            using (var other = new Model(template, search, 1))
            using (var stranger = new Tracker(other))
            using (var fresh = new Tracker(model))
            {
                var singles = new Tracker[3];
                var group = new Tracker[3];
                for (int k = 0; k < 3; k++)
                {
                    singles[k] = new Tracker(model);
                    singles[k].Init(frame, boxes[k]);
                    group[k] = new Tracker(model);
                    group[k].Init(frame, boxes[k]);
                }
                stranger.Init(frame, box);
                Throws<InvalidArgumentException>("count 0", () => model.UpdateMany(new Tracker[0], frame));
                Throws<ArgumentNullException>("trackers", () => model.UpdateMany(new[] { group[0], null }, frame));
                Throws<InvalidArgumentException>("same tracker", () => model.UpdateMany(new[] { group[0], group[0] }, frame));
                Throws<InvalidArgumentException>("another model", () => model.UpdateMany(new[] { group[0], stranger }, frame));
                Throws<NotReadyException>("no target", () => model.UpdateMany(new[] { group[1], fresh }, frame));
                for (int i = 0; i < 2; i++)
                {
                    TrackResult[] together = model.UpdateMany(new[] { group[2], group[0], group[1] }, frame);
                    int[] order = { 2, 0, 1 };
                    for (int j = 0; j < 3; j++)
                    {
                        TrackResult alone = singles[order[j]].Update(frame);
                        Box g = together[j].Box, a = alone.Box;
                        Expect(g.X == a.X && g.Y == a.Y && g.Width == a.Width && g.Height == a.Height &&
                               together[j].Score == alone.Score,
                               "tracker " + order[j] + ": " + together[j].Box + " vs " + alone.Box);
                    }
                }
                foreach (Tracker t in singles) t.Dispose();
                foreach (Tracker t in group) t.Dispose();
                Throws<ObjectDisposedException>("", () => model.UpdateMany(group, frame));
            }
        });
        Check("handle: thread counts", () =>
        {
            new Model(template, search, 0).Dispose();
            Throws<InvalidArgumentException>("thread count " + (Library.MaxThreads + 1) + " is more than the " +
                                             Library.MaxThreads + " allowed",
                                             () => new Model(template, search, Library.MaxThreads + 1));
            Throws<InvalidArgumentException>("thread count 1000", () => new Model(template, search, 1000));
            Throws<ArgumentOutOfRangeException>("", () => new Model(template, search, -1));
        });
        Check("handle: a tracker keeps its model alive; disposed objects refuse use", () =>
        {
            Image frame = Image.Bgr(Frame(), 1280, 720);
            var model = new Model(template, search);
            var tracker = new Tracker(model);
            model.Dispose();
            model.Dispose();
            tracker.Init(frame, box);
            tracker.Update(frame);
            Throws<ObjectDisposedException>("", () => new Tracker(model));
            tracker.Dispose();
            Throws<ObjectDisposedException>("", () => tracker.Update(frame));
        });
    }
}
