"""Python binding of the siamtrack library (ctypes, over the library's non-throwing calls).

Model and Tracker (further down) follow any number of objects in frames of any size; Library
drives the library's one tracker through track_init and track_run:

    import numpy as np, siamtrack
    tracker = siamtrack.Library()                 # or Library("/path/to/libsiamtrack.so")
    tracker.init("template.mnn", "search.mnn", first_frame, (600, 300, 80, 120))
    box = tracker.run(next_frame)                 # numpy float32 array: x, y, width, height

Frames are numpy arrays of 720 rows x 1280 columns x 3 channels, dtype uint8 (B, G, R as
OpenCV reads them). Boxes are four numbers x, y, width, height in frame pixels, x and y the
top-left corner. Failures raise SiamtrackError subclasses carrying the library's message.

Each loaded copy of the library keeps one tracker, so every Library object loaded from the
same file drives the same tracker. The library's calls must not overlap; this module
serialises them with one lock, so Library objects may be used from several threads (each
call runs whole, but the calls of different threads interleave in any order).
"""

import ast
import ctypes
import ctypes.util
import numbers
import os
import threading

import numpy as np

__all__ = [
    "Library", "SiamtrackError", "InvalidArgumentError", "ModelError", "NotReadyError",
    "TrackerError", "FRAME_SHAPE", "library_version", "__version__",
]

# The version of this module; the library it loads reports its own (library_version()).
__version__ = "0.2.0"

FRAME_SHAPE = (720, 1280, 3)

# Result codes of track_init_checked and track_run_checked.
_OK = 0
_INVALID_ARGUMENT = 1
_MODEL = 2
_NOT_READY = 3
_OTHER = 4


class SiamtrackError(RuntimeError):
    """A failure reported by the library; the message is the library's own."""

    code = _OTHER


class InvalidArgumentError(SiamtrackError, ValueError):
    """An argument the library cannot use: a frame of the wrong form, an unusable box."""

    code = _INVALID_ARGUMENT


class ModelError(SiamtrackError):
    """A model file that cannot be read or does not fit the tracker's model contract."""

    code = _MODEL


class NotReadyError(SiamtrackError):
    """run() without a successful init()."""

    code = _NOT_READY


class TrackerError(SiamtrackError):
    """Any other failure inside the library (image library error, out of memory, ...)."""

    code = _OTHER


_ERRORS = {c.code: c for c in (InvalidArgumentError, ModelError, NotReadyError, TrackerError)}

# Held around every call into a loaded library, together with the reading of its message, so
# that no two calls overlap and a failure is reported with its own message.
_CALL_LOCK = threading.Lock()


def _call_checked(lib, function, *args):
    """Calls one of the library's checked functions under the lock; raises the error class of
    a failed call's result code with the message the library recorded for it."""
    with _CALL_LOCK:
        code = function(*args)
        if code == _OK:
            return
        message = lib.track_last_error()
    message = message.decode("utf-8", "replace") if message else ""
    raise _ERRORS.get(code, TrackerError)(message or "error code %d" % code)


# File names of the library: the runtime name (SONAME) first, then the development link.
_LIBRARY_NAMES = {"nt": ["siamtrack.dll"], "posix": ["libsiamtrack.so.0", "libsiamtrack.so"]}

# Written next to this module by the build (in <build>/python) and by the installation: a
# module that only assigns LIBRARIES, the list of library files that build or installation made.
# It is read as data (never imported or run), and only from this module's own folder.
_PATHS_FILE = "_siamtrack_paths.py"


def _recorded_libraries(here):
    """The library paths recorded next to this module, or [] when there is no record."""
    try:
        with open(os.path.join(here, _PATHS_FILE), encoding="utf-8") as f:
            tree = ast.parse(f.read())
        values = [ast.literal_eval(node.value) for node in tree.body
                  if isinstance(node, ast.Assign)
                  and [getattr(t, "id", None) for t in node.targets] == ["LIBRARIES"]]
    except (OSError, SyntaxError, ValueError):
        return []
    paths = values[-1] if values and isinstance(values[-1], list) else []
    # Only absolute paths: a relative one would depend on the current folder.
    return [p for p in paths if isinstance(p, str) and os.path.isabs(p)]


