"""Finds the library's Python binding and the model pairs the evaluation runs.

The binding (siamtrack.py) is taken from, in this order:
  1. --binding DIR or the environment variable SIAMTRACK_BINDING: a folder holding siamtrack.py;
  2. the build tree's copy (<build>/bindings/python, then <build>/python), which loads the
     library that build made;
  3. the source tree's copy (bindings/python, then python/), given the library of the build tree
     (<build>/src/api/libsiamtrack.so..., or --library / SIAMTRACK_LIBRARY).
"""
import glob
import importlib.util
import os

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MODULE = "siamtrack.py"
# Written beside the build's and the installation's copies of the module: the library they load.
PATHS_FILE = "_siamtrack_paths.py"
BUILD_COMMAND = ("cmake -S {repo} -B {build} -DCMAKE_BUILD_TYPE=Release && "
                 "cmake --build {build} -j8 --target siamtrack demo_models")


def build_command(build):
    """The commands that make the library, its binding and the demonstration pair in `build`."""
    return BUILD_COMMAND.format(repo=REPO, build=os.path.abspath(build))


class SetupError(RuntimeError):
    """Something the evaluation needs is missing; the message says how to get it."""


def _import_from(path):
    spec = importlib.util.spec_from_file_location("siamtrack", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    for name in ("Model", "Tracker"):
        if not hasattr(module, name):
            raise SetupError("%s has no %s: not the siamtrack binding with the handle interface"
                             % (path, name))
    return module


def find_library(build):
    """The shared library built in `build`, or None."""
    names = []
    for pattern in ("src/api/libsiamtrack.so*", "**/libsiamtrack.so*", "**/siamtrack.dll"):
        names = sorted(glob.glob(os.path.join(build, pattern), recursive=True))
        if names:
            break
    # the runtime name (libsiamtrack.so.0) before the development link and the full version
    names.sort(key=lambda p: (p.count("."), p))
    return names[0] if names else None


def load_binding(build, binding_dir=None, library=None):
    """(module, library path or None): the binding found as the module docstring says, and the
    library path to pass it (None where the module knows its own library)."""
    binding_dir = binding_dir or os.environ.get("SIAMTRACK_BINDING") or None
    library = library or os.environ.get("SIAMTRACK_LIBRARY") or None
    if binding_dir:
        path = os.path.join(binding_dir, MODULE)
        if not os.path.isfile(path):
            raise SetupError("no %s in %s (given as the binding's folder)" % (MODULE, binding_dir))
        if library is None and not os.path.isfile(os.path.join(binding_dir, PATHS_FILE)):
            # a copy that records no library of its own (a source tree's): this build's
            library = find_library(build)
        return _import_from(path), library
    for sub in ("bindings/python", "python"):
        path = os.path.join(build, sub, MODULE)
        if os.path.isfile(path):
            return _import_from(path), library
    for sub in ("bindings/python", "python"):
        path = os.path.join(REPO, sub, MODULE)
        if os.path.isfile(path):
            lib = library or find_library(build)
            if lib is None:
                raise SetupError(
                    "no siamtrack library in the build folder %s; build it with\n  %s"
                    % (build, build_command(build)))
            return _import_from(path), lib
    raise SetupError("the siamtrack binding (%s) is in none of %s/bindings/python, "
                     "%s/python, %s/bindings/python, %s/python"
                     % (MODULE, build, build, REPO, REPO))


def model_pair(choice, build):
    """(label, template path, search path) of a model pair: "demo" names the hand-designed
    demonstration pair of the build (<build>/models/demo); anything else is a folder holding
    template.mnn and search.mnn (or exactly one *template*.mnn and one *search*.mnn)."""
    if choice == "demo":
        folder = os.path.join(build, "models", "demo")
        t, s = os.path.join(folder, "demo_template.mnn"), os.path.join(folder, "demo_search.mnn")
        if not (os.path.isfile(t) and os.path.isfile(s)):
            raise SetupError("the demonstration pair is not in %s; make it with\n  %s"
                             % (folder, build_command(build)))
        return "demo (hand-designed)", t, s
    folder = choice
    if not os.path.isdir(folder):
        raise SetupError("--models %s: not a folder (a folder with template.mnn and search.mnn, "
                         "or 'demo')" % choice)
    t, s = os.path.join(folder, "template.mnn"), os.path.join(folder, "search.mnn")
    if not (os.path.isfile(t) and os.path.isfile(s)):
        ts = glob.glob(os.path.join(folder, "*template*.mnn"))
        ss = glob.glob(os.path.join(folder, "*search*.mnn"))
        if len(ts) != 1 or len(ss) != 1:
            raise SetupError("--models %s: expected template.mnn and search.mnn there" % choice)
        t, s = ts[0], ss[0]
    return os.path.basename(os.path.normpath(folder)), t, s


class TrackerAdapter:
    """One tracker of the binding, with the long-term mode and the state where the binding has
    them. update() returns (box, score, found): found is whether the tracker's state says it
    sees the target, or None where the binding reports no state."""

    def __init__(self, module, model, long_term=False, options=()):
        self.tracker = module.Tracker(model)
        self.has_state = hasattr(self.tracker, "state")
        self._lost = getattr(module, "STATE_LOST", 1)
        settings = ([("long_term", 1)] if long_term else []) + list(options)
        if settings and not hasattr(self.tracker, "set_option"):
            raise SetupError("this build's binding has no tracker options (Tracker.set_option)")
        for name, value in settings:
            try:
                self.tracker.set_option(name, value)
            except (ValueError, RuntimeError) as e:
                raise SetupError("tracker option %s=%s: %s" % (name, value, e)) from None

    def init(self, frame, box):
        self.tracker.init(frame, box)

    def update(self, frame):
        result = self.tracker.update(frame)
        box, score = result[0], result[1]
        if len(result) > 2:   # a binding that returns the state with the box and score
            return box, float(score), self._found(result[2])
        if not self.has_state:
            return box, float(score), None
        s = self.tracker.state
        return box, float(score), self._found(s() if callable(s) else s)

    def _found(self, s):
        if isinstance(s, str):
            return s.lower() != "lost"
        return int(s) != int(self._lost)

    def close(self):
        self.tracker.close()
