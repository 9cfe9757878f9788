// siamtrack for .NET: the library's exported functions as P/Invoke declarations
// (NativeMethods) and safe wrappers over them.
//
// One source for every platform: on Windows it loads siamtrack.dll (x64, where the library's
// calling convention and the platform's are the same) from the program's folder or the DLL
// search path; under Mono on Linux the program's .config file maps "siamtrack" to the runtime
// name, which Mono looks for beside the program, then where the system's loader looks (the
// installed /usr/lib/<triplet>/libsiamtrack.so.0, LD_LIBRARY_PATH). app.config beside this file
// holds that map; copy it as <program>.exe.config (bindings/csharp/README.md):
//     <configuration><dllmap dll="siamtrack" target="libsiamtrack.so.0" os="!windows"/></configuration>
//
// Failures of the library become SiamtrackException subclasses carrying the library's own
// message; arguments the library cannot check itself (buffer lengths, strides, paths with an
// embedded NUL) are refused here with ArgumentException before any call.
//
//     using (var model = new Siamtrack.Model("template.mnn", "search.mnn"))
//     using (var tracker = new Siamtrack.Tracker(model)) {
//         tracker.Init(Siamtrack.Image.Bgr(firstFrame, 1280, 720), new Siamtrack.Box(600, 300, 80, 120));
//         Siamtrack.TrackResult r = tracker.Update(Siamtrack.Image.Bgr(nextFrame, 1280, 720));
//     }
//
// or, with the library's single tracker (frames of exactly 1280 x 720 BGR):
//     Siamtrack.SingleTracker.Init("template.mnn", "search.mnn", firstFrame, box);
//     Siamtrack.Box b = Siamtrack.SingleTracker.Run(nextFrame);
using System;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;
using Microsoft.Win32.SafeHandles;

namespace Siamtrack
{
    /// <summary>Result codes of the library's non-throwing calls (SIAMTRACK_OK, SIAMTRACK_ERROR_*).</summary>
    public enum ErrorCode
    {
        Ok = 0,
        InvalidArgument = 1,
        Model = 2,
        NotReady = 3,
        Other = 4,
    }

    /// <summary>Pixel formats of the handle API's frames (SIAMTRACK_BGR8 ...).</summary>
    public enum PixelFormat
    {
        Bgr8 = 0,
        Rgb8 = 1,
        Bgra8 = 2,
        Gray8 = 3,
    }

    /// <summary>siamtrack_image: a frame the library reads in place.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct NativeImage
    {
        public IntPtr Data;
        public int Width;
        public int Height;
        public int Stride;
        public int Format;
    }

    /// <summary>siamtrack_result: the box and the tracking score of an update.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct NativeResult
    {
        public float X;
        public float Y;
        public float Width;
        public float Height;
        public float Score;
    }

    /// <summary>The exported functions of the library, declared as they are.</summary>
    /// <remarks>track_init and track_run report failures as C++ exceptions, which must not
    /// reach managed code: use the _checked forms (or the wrappers of this file).</remarks>
    public static class NativeMethods
    {
        public const string LibraryName = "siamtrack";
        private const CallingConvention Call = CallingConvention.StdCall;

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true,
                   CharSet = CharSet.Ansi, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern void track_init([MarshalAs(UnmanagedType.LPStr)] string templateModelPath,
                                             [MarshalAs(UnmanagedType.LPStr)] string searchModelPath,
                                             byte[] frame, float[] box);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern void track_run(byte[] frame, [Out] float[] box);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true,
                   CharSet = CharSet.Ansi, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int track_init_checked([MarshalAs(UnmanagedType.LPStr)] string templateModelPath,
                                                    [MarshalAs(UnmanagedType.LPStr)] string searchModelPath,
                                                    byte[] frame, float[] box);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern int track_run_checked(byte[] frame, [Out] float[] box);

        /// <summary>A pointer to the library's own string: read it, never free it.</summary>
        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern IntPtr track_last_error();

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern IntPtr siamtrack_version();