def _library_candidates():
    """Where this installation put the library, then the system loader's own search.

    Only places that belong to this copy of the module are probed: its own folder and the
    library recorded beside it when it was installed or configured in a build tree. A bare
    file name leaves the search to the system's loader (LD_LIBRARY_PATH, the loader cache and
    the system folders on Linux; the application and system folders on Windows)."""
    here = os.path.dirname(os.path.abspath(__file__))
    names = _LIBRARY_NAMES.get(os.name, _LIBRARY_NAMES["posix"])
    for name in names:
        yield os.path.join(here, name)
    for recorded in _recorded_libraries(here):
        yield recorded
    for name in names:
        yield name
    found = ctypes.util.find_library("siamtrack")
    if found:
        yield found


def _load(path):
    loader = ctypes.WinDLL if os.name == "nt" else ctypes.CDLL  # __stdcall on Windows
    if path is not None:
        return loader(os.fspath(path))
    tried = []
    for candidate in _library_candidates():
        if os.path.sep in candidate and not os.path.exists(candidate):
            tried.append(candidate)
            continue
        try:
            return loader(candidate)
        except OSError:
            tried.append(candidate)
    raise OSError("cannot find the siamtrack library (tried: %s); pass its path to Library()"
                  % ", ".join(tried))


class Library:
    """The siamtrack shared library, loaded from `path`, or else found next to this module,
    where the build or installation of this module recorded it, or by the system's loader."""

    def __init__(self, path=None):
        self._lib = _load(path)
        f = self._lib.track_init_checked
        f.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p]
        f.restype = ctypes.c_int
        f = self._lib.track_run_checked
        f.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        f.restype = ctypes.c_int
        f = self._lib.track_last_error
        f.argtypes = []
        f.restype = ctypes.c_char_p

    def init(self, template_model, search_model, frame, box):
        """Starts tracking the object in `box` of `frame` with the two model files; may be
        called again at any time to restart."""
        template_path = _path_bytes(template_model, "template model path")
        search_path = _path_bytes(search_model, "search model path")
        frame = _frame_array(frame)
        box = _box_array(box)
        _call_checked(self._lib, self._lib.track_init_checked, template_path, search_path,
                      frame.ctypes.data, box.ctypes.data)

    def run(self, frame):
        """Tracks the object into the next frame; returns its box as a float32 array of four
        values x, y, width, height."""
        frame = _frame_array(frame)
        box = np.zeros(4, dtype=np.float32)
        _call_checked(self._lib, self._lib.track_run_checked, frame.ctypes.data,
                      box.ctypes.data)
        return box

    def last_error(self):
        """The message of the calling thread's latest failure in the library ("" if none)."""
        with _CALL_LOCK:
            message = self._lib.track_last_error()
        return message.decode("utf-8", "replace") if message else ""

    def version(self):
        """The loaded library's version, "MAJOR.MINOR.PATCH"."""
        return _version_of(self._lib)


def _version_of(lib):
    f = lib.siamtrack_version
    f.argtypes = []
    f.restype = ctypes.c_char_p
    return f().decode("ascii", "replace")


def library_version(library=None):
    """The version of the library at `library` (None: found as Library finds it),
    "MAJOR.MINOR.PATCH"; this module's own is __version__."""
    return _version_of(_handle_library(library))


def _path_bytes(path, what="model path"):
    """A file path (str, bytes or os.PathLike) as the bytes the library receives; refuses
    anything else and a path with a NUL character, which the library would cut short."""
    try:
        raw = os.fsencode(os.fspath(path))
    except TypeError:
        raise InvalidArgumentError("%s: %r is not a path (str, bytes or os.PathLike)"
                                   % (what, path)) from None
    if b"\0" in raw:
        raise InvalidArgumentError("%s: %r holds a NUL character" % (what, path))
    return raw


