// SiamtrackHost: tracks an object through a sequence of frame files with the C# binding
// (Siamtrack.cs), as a .NET host application does.
//
//   SiamtrackHost --template T.mnn --search S.mnn --box X,Y,W,H [--out boxes.csv]
//                 [--handle] [--check-models T2,S2] FRAME...
//
// Each FRAME is a file of exactly 2,764,800 bytes: one 1280 x 720 frame, rows top to bottom,
// B, G, R per pixel, no gaps. The boxes go to --out (or standard output) as CSV with the header
// frame,x,y,width,height; frame 0 carries the start box; nine significant digits give back the
// exact float. Without --handle it drives the library's single tracker, with --handle a Model
// and a Tracker of the handle API, and each row also carries the tracking score (the header
// frame,x,y,width,height,score; frame 0 has the score 1).
//
// --check-models first tries to start with the given model pair and reports the outcome on
// standard error ("init: ok", or "init: error CODE: MESSAGE" with the exception's code and
// message); tracking then goes on with --template and --search.
//
// Exit status: 0 when every frame was tracked, 1 on a failure (the --out file is then
// removed), 2 on a usage error.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Text;

namespace Siamtrack.Host
{
    internal sealed class UsageException : Exception
    {
        public UsageException(string message) : base(message) { }
    }

    internal sealed class Options
    {
        public string Template, Search, Out, CheckTemplate, CheckSearch;
        public Box Box;
        public bool HaveBox, Handle;
        public readonly List<string> Frames = new List<string>();
    }

    internal static class Program
    {
        private const string Usage =
            "usage: SiamtrackHost --template FILE --search FILE --box X,Y,W,H [--out FILE]\n" +
            "                     [--handle] [--check-models TEMPLATE,SEARCH] FRAME...\n" +
            "  FRAME: a file of 2,764,800 bytes, one 1280 x 720 frame, B, G, R interleaved\n" +
            "  --handle: track with a Model and a Tracker; the CSV then has a score column\n";

        private static int Main(string[] args)
        {
            Options o;
            try
            {
                o = Parse(args);
            }
            catch (UsageException e)
            {
                Console.Error.Write("SiamtrackHost: " + e.Message + "\n" + Usage);
                return 2;
            }
            if (o == null)
            {
                Console.Write(Usage);
                return 0;
            }
            try
            {
                Track(o);
                return 0;
            }
            catch (Exception e) when (e is SiamtrackException || e is IOException ||
                                      e is ArgumentException || e is UnauthorizedAccessException)
            {
                Console.Error.WriteLine("SiamtrackHost: " + e.Message);
                if (o.Out != null && File.Exists(o.Out))
                    File.Delete(o.Out);
                return 1;
            }
        }

        private static Options Parse(string[] args)
        {
            var o = new Options();
            for (int i = 0; i < args.Length; ++i)
            {
                string a = args[i];
                if (a == "--help" || a == "-h")
                    return null;
                if (a == "--handle")
                {
                    o.Handle = true;
                    continue;
                }
                bool takesValue = a == "--template" || a == "--search" || a == "--out" ||
                                  a == "--box" || a == "--check-models";
                if (takesValue)
                {
                    if (i + 1 >= args.Length)
                        throw new UsageException(a + " needs a value");
                    string v = args[++i];
                    switch (a)
                    {
                        case "--template": o.Template = v; break;
                        case "--search": o.Search = v; break;
                        case "--out": o.Out = v; break;
                        case "--box": o.Box = ParseBox(v); o.HaveBox = true; break;
                        default:
                            string[] pair = v.Split(',');
                            if (pair.Length != 2 || pair[0].Length == 0 || pair[1].Length == 0)
                                throw new UsageException("--check-models needs TEMPLATE,SEARCH, got '" + v + "'");
                            o.CheckTemplate = pair[0];
                            o.CheckSearch = pair[1];
                            break;
                    }
                }
                else if (a.Length > 1 && a[0] == '-')
                {
                    throw new UsageException("unknown option '" + a + "'");
                }
                else
                {
                    o.Frames.Add(a);
                }
            }
            if (o.Template == null || o.Search == null || !o.HaveBox || o.Frames.Count == 0)
                throw new UsageException("--template, --search, --box and at least one frame are needed");
            return o;
        }

