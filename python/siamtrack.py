"""Python binding of the siamtrack library (ctypes, over the library's non-throwing calls).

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

import ctypes
import ctypes.util
import numbers
import os
import threading

import numpy as np

__all__ = [
    "Library", "SiamtrackError", "InvalidArgumentError", "ModelError", "NotReadyError",
    "TrackerError", "FRAME_SHAPE",
]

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


def _library_candidates():
    here = os.path.dirname(os.path.abspath(__file__))
    names = {"nt": ["siamtrack.dll", "libsiamtrack.dll"], "posix": ["libsiamtrack.so"]}
    for name in names.get(os.name, ["libsiamtrack.so"]):
        # next to this file, then the lib folder of an installed prefix (share/siamtrack/python)
        yield os.path.join(here, name)
        yield os.path.normpath(os.path.join(here, "..", "..", "..", "lib", name))
        yield os.path.normpath(os.path.join(here, "..", "..", "..", "bin", name))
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
    """The siamtrack shared library, loaded from `path` or found next to this module, in an
    installed prefix or through the system's loader."""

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
        """The message of the library's latest failure ("" if none)."""
        with _CALL_LOCK:
            message = self._lib.track_last_error()
        return message.decode("utf-8", "replace") if message else ""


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