def _frame_array(frame):
    """A frame as a C-contiguous 720 x 1280 x 3 uint8 array; refuses any other form."""
    a = np.asarray(frame)
    if a.dtype != np.uint8:
        raise InvalidArgumentError("frame: dtype %s, expected uint8" % a.dtype)
    if a.shape != FRAME_SHAPE:
        raise InvalidArgumentError("frame: shape %s, expected %s" % (a.shape, FRAME_SHAPE))
    return np.ascontiguousarray(a)


def _box_array(box):
    """A box as a float32 array of four finite values x, y, width, height. Only a flat sequence
    (or 1-D array) of four real numbers is accepted: no strings, no nesting."""
    if isinstance(box, (str, bytes)):
        raise InvalidArgumentError("box: %r is not four numbers" % (box,))
    try:
        a = np.asarray(box)
    except (TypeError, ValueError):
        raise InvalidArgumentError("box: %r is not four numbers" % (box,)) from None
    if a.shape != (4,):
        raise InvalidArgumentError("box: %r is not four numbers x, y, width, height (shape %s)"
                                   % (box, a.shape))
    if a.dtype.kind == "O":
        if not all(isinstance(v, numbers.Real) for v in a):
            raise InvalidArgumentError("box: %r holds a value that is not a number" % (box,))
        a = a.astype(np.float64)
    elif a.dtype.kind not in "biuf":
        raise InvalidArgumentError("box: %r holds values of type %s, not numbers" % (box, a.dtype))
    with np.errstate(over="ignore", invalid="ignore"):
        b = np.ascontiguousarray(a, dtype=np.float32)
    if not np.all(np.isfinite(b)):
        raise InvalidArgumentError("box: %r holds a value that is not finite in single precision"
                                   % (box,))
    return b


# ---------------------------------------------------------------------------------------------
# Handle interface: one loaded model shared by any number of trackers, frames of any size.
#
#     model = siamtrack.Model("template.mnn", "search.mnn")   # threads=0: the library's default
#     a, b = siamtrack.Tracker(model), siamtrack.Tracker(model)
#     a.init(frame, (600, 300, 80, 120))
#     box, score = a.update(next_frame)     # float32 array x, y, width, height; score in [0, 1]
#     a.update(rgb_frame, format=siamtrack.RGB)   # R, G, B order (PIL, imageio, matplotlib)
#     (box_a, score_a), (box_b, score_b) = model.update_many([a, b], frame)   # one batched run
#
# Frames are uint8 arrays H x W x 3 (B, G, R, or R, G, B with format=RGB), H x W x 4 (B, G, R, A)
# or H x W (gray), at least 16 x 16. Views whose rows are apart (crops of a larger image) are
# passed with their stride, not copied; other layouts (a step along the columns, rows in
# reverse) are copied first. Different trackers may be updated from different Python threads at
# once (the library runs outside the interpreter lock); calls on one tracker are serialised.

__all__ += ["Model", "Tracker", "BGR", "RGB", "BGRA", "GRAY", "DEFAULT_THREADS", "MAX_THREADS",
            "TRACKING", "LOST"]

_BGR8, _RGB8, _BGRA8, _GRAY8 = 0, 1, 2, 3

# Pixel orders of a frame (the format argument of Tracker.init and Tracker.update).
BGR, RGB, BGRA, GRAY = "BGR", "RGB", "BGRA", "GRAY"
_FORMATS = {BGR: (_BGR8, 3), RGB: (_RGB8, 3), BGRA: (_BGRA8, 4), GRAY: (_GRAY8, 1)}

# Threads per network run: Model(threads=0) takes the library's default (SIAMTRACK_DEFAULT_THREADS
# of siamtrack.h), more than MAX_THREADS are refused.
DEFAULT_THREADS = 4
MAX_THREADS = 64


class _Image(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("stride", ctypes.c_int), ("format", ctypes.c_int)]


class _Result(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float), ("width", ctypes.c_float),
                ("height", ctypes.c_float), ("score", ctypes.c_float)]