        private static Box ParseBox(string text)
        {
            string[] parts = text.Split(',');
            var v = new float[4];
            if (parts.Length != 4)
                throw new UsageException("--box needs X,Y,W,H, got '" + text + "'");
            for (int i = 0; i < 4; ++i)
            {
                if (!float.TryParse(parts[i], NumberStyles.Float, CultureInfo.InvariantCulture, out v[i]))
                    throw new UsageException("--box needs X,Y,W,H, got '" + text + "'");
            }
            return new Box(v[0], v[1], v[2], v[3]);
        }

        private static byte[] ReadFrame(string path)
        {
            var info = new FileInfo(path);
            if (!info.Exists)
                throw new IOException("cannot open frame file '" + path + "'");
            if (info.Length != SingleTracker.FrameBytes)
                throw new IOException(string.Format(CultureInfo.InvariantCulture,
                    "frame file '{0}' has {1} bytes, not {2}", path, info.Length, SingleTracker.FrameBytes));
            return File.ReadAllBytes(path);
        }

        private static string Row(int index, Box b)
        {
            return string.Format(CultureInfo.InvariantCulture, "{0},{1},{2},{3},{4}", index,
                                 Digits(b.X), Digits(b.Y), Digits(b.Width), Digits(b.Height));
        }

        private static string Row(int index, Box b, float score)
        {
            return Row(index, b) + "," + Digits(score);
        }

        // Nine significant digits, as C's %.9g: enough to give back the exact float.
        private static string Digits(float v)
        {
            return ((double)v).ToString("G9", CultureInfo.InvariantCulture);
        }

        private static void Track(Options o)
        {
            byte[] first = ReadFrame(o.Frames[0]);
            if (o.CheckTemplate != null)
            {
                try
                {
                    if (o.Handle)
                        new Model(o.CheckTemplate, o.CheckSearch).Dispose();
                    else
                        SingleTracker.Init(o.CheckTemplate, o.CheckSearch, first, o.Box);
                    Console.Error.WriteLine("init: ok");
                }
                catch (SiamtrackException e)
                {
                    Console.Error.WriteLine("init: error " + (int)e.Code + ": " + e.Message);
                }
            }

            var rows = new StringBuilder(o.Handle ? "frame,x,y,width,height,score\n" : "frame,x,y,width,height\n");
            rows.Append(o.Handle ? Row(0, o.Box, 1f) : Row(0, o.Box)).Append('\n');
            var watch = System.Diagnostics.Stopwatch.StartNew();
            string scores = "";
            if (o.Handle)
            {
                float lowest = 1f, sum = 0f;
                using (var model = new Model(o.Template, o.Search))
                using (var tracker = new Tracker(model))
                {
                    tracker.Init(Image.Bgr(first, SingleTracker.FrameWidth, SingleTracker.FrameHeight), o.Box);
                    for (int i = 1; i < o.Frames.Count; ++i)
                    {
                        Image frame = Image.Bgr(ReadFrame(o.Frames[i]), SingleTracker.FrameWidth,
                                                SingleTracker.FrameHeight);
                        TrackResult r = tracker.Update(frame);
                        rows.Append(Row(i, r.Box, r.Score)).Append('\n');
                        lowest = Math.Min(lowest, r.Score);
                        sum += r.Score;
                    }
                }
                if (o.Frames.Count > 1)
                    scores = string.Format(CultureInfo.InvariantCulture, ", score mean {0:0.000}, lowest {1:0.000}",
                                           sum / (o.Frames.Count - 1), lowest);
            }
            else
            {
                SingleTracker.Init(o.Template, o.Search, first, o.Box);
                for (int i = 1; i < o.Frames.Count; ++i)
                    rows.Append(Row(i, SingleTracker.Run(ReadFrame(o.Frames[i])))).Append('\n');
            }
            if (o.Out == null)
                Console.Write(rows.ToString());
            else
                File.WriteAllText(o.Out, rows.ToString(), new UTF8Encoding(false));
            Console.Error.WriteLine(string.Format(CultureInfo.InvariantCulture,
                "SiamtrackHost: siamtrack {0}, {1} frames tracked in {2} ms{3}",
                Library.Version, o.Frames.Count - 1, watch.ElapsedMilliseconds, scores));
        }
    }
}