        // The handle API: any number of trackers, frames of any size and four pixel formats.

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true,
                   CharSet = CharSet.Ansi, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int siamtrack_model_load([MarshalAs(UnmanagedType.LPStr)] string templateModelPath,
                                                      [MarshalAs(UnmanagedType.LPStr)] string searchModelPath,
                                                      int threads, out ModelHandle model);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern void siamtrack_model_release(IntPtr model);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern int siamtrack_tracker_create(ModelHandle model, out TrackerHandle tracker);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern int siamtrack_tracker_init(TrackerHandle tracker, ref NativeImage frame,
                                                        float[] box);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern int siamtrack_tracker_update(TrackerHandle tracker, ref NativeImage frame,
                                                          out NativeResult result);

        /// <summary>trackers: count tracker pointers (siamtrack_tracker* const*); results:
        /// count results, written only on success.</summary>
        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern int siamtrack_tracker_update_many(IntPtr[] trackers, int count,
                                                               ref NativeImage frame,
                                                               [Out] NativeResult[] results);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern void siamtrack_tracker_release(IntPtr tracker);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true,
                   CharSet = CharSet.Ansi, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int siamtrack_tracker_set_option(TrackerHandle tracker,
                                                              [MarshalAs(UnmanagedType.LPStr)] string name,
                                                              double value);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true,
                   CharSet = CharSet.Ansi, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int siamtrack_tracker_get_option(TrackerHandle tracker,
                                                              [MarshalAs(UnmanagedType.LPStr)] string name,
                                                              out double value);

        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern int siamtrack_tracker_state(TrackerHandle tracker);

        /// <summary>The calling thread's latest handle-API message: read it, never free it.</summary>
        [DllImport(LibraryName, CallingConvention = Call, ExactSpelling = true)]
        public static extern IntPtr siamtrack_last_error();
    }

    /// <summary>A loaded model pair (siamtrack_model*); released with siamtrack_model_release.</summary>
    public sealed class ModelHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        private ModelHandle() : base(true) { }