_handle_libraries = {}
_handle_libraries_lock = threading.Lock()


def _handle_library(path):
    """The library at `path` (None: found as Library finds it) with the handle calls declared."""
    with _handle_libraries_lock:
        lib = _handle_libraries.get(path)
        if lib is not None:
            return lib
        lib = _load(path)
        p = ctypes.c_void_p
        signatures = {
            "siamtrack_model_load": ([ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                                      ctypes.POINTER(p)], ctypes.c_int),
            "siamtrack_model_release": ([p], None),
            "siamtrack_tracker_create": ([p, ctypes.POINTER(p)], ctypes.c_int),
            "siamtrack_tracker_init": ([p, ctypes.POINTER(_Image),
                                        ctypes.POINTER(ctypes.c_float)], ctypes.c_int),
            "siamtrack_tracker_update": ([p, ctypes.POINTER(_Image), ctypes.POINTER(_Result)],
                                         ctypes.c_int),
            "siamtrack_tracker_update_many": ([ctypes.POINTER(p), ctypes.c_int,
                                               ctypes.POINTER(_Image), ctypes.POINTER(_Result)],
                                              ctypes.c_int),
            "siamtrack_tracker_release": ([p], None),
            "siamtrack_tracker_set_option": ([p, ctypes.c_char_p, ctypes.c_double], ctypes.c_int),
            "siamtrack_tracker_get_option": ([p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double)],
                                             ctypes.c_int),
            "siamtrack_tracker_state": ([p], ctypes.c_int),
            "siamtrack_last_error": ([], ctypes.c_char_p),
        }
        for name, (args, result) in signatures.items():
            f = getattr(lib, name)
            f.argtypes = args
            f.restype = result
        _handle_libraries[path] = lib
        return lib


def _handle_check(lib, code):
    if code == _OK:
        return
    message = lib.siamtrack_last_error().decode("utf-8", "replace")
    raise _ERRORS.get(code, TrackerError)(message or "error code %d" % code)


def _image_of(frame, format=None):
    """(siamtrack_image, array kept alive for the call) for a numpy frame; format is one of
    BGR, RGB, BGRA, GRAY, or None for the one its shape implies (3 channels: BGR)."""
    a = np.asarray(frame)
    if a.dtype != np.uint8:
        raise InvalidArgumentError("frame: dtype %s, expected uint8" % a.dtype)
    if a.ndim == 2:
        channels = 1
    elif a.ndim == 3 and a.shape[2] in (3, 4):
        channels = a.shape[2]
    else:
        raise InvalidArgumentError("frame: shape %s, expected H x W x 3 (B, G, R or R, G, B), "
                                   "H x W x 4 (B, G, R, A) or H x W (gray)" % (a.shape,))
    if format is None:
        format = {1: GRAY, 3: BGR, 4: BGRA}[channels]
    if not isinstance(format, str) or format.upper() not in _FORMATS:
        raise InvalidArgumentError("format: %r is not one of %s" % (format, ", ".join(_FORMATS)))
    fmt, wanted = _FORMATS[format.upper()]
    if wanted != channels:
        raise InvalidArgumentError("frame: shape %s does not hold %s pixels (%d channel%s)"
                                   % (a.shape, format.upper(), wanted, "" if wanted == 1 else "s"))
    height, width = a.shape[0], a.shape[1]
    # Pixels packed within a row, rows at any positive distance: pass the stride. Anything else
    # is copied into packed rows.
    packed_row = (a.strides[1] == channels and (a.ndim == 2 or a.strides[2] == 1))
    if not packed_row or a.strides[0] < width * channels or a.strides[0] > 2**31 - 1:
        a = np.ascontiguousarray(a)
    image = _Image(a.ctypes.data, width, height, a.strides[0], fmt)
    return image, a


