"""Where bindings/python/siamtrack.py loads the library from when given no path.

Usage: python3 python_loader_test.py LIBRARY BUILD_PYTHON_DIR
LIBRARY is the built libsiamtrack.so, BUILD_PYTHON_DIR the build tree's copy of the module
(<build>/python). Each case runs in a fresh interpreter and reads which siamtrack library files
the process mapped.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LIBRARY, BUILD_PYTHON = os.path.realpath(sys.argv[1]), sys.argv[2]
SOURCE_MODULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bindings",
                             "python", "siamtrack.py")

PROBE = """
import sys
sys.path.insert(0, sys.argv[1])
import siamtrack
try:
    siamtrack.Library()
except OSError:
    pass
for line in open("/proc/self/maps"):
    path = line.split()[-1]
    if path.startswith("/") and "libsiamtrack" in path:
        print(path)
"""


def loaded_libraries(module_dir, cwd):
    """The siamtrack library files a fresh interpreter maps after Library()."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    p = subprocess.run([sys.executable, "-c", PROBE, module_dir], cwd=cwd, env=env,
                       capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        raise AssertionError(p.stderr)
    return {os.path.realpath(line) for line in p.stdout.split()}


def record(module_dir, paths):
    with open(os.path.join(module_dir, "_siamtrack_paths.py"), "w") as f:
        f.write("LIBRARIES = %r\n" % (paths,))


@unittest.skipUnless(os.path.exists("/proc/self/maps"), "needs /proc/self/maps (Linux)")
class LibrarySearch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def place(self, relative):
        """A copy of the library at root/relative; returns its path."""
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(LIBRARY, path)
        return path

    def module(self, relative):
        """A copy of the module in root/relative; returns the folder."""
        folder = os.path.join(self.root, relative)
        os.makedirs(folder, exist_ok=True)
        shutil.copy(SOURCE_MODULE, folder)
        return folder

    def test_libraries_in_ancestor_or_current_folders_are_never_loaded(self):
        # A checkout three levels below a folder anyone can write to: its lib/ and bin/, and the
        # current folder, are not where this installation put the library.
        planted = {self.place("lib/libsiamtrack.so"), self.place("bin/libsiamtrack.so"),
                   self.place("lib/libsiamtrack.so.0"), self.place("cwd/libsiamtrack.so.0"),
                   self.place("cwd/lib/libsiamtrack.so.0")}
        folder = self.module("a/b/python")
        record(folder, ["lib/libsiamtrack.so.0"])  # relative records are ignored
        loaded = loaded_libraries(folder, os.path.join(self.root, "cwd"))
        self.assertFalse(loaded & planted, "loaded a planted library: %s" % (loaded & planted))

    def test_the_recorded_or_adjacent_library_is_loaded(self):
        cases = [
            # (files placed, record, expected library)
            (["elsewhere/libsiamtrack.so.0"], ["/nonexistent/libsiamtrack.so.0",
                                               "elsewhere/libsiamtrack.so.0"],
             "elsewhere/libsiamtrack.so.0"),
            (["m/libsiamtrack.so.0", "elsewhere/libsiamtrack.so.0"],
             ["elsewhere/libsiamtrack.so.0"], "m/libsiamtrack.so.0"),
        ]
        for placed, recorded, expected in cases:
            with self.subTest(expected=expected):
                shutil.rmtree(self.root)
                os.makedirs(self.root)
                for p in placed:
                    self.place(p)
                folder = self.module("m")
                record(folder, [r if r.startswith("/") else os.path.join(self.root, r)
                                for r in recorded])
                self.assertEqual(loaded_libraries(folder, self.root),
                                 {os.path.join(self.root, expected)})

    def test_the_build_trees_module_loads_that_build(self):
        self.assertEqual(loaded_libraries(BUILD_PYTHON, self.root), {LIBRARY})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