        protected override bool ReleaseHandle()
        {
            NativeMethods.siamtrack_model_release(handle);
            return true;
        }
    }

    /// <summary>One followed object (siamtrack_tracker*); released with siamtrack_tracker_release.</summary>
    public sealed class TrackerHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        private TrackerHandle() : base(true) { }

        protected override bool ReleaseHandle()
        {
            NativeMethods.siamtrack_tracker_release(handle);
            return true;
        }
    }

    /// <summary>A failure reported by the library; the message is the library's own.</summary>
    public class SiamtrackException : Exception
    {
        public SiamtrackException(ErrorCode code, string message) : base(message) { Code = code; }

        /// <summary>The library's result code.</summary>
        public ErrorCode Code { get; private set; }

        internal static void Check(int code, Func<IntPtr> lastError)
        {
            if (code == (int)ErrorCode.Ok)
                return;
            string message = Native.String(lastError());
            if (message.Length == 0)
                message = "siamtrack error code " + code.ToString(CultureInfo.InvariantCulture);
            switch ((ErrorCode)code)
            {
                case ErrorCode.InvalidArgument: throw new InvalidArgumentException(message);
                case ErrorCode.Model: throw new ModelException(message);
                case ErrorCode.NotReady: throw new NotReadyException(message);
                default: throw new TrackerException((ErrorCode)code, message);
            }
        }
    }

    /// <summary>An argument the library refused: an unusable box, frame, format or stride.</summary>
    public sealed class InvalidArgumentException : SiamtrackException
    {
        public InvalidArgumentException(string message) : base(ErrorCode.InvalidArgument, message) { }
    }

    /// <summary>A model file that cannot be read or does not fit the tracker's model contract.</summary>
    public sealed class ModelException : SiamtrackException
    {
        public ModelException(string message) : base(ErrorCode.Model, message) { }
    }

    /// <summary>Tracking asked for before a successful initialisation.</summary>
    public sealed class NotReadyException : SiamtrackException
    {
        public NotReadyException(string message) : base(ErrorCode.NotReady, message) { }
    }

    /// <summary>Any other failure inside the library (image library error, out of memory, ...).</summary>
    public sealed class TrackerException : SiamtrackException
    {
        public TrackerException(ErrorCode code, string message) : base(code, message) { }
    }

    /// <summary>A box in frame pixels: top-left corner, width and height.</summary>
    public struct Box
    {
        public float X, Y, Width, Height;

        public Box(float x, float y, float width, float height)
        {
            X = x; Y = y; Width = width; Height = height;
        }

        internal float[] ToArray() { return new[] { X, Y, Width, Height }; }

        internal static Box FromArray(float[] v) { return new Box(v[0], v[1], v[2], v[3]); }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "{0},{1},{2},{3}", X, Y, Width, Height);
        }
    }

    /// <summary>Whether a tracker has its target (SIAMTRACK_STATE_*).</summary>
    public enum TrackerState
    {
        Tracking = 0,
        Lost = 1,
    }

    /// <summary>The outcome of Tracker.Update: the box, the target probability in [0, 1] and the
    /// state after the update (while Lost, the box is the last confident one).</summary>
    public struct TrackResult
    {
        public Box Box;
        public float Score;
        public TrackerState State;
    }

    /// <summary>A frame for the handle API: pixels in a managed array, read in place.</summary>
    public sealed class Image
    {
        public Image(byte[] pixels, int width, int height, int stride, PixelFormat format)
        {
            if (pixels == null)
                throw new ArgumentNullException("pixels");
            if (width <= 0 || height <= 0)
                throw new ArgumentException(string.Format(CultureInfo.InvariantCulture,
                    "frame: {0} x {1} is not a frame size", width, height));
            long row = (long)width * Channels(format);
            if (stride < row)
                throw new ArgumentException(string.Format(CultureInfo.InvariantCulture,
                    "frame: stride {0} is shorter than a row of {1} bytes", stride, row));
            // The library reads stride * (height - 1) + row bytes: all of them must be in the array.
            long needed = (long)stride * (height - 1) + row;
            if (pixels.LongLength < needed)
                throw new ArgumentException(string.Format(CultureInfo.InvariantCulture,
                    "frame: {0} bytes, a {1} x {2} {3} frame with stride {4} needs {5}",
                    pixels.LongLength, width, height, format, stride, needed));
            Pixels = pixels; Width = width; Height = height; Stride = stride; Format = format;
        }

        /// <summary>B, G, R rows without gaps, the layout OpenCV and the single tracker use.</summary>
        public static Image Bgr(byte[] pixels, int width, int height)
        {
            return new Image(pixels, width, height, checked(width * 3), PixelFormat.Bgr8);
        }

        public byte[] Pixels { get; private set; }
        public int Width { get; private set; }
        public int Height { get; private set; }
        public int Stride { get; private set; }
        public PixelFormat Format { get; private set; }

        internal static int Channels(PixelFormat format)
        {
            switch (format)
            {
                case PixelFormat.Bgr8:
                case PixelFormat.Rgb8: return 3;
                case PixelFormat.Bgra8: return 4;
                case PixelFormat.Gray8: return 1;
                default: throw new ArgumentException("frame: unknown pixel format " + (int)format);
            }
        }

        // Pins the pixels for the duration of one call.
        internal int Call(Func<NativeImage, int> call)
        {
            GCHandle pin = GCHandle.Alloc(Pixels, GCHandleType.Pinned);
            try
            {
                var native = new NativeImage
                {
                    Data = pin.AddrOfPinnedObject(), Width = Width, Height = Height,
                    Stride = Stride, Format = (int)Format,
                };
                return call(native);
            }
            finally
            {
                pin.Free();
            }
        }
    }

    /// <summary>A model pair loaded once; any number of trackers share its weights.</summary>
    public sealed class Model : IDisposable
    {
        private readonly ModelHandle handle;

        /// <param name="threads">threads per network run, 1 to Library.MaxThreads; 0 for the
        /// library's default (Library.DefaultThreads)</param>
        public Model(string templateModelPath, string searchModelPath, int threads = 0)
        {
            Native.CheckPath(templateModelPath, "templateModelPath");
            Native.CheckPath(searchModelPath, "searchModelPath");
            if (threads < 0)
                throw new ArgumentOutOfRangeException("threads", threads, "threads: 0 or more");
            // More than Library.MaxThreads: the library refuses them with its own message.
            ModelHandle h;
            handle = Native.Created(NativeMethods.siamtrack_model_load(templateModelPath, searchModelPath,
                                                                       threads, out h), h);
        }

        internal ModelHandle Handle { get { return Native.Open(handle, "Siamtrack.Model"); } }

        /// <summary>Follows every tracker's object into frame in one batched run of the search
        /// network (a long-term tracker whose target is lost searches for it in the same call).
        /// Result i is trackers[i]'s, exactly what trackers[i].Update(frame) would give, its
        /// state included.
        /// The trackers are made from this model, initialised and distinct; otherwise the
        /// library's refusal is thrown (InvalidArgumentException, NotReadyException) and no
        /// tracker changes.</summary>
        public TrackResult[] UpdateMany(Tracker[] trackers, Image frame)
        {
            if (trackers == null)
                throw new ArgumentNullException("trackers");
            if (frame == null)
                throw new ArgumentNullException("frame");
            for (int i = 0; i < trackers.Length; i++)
                if (trackers[i] == null)
                    throw new ArgumentNullException("trackers",
                        "trackers[" + i.ToString(CultureInfo.InvariantCulture) + "] is null");
            var handles = new TrackerHandle[trackers.Length];
            for (int i = 0; i < trackers.Length; i++)
                handles[i] = trackers[i].OpenHandle;
            var native = new NativeResult[trackers.Length];
            // Each handle stays valid until the call returns, even if a tracker is disposed
            // on another thread meanwhile.
            var pointers = new IntPtr[trackers.Length];
            var states = new TrackerState[trackers.Length];
            int held = 0;
            try
            {
                for (; held < handles.Length; held++)
                {
                    bool added = false;
                    handles[held].DangerousAddRef(ref added);
                    pointers[held] = handles[held].DangerousGetHandle();
                }
                SiamtrackException.Check(
                    frame.Call(n => NativeMethods.siamtrack_tracker_update_many(
                        pointers, pointers.Length, ref n, native)),
                    NativeMethods.siamtrack_last_error);
                for (int i = 0; i < handles.Length; i++)
                    states[i] = (TrackerState)NativeMethods.siamtrack_tracker_state(handles[i]);
            }
            finally
            {
                for (int i = 0; i < held; i++)
                    handles[i].DangerousRelease();
            }
            var results = new TrackResult[native.Length];
            for (int i = 0; i < native.Length; i++)
                results[i] = new TrackResult
                {
                    Box = new Box(native[i].X, native[i].Y, native[i].Width, native[i].Height),
                    Score = native[i].Score,
                    State = states[i],
                };
            return results;
        }

        /// <summary>Releases this reference; trackers made from the model keep it alive.</summary>
        public void Dispose() { handle.Dispose(); }
    }

    /// <summary>One followed object. Use one tracker from one thread at a time.</summary>
    public sealed class Tracker : IDisposable
    {
        private readonly TrackerHandle handle;

        public Tracker(Model model)
        {
            if (model == null)
                throw new ArgumentNullException("model");
            TrackerHandle h;
            handle = Native.Created(NativeMethods.siamtrack_tracker_create(model.Handle, out h), h);
        }

        /// <summary>Starts (or restarts) following the object in box of frame.</summary>
        public void Init(Image frame, Box box)
        {
            if (frame == null)
                throw new ArgumentNullException("frame");
            float[] b = box.ToArray();
            TrackerHandle h = Handle;
            SiamtrackException.Check(frame.Call(n => NativeMethods.siamtrack_tracker_init(h, ref n, b)),
                                     NativeMethods.siamtrack_last_error);
        }

        /// <summary>Follows the object into the next frame.</summary>
        public TrackResult Update(Image frame)
        {
            if (frame == null)
                throw new ArgumentNullException("frame");
            var result = new NativeResult();
            TrackerHandle h = Handle;
            SiamtrackException.Check(frame.Call(n => NativeMethods.siamtrack_tracker_update(h, ref n, out result)),
                                     NativeMethods.siamtrack_last_error);
            return new TrackResult
            {
                Box = new Box(result.X, result.Y, result.Width, result.Height), Score = result.Score,
                State = State,
            };
        }

        /// <summary>Sets a tracker option by name ("long_term", "lost_score", "found_score",
        /// "search_windows"); an unknown name or a value out of range is an
        /// InvalidArgumentException and changes nothing.</summary>
        public void SetOption(string name, double value)
        {
            CheckName(name);
            SiamtrackException.Check(NativeMethods.siamtrack_tracker_set_option(Handle, name, value),
                                     NativeMethods.siamtrack_last_error);
        }

        /// <summary>A tracker option's value by name.</summary>
        public double GetOption(string name)
        {
            CheckName(name);
            double value;
            SiamtrackException.Check(NativeMethods.siamtrack_tracker_get_option(Handle, name, out value),
                                     NativeMethods.siamtrack_last_error);
            return value;
        }

        /// <summary>The long-term mode ("long_term"): a lost target keeps its last confident box
        /// while the tracker searches the whole frame for it.</summary>
        public bool LongTerm
        {
            get { return GetOption("long_term") != 0.0; }
            set { SetOption("long_term", value ? 1.0 : 0.0); }
        }

        /// <summary>The state after the latest Init or Update.</summary>
        public TrackerState State
        {
            get { return (TrackerState)NativeMethods.siamtrack_tracker_state(Handle); }
        }

        private static void CheckName(string name)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            if (name.IndexOf('\0') >= 0)
                throw new ArgumentException("name: the option name holds a NUL character", "name");
        }

        private TrackerHandle Handle { get { return Native.Open(handle, "Siamtrack.Tracker"); } }

        internal TrackerHandle OpenHandle { get { return Handle; } }

        public void Dispose() { handle.Dispose(); }
    }

    /// <summary>The library's single tracker (track_init_checked / track_run_checked): frames of
    /// exactly 1280 x 720 pixels, B, G, R rows without gaps. One per loaded copy of the
    /// library; calls must not overlap.</summary>
    public static class SingleTracker
    {
        public const int FrameWidth = 1280;
        public const int FrameHeight = 720;
        public const int FrameBytes = FrameWidth * FrameHeight * 3;

        public static void Init(string templateModelPath, string searchModelPath, byte[] frame, Box box)
        {
            Native.CheckPath(templateModelPath, "templateModelPath");
            Native.CheckPath(searchModelPath, "searchModelPath");
            CheckFrame(frame);
            SiamtrackException.Check(
                NativeMethods.track_init_checked(templateModelPath, searchModelPath, frame, box.ToArray()),
                NativeMethods.track_last_error);
        }

        public static Box Run(byte[] frame)
        {
            CheckFrame(frame);
            var box = new float[4];
            SiamtrackException.Check(NativeMethods.track_run_checked(frame, box), NativeMethods.track_last_error);
            return Box.FromArray(box);
        }

        /// <summary>The message of the latest failed call ("" if none).</summary>
        public static string LastError { get { return Native.String(NativeMethods.track_last_error()); } }

        private static void CheckFrame(byte[] frame)
        {
            if (frame == null)
                throw new ArgumentNullException("frame");
            if (frame.Length != FrameBytes)
                throw new ArgumentException(string.Format(CultureInfo.InvariantCulture,
                    "frame: {0} bytes, expected {1} (1280 x 720 x 3)", frame.Length, FrameBytes), "frame");
        }
    }

    /// <summary>The library as a whole.</summary>
    public static class Library
    {
        /// <summary>The loaded library's version, "MAJOR.MINOR.PATCH".</summary>
        public static string Version { get { return Native.String(NativeMethods.siamtrack_version()); } }

        /// <summary>Threads per network run when a Model is given 0 (SIAMTRACK_DEFAULT_THREADS).</summary>
        public const int DefaultThreads = 4;

        /// <summary>The most threads per network run a Model takes (SIAMTRACK_MAX_THREADS).</summary>
        public const int MaxThreads = 64;

        /// <summary>The calling thread's latest failure message of any of the library's calls
        /// ("" if none).</summary>
        public static string LastError { get { return Native.String(NativeMethods.siamtrack_last_error()); } }
    }

    internal static class Native
    {
        // The library's strings are NUL-terminated UTF-8 (its messages quote paths as given).
        internal static string String(IntPtr text)
        {
            if (text == IntPtr.Zero)
                return "";
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
                ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        // The handle a create call gave, or its failure as an exception (the handle released).
        internal static T Created<T>(int code, T handle) where T : SafeHandle
        {
            if (code != (int)ErrorCode.Ok)
            {
                if (handle != null)
                    handle.Dispose();
                SiamtrackException.Check(code, NativeMethods.siamtrack_last_error);
            }
            return handle;
        }

        // The handle while its owner is not disposed.
        internal static T Open<T>(T handle, string owner) where T : SafeHandle
        {
            if (handle.IsClosed)
                throw new ObjectDisposedException(owner);
            return handle;
        }

        // A NUL would silently cut the path the library sees.
        internal static void CheckPath(string path, string name)
        {
            if (path == null)
                throw new ArgumentNullException(name);
            if (path.IndexOf('\0') >= 0)
                throw new ArgumentException(name + ": the path holds a NUL character", name);
        }
    }
}