class _Handle:
    """A handle of the library, released by close(), by leaving a `with` block or when the
    object is collected."""

    _handle = None
    _release = None  # name of the library's release call

    def close(self):
        handle, self._handle = self._handle, None
        if handle:
            getattr(self._lib, self._release)(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()


class Model(_Handle):
    """A loaded model pair; its weights are held once and shared by every Tracker made from it.
    The weights are freed once the Model and all its trackers are gone (or closed)."""

    _release = "siamtrack_model_release"

    def __init__(self, template, search, threads=0, library=None):
        """threads: threads per network run, 1 to MAX_THREADS, or 0 for the library's default
        (DEFAULT_THREADS), as in siamtrack_model_load."""
        template_path = _path_bytes(template, "template model path")
        search_path = _path_bytes(search, "search model path")
        if isinstance(threads, bool) or not isinstance(threads, numbers.Integral) \
                or not 0 <= threads <= 2**31 - 1:
            raise InvalidArgumentError("threads: %r is not a whole number from 0 to %d"
                                       % (threads, MAX_THREADS))
        self._lib = _handle_library(library)
        self._token = object()  # names this model to the trackers made from it
        handle = ctypes.c_void_p()
        _handle_check(self._lib, self._lib.siamtrack_model_load(
            template_path, search_path, int(threads), ctypes.byref(handle)))
        self._handle = handle

    def update_many(self, trackers, frame, format=None):
        """Follows every tracker's object into `frame` (format as for Tracker.init) in one
        batched run of the search network;
        returns one (box, score) per tracker, in the order given, each exactly what that
        tracker's update(frame) would return (a long-term tracker whose target is lost
        searches for it in the same call; its state is then its `state`). The trackers are
        Trackers made from this model,
        each initialised and none twice; otherwise the call raises (InvalidArgumentError,
        NotReadyError) and no tracker changes."""
        if isinstance(trackers, Tracker):
            raise InvalidArgumentError("update_many takes a sequence of trackers, not one tracker")
        try:
            trackers = list(trackers)
        except TypeError:
            raise InvalidArgumentError("trackers: %r is not a sequence of trackers"
                                       % (trackers,)) from None
        if not trackers:
            raise InvalidArgumentError("update_many needs at least one tracker")
        for i, t in enumerate(trackers):
            if not isinstance(t, Tracker):
                raise InvalidArgumentError("trackers[%d]: %r is not a siamtrack.Tracker" % (i, t))
            if t._model_token is not self._token:
                raise InvalidArgumentError("trackers[%d] was made from another model" % i)
        image, keep = _image_of(frame, format)
        count = len(trackers)
        results = (_Result * count)()
        # Each tracker's lock once (a repeated tracker is the library's to refuse), taken in
        # one order so that concurrent calls on overlapping groups cannot deadlock.
        locks = sorted({id(t._lock): t._lock for t in trackers}.items())
        for _, lock in locks:
            lock.acquire()
        try:
            for i, t in enumerate(trackers):
                if not t._handle:
                    raise InvalidArgumentError("trackers[%d] is closed" % i)
            handles = (ctypes.c_void_p * count)(*[t._handle.value for t in trackers])
            _handle_check(self._lib, self._lib.siamtrack_tracker_update_many(
                handles, count, ctypes.byref(image), results))
        finally:
            for _, lock in reversed(locks):
                lock.release()
        del keep
        return [(np.array([r.x, r.y, r.width, r.height], dtype=np.float32), float(r.score))
                for r in results]


def _option_name(name):
    if not isinstance(name, str):
        raise InvalidArgumentError("option name: %r is not a string" % (name,))
    if "\0" in name:
        raise InvalidArgumentError("option name: %r holds a NUL character" % (name,))
    try:
        return name.encode("ascii")
    except UnicodeEncodeError:
        raise InvalidArgumentError("option name: %r is not a known option" % (name,))


def _option_value(value):
    if isinstance(value, bool):
        return 1.0 if value else 0.0
    if not isinstance(value, numbers.Real):
        raise InvalidArgumentError("option value: %r is not a number" % (value,))
    return float(value)


# States of Tracker.state.
TRACKING = "tracking"
LOST = "lost"


class Tracker(_Handle):
    """One followed object on a Model.

    Options (set_option / get_option, or keywords of the constructor): "long_term" (0 or 1,
    default 0: with 1 a lost target keeps its last confident box while the tracker searches the
    whole frame for it), "lost_score" and "found_score" (the score thresholds of losing and
    finding the target), "search_windows" (network runs per frame while lost). `state` is
    "tracking" or "lost" after the latest init or update."""

    _release = "siamtrack_tracker_release"

    def __init__(self, model, **options):
        if not isinstance(model, Model) or not model._handle:
            raise InvalidArgumentError("Tracker needs an open siamtrack.Model")
        self._lib = model._lib
        self._model_token = model._token  # which Model's update_many may take this tracker
        self._lock = threading.Lock()
        handle = ctypes.c_void_p()
        _handle_check(self._lib, self._lib.siamtrack_tracker_create(model._handle,
                                                                    ctypes.byref(handle)))
        self._handle = handle
        # found_score before lost_score when it grows, and after it when it shrinks, so that
        # the pair stays ordered at every step.
        order = ["long_term", "search_windows"]
        if "found_score" in options and "lost_score" in options \
                and _option_value(options["found_score"]) < self.get_option("lost_score"):
            order += ["lost_score", "found_score"]
        else:
            order += ["found_score", "lost_score"]
        try:
            for name in order + sorted(set(options) - set(order)):
                if name in options:
                    self.set_option(name, options[name])
        except Exception:
            self.close()
            raise

    def set_option(self, name, value):
        """Sets a tracker option by name; InvalidArgumentError, with nothing changed, for an
        unknown name or a value out of range."""
        encoded, number = _option_name(name), _option_value(value)
        with self._lock:
            self._require_open()
            _handle_check(self._lib, self._lib.siamtrack_tracker_set_option(
                self._handle, encoded, number))

    def get_option(self, name):
        """A tracker option's value by name (a float)."""
        encoded = _option_name(name)
        value = ctypes.c_double()
        with self._lock:
            self._require_open()
            _handle_check(self._lib, self._lib.siamtrack_tracker_get_option(
                self._handle, encoded, ctypes.byref(value)))
        return value.value

    @property
    def long_term(self):
        """The long-term mode (the "long_term" option) as a bool."""
        return self.get_option("long_term") != 0.0

    @long_term.setter
    def long_term(self, on):
        self.set_option("long_term", bool(on))

    @property
    def state(self):
        """"tracking" or "lost" after the latest init or update ("tracking" before any)."""
        with self._lock:
            self._require_open()
            code = self._lib.siamtrack_tracker_state(self._handle)
        return LOST if code == 1 else TRACKING

    @property
    def lost(self):
        """True while the target is lost."""
        return self.state == LOST

    def init(self, frame, box, format=None):
        """Starts (or restarts) following the object in `box` (x, y, width, height) of
        `frame`; format: BGR, RGB, BGRA or GRAY (None: BGR, BGRA or GRAY by the shape)."""
        image, keep = _image_of(frame, format)
        b = _box_array(box)
        with self._lock:
            self._require_open()
            _handle_check(self._lib, self._lib.siamtrack_tracker_init(
                self._handle, ctypes.byref(image), b.ctypes.data_as(ctypes.POINTER(ctypes.c_float))))
        del keep

    def update(self, frame, format=None):
        """Follows the object into `frame` (format as for init); returns (box, score): a float32
        array x, y, width, height in the frame's pixels and the target probability in [0, 1]."""
        image, keep = _image_of(frame, format)
        result = _Result()
        with self._lock:
            self._require_open()
            _handle_check(self._lib, self._lib.siamtrack_tracker_update(
                self._handle, ctypes.byref(image), ctypes.byref(result)))
        del keep
        box = np.array([result.x, result.y, result.width, result.height], dtype=np.float32)
        return box, float(result.score)

    def close(self):
        lock = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            super().close()

    def _require_open(self):
        if not self._handle:
            raise InvalidArgumentError("the tracker is closed")
