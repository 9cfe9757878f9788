#!/usr/bin/python3
"""Checks of the Windows build (siamtrack.dll and siamtrack_win_host.exe), run by CTest.

  windows_checks.py exports OBJDUMP DLL HEADER
      the DLL exports exactly the functions HEADER declares, under their plain names
  windows_checks.py imports OBJDUMP FILE...
      every FILE imports only system DLLs of Windows
  windows_checks.py linux-boxes HOST REFERENCE_TOOL ARG...
      runs the Linux reference tool (frame files and Linux boxes) when the Windows host is built
  windows_checks.py track WINE_RUN PREFIX HOST FRAMES TEMPLATE SEARCH BOX COUNT TOLERANCE
      the host tracks COUNT frames under Wine; its boxes agree with FRAMES/linux_boxes.csv
  windows_checks.py missing-model WINE_RUN PREFIX HOST FRAMES TEMPLATE SEARCH BOX COUNT TOLERANCE
      track_init_checked on a missing model file reports the model error with a message that
      names the file, then the host tracks COUNT frames with the good models

  windows_checks.py import-library READOBJ LIB HEADER
      the MSVC import library LIB (llvm-readobj) names siamtrack.dll and every function of HEADER
  windows_checks.py version-resource WINDRES DLL VERSION
      the DLL's version resource, read back, carries VERSION, the product name and a description
  windows_checks.py msvc-link CLANG LLD_LINK LIB INCLUDE WINE_RUN PREFIX DLL WORK
      a C program compiled for the MSVC target links against LIB with lld-link (the linker that
      takes Microsoft's options and formats) and runs under Wine beside DLL
  windows_checks.py bundle ZIP HEADER
      the Windows bundle holds the files its README promises

Exit status 77 (a skip) when a file that the check needs has not been built or is absent;
with SIAMTRACK_WINDOWS_REQUIRED=1 in the environment a missing Windows build output fails.
"""
import csv
import os
import re
import shutil
import subprocess
import sys
import zipfile

SKIP = 77

# DLLs that every Windows installation has; anything else would have to ship beside the DLL.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll", "user32.dll", "gdi32.dll",
    "shell32.dll", "ole32.dll", "oleaut32.dll", "ws2_32.dll", "bcrypt.dll", "shlwapi.dll",
    "comdlg32.dll", "version.dll", "winmm.dll", "ucrtbase.dll",
}

MODEL_ERROR = 2  # SIAMTRACK_ERROR_MODEL


def need(path, what, built=False):
    """Skips unless path exists; fails instead for build output when the build is required."""
    if not os.path.exists(path):
        if built and os.environ.get("SIAMTRACK_WINDOWS_REQUIRED") == "1":
            print(f"FAIL: {what} {path} is absent")
            sys.exit(1)
        print(f"SKIP: {what} {path} is absent")
        sys.exit(SKIP)


def objdump(tool, path):
    return subprocess.run([tool, "-p", path], check=True, capture_output=True, text=True).stdout


def exported_names(dump):
    """Names of the export table's [Ordinal/Name Pointer] section."""
    names = []
    inside = False
    for line in dump.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            inside = True
            continue
        if inside:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if not m:
                break
            names.append(m.group(1))
    return names


def declared_functions(header):
    with open(header, encoding="utf-8") as f:
        text = f.read()
    return sorted(set(re.findall(r"SIAMTRACK_API\s+[^;(]*?SIAMTRACK_CALL\s+(\w+)\s*\(", text)))


def check_exports(tool, dll, header):
    need(dll, "the Windows library (scripts/build-windows.sh builds it)", built=True)
    names = exported_names(objdump(tool, dll))
    expected = declared_functions(header)
    print("exports:", " ".join(names))
    print("declared:", " ".join(expected))
    if not expected:
        print(f"FAIL: no exported function found in {header}")
        return 1
    if sorted(names) != expected:
        print(f"FAIL: {dll} exports {sorted(names)}, the header declares {expected}")
        return 1
    return 0


def check_imports(tool, files):
    status = 0
    for path in files:
        need(path, "the Windows build output", built=True)
        dlls = re.findall(r"DLL Name:\s*(\S+)", objdump(tool, path))
        print(f"{os.path.basename(path)} imports: {' '.join(dlls)}")
        others = [d for d in dlls if d.lower() not in SYSTEM_DLLS
                  and not d.lower().startswith("api-ms-win-")]
        if others:
            print(f"FAIL: {path} needs non-system DLLs: {' '.join(others)}")
            status = 1
    return status


def windows_path(path):
    """The path Wine maps an absolute Linux path to (drive Z: is the Linux root)."""
    return "Z:" + os.path.abspath(path)


def read_boxes(path):
    """(frame, [x, y, width, height]) of each row; a score column after the box is left out."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0][:5] != ["frame", "x", "y", "width", "height"]:
        raise ValueError(f"{path}: not a box file")
    return [(int(r[0]), [float(v) for v in r[1:5]]) for r in rows[1:]]


def read_scores(path):
    """The score column of a box file, or None when it has none."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if "score" not in rows[0]:
        return None
    k = rows[0].index("score")
    return [float(r[k]) for r in rows[1:]]


def run_host(wine_run, prefix, host, frames, template, search, box, count, out, extra=()):
    frame_files = [windows_path(os.path.join(frames, f"frame_{i:03d}.bgr"))
                   for i in range(count + 1)]
    for f in frame_files:
        need(f[2:], "frame file")
    command = ["bash", wine_run, prefix, host, "--template", windows_path(template),
               "--search", windows_path(search), "--box", box, "--out", windows_path(out),
               *extra, *frame_files]
    result = subprocess.run(command, capture_output=True, text=True, timeout=1200)
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    return result


def compare(out, reference, count, tolerance):
    boxes = read_boxes(out)
    linux = read_boxes(reference)[:count + 1]
    if len(boxes) != count + 1 or len(linux) != count + 1:
        print(f"FAIL: {len(boxes)} Windows rows and {len(linux)} Linux rows, {count + 1} expected")
        return 1
    worst, worst_frame = 0.0, 0
    for (i, w), (j, l) in zip(boxes, linux):
        if i != j:
            print(f"FAIL: frame {i} against frame {j}")
            return 1
        diff = max(abs(a - b) for a, b in zip(w, l))
        if diff != diff or any(v != v for v in w):
            print(f"FAIL: frame {i}: not a number {w} against {l}")
            return 1
        if diff > worst:
            worst, worst_frame = diff, i
    print(f"largest box difference Windows vs Linux: {worst:.3g} px (frame {worst_frame}) "
          f"over {count} tracked frames, tolerance {tolerance} px")
    if worst > tolerance:
        w, l = boxes[worst_frame][1], linux[worst_frame][1]
        print(f"FAIL: frame {worst_frame}: Windows {w}, Linux {l}")
        return 1
    return 0


def check_track(args, check_missing):
    wine_run, prefix, host, frames, template, search, box, count, tolerance = args
    count, tolerance = int(count), float(tolerance)
    need(host, "the Windows host program (scripts/build-windows.sh builds it)", built=True)
    need(os.path.join(os.path.dirname(host), "siamtrack.dll"), "the Windows library", built=True)
    need(template, "the fixture model")
    need(search, "the fixture model")
    reference = os.path.join(frames, "linux_boxes.csv")
    need(reference, "the Linux boxes")
    name = "missing_model" if check_missing else "track"
    out = os.path.join(frames, f"windows_boxes_{name}.csv")
    if os.path.exists(out):
        os.remove(out)
    extra = ()
    missing = os.path.join(frames, "no-such-template.mnn")
    if check_missing:
        extra = ("--check-models", f"{windows_path(missing)},{windows_path(search)}")
    result = run_host(wine_run, prefix, host, frames, template, search, box, count, out, extra)
    if result.returncode != 0:
        print(f"FAIL: the host program exited with {result.returncode}")
        return 1
    if check_missing:
        m = re.search(r"^track_init_checked: error (\d+): (.*)$", result.stderr, re.M)
        if not m:
            print("FAIL: track_init_checked did not report an error for the missing model")
            return 1
        code, message = int(m.group(1)), m.group(2)
        if code != MODEL_ERROR:
            print(f"FAIL: track_init_checked returned {code}, the model error is {MODEL_ERROR}")
            return 1
        if "no-such-template.mnn" not in message:
            print(f"FAIL: the message '{message}' does not name the missing file")
            return 1
    return compare(out, reference, count, tolerance)


def check_import_library(readobj, lib, header):
    need(lib, "the import library (scripts/build-windows.sh makes it with llvm-dlltool)", built=True)
    dump = subprocess.run([readobj, lib], check=True, capture_output=True, text=True).stdout
    # Each import member: "File: siamtrack.dll", "Format: COFF-import-file", "Symbol: ..." lines.
    members = [m for m in dump.split("\nFile: ")[1:] if "COFF-import-file" in m]
    dlls = {m.splitlines()[0].strip() for m in members}
    symbols = set(re.findall(r"^Symbol: (\S+)$", dump, re.M))
    expected = declared_functions(header)
    print("import library of:", " ".join(sorted(dlls)))
    print("symbols:", " ".join(sorted(symbols)))
    status = 0
    if dlls != {"siamtrack.dll"}:
        print(f"FAIL: {lib} imports from {sorted(dlls)}, expected siamtrack.dll only")
        status = 1
    missing = [n for n in expected if n not in symbols or "__imp_" + n not in symbols]
    extra = sorted(n for n in symbols if n.replace("__imp_", "", 1) not in expected)
    if not expected or missing or extra:
        print(f"FAIL: {lib}: missing {missing}, not declared {extra}")
        status = 1
    return status


def check_version_resource(windres, dll, version):
    need(dll, "the Windows library (scripts/build-windows.sh builds it)", built=True)
    rc = subprocess.run([windres, "-i", dll, "-O", "rc"], check=True, capture_output=True,
                        text=True).stdout
    values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
    fixed = re.search(r"FILEVERSION (\d+), (\d+), (\d+), (\d+)", rc)
    print("version resource:", values, "FILEVERSION", fixed.groups() if fixed else None)
    numbers = version.split(".")
    problems = []
    if not fixed or list(fixed.groups()[:3]) != numbers:
        problems.append(f"FILEVERSION is not {version}")
    for key in ("FileVersion", "ProductVersion"):
        if values.get(key) != version:
            problems.append(f"{key} is {values.get(key)!r}, not {version!r}")
    if values.get("ProductName") != "siamtrack" or not values.get("FileDescription"):
        problems.append("ProductName or FileDescription is missing")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


MSVC_PROGRAM = r"""
#include <siamtrack.h>
/* No C runtime: the entry point returns the exit status. */
static int same(const char* a, const char* b) {
    while (*a && *a == *b) { ++a; ++b; }
    return *a == *b;
}
#define STR_(x) #x
#define STR(x) STR_(x)
int mainCRTStartup(void) {
    static unsigned char frame[720 * 1280 * 3];
    float box[4];
    if (!same(siamtrack_version(), STR(SIAMTRACK_VERSION_MAJOR) "." STR(SIAMTRACK_VERSION_MINOR)
                                   "." STR(SIAMTRACK_VERSION_PATCH))) return 3;
    if (track_run_checked(frame, box) != SIAMTRACK_ERROR_NOT_READY) return 4;
    return track_last_error()[0] != 0 ? 0 : 5;
}
"""


def check_msvc_link(clang, lld_link, lib, include, wine_run, prefix, dll, work):
    need(lib, "the import library", built=True)
    need(dll, "the Windows library", built=True)
    os.makedirs(work, exist_ok=True)
    source, obj, exe = (os.path.join(work, n) for n in ("use.c", "use.obj", "use.exe"))
    with open(source, "w") as f:
        f.write(MSVC_PROGRAM)
    subprocess.run([clang, "--target=x86_64-pc-windows-msvc", "-ffreestanding", "-O1",
                    "-I", include, "-c", source, "-o", obj], check=True)
    subprocess.run([lld_link, "/nologo", "/entry:mainCRTStartup", "/subsystem:console",
                    "/nodefaultlib", "/machine:x64", f"/out:{exe}", obj, lib], check=True)
    shutil.copy(dll, os.path.join(work, "siamtrack.dll"))
    result = subprocess.run(["bash", wine_run, prefix, exe], capture_output=True, text=True,
                            timeout=300)
    sys.stdout.write(result.stdout + result.stderr)
    if result.returncode != 0:
        print(f"FAIL: the program linked by lld-link against {lib} exited with "
              f"{result.returncode}")
        return 1
    print(f"linked by lld-link against {os.path.basename(lib)} and ran under Wine")
    return 0


def check_bundle(archive, header):
    need(archive, "the Windows bundle (scripts/package-windows.sh makes it)", built=True)
    with zipfile.ZipFile(archive) as z:
        names = set(z.namelist())
    top = os.path.basename(archive)[:-len(".zip")]
    expected = ["bin/siamtrack.dll", "bin/siamtrack_win_host.exe", "bin/SiamtrackHost.exe",
                "lib/siamtrack.lib", "lib/libsiamtrack.dll.a", "include/siamtrack.h",
                "bindings/csharp/Siamtrack.cs", "bindings/csharp/host/SiamtrackHost.cs",
                "models/demo_template.mnn", "models/demo_search.mnn", "README.txt",
                "licenses/OpenCV.txt", "licenses/zlib.txt", "licenses/FlatBuffers.txt"]
    missing = [n for n in expected if f"{top}/{n}" not in names]
    print(f"{archive}: {len(names)} entries")
    if missing:
        print(f"FAIL: {archive} lacks {missing}")
        return 1
    return 0


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    command, args = argv[1], argv[2:]
    if command == "exports" and len(args) == 3:
        return check_exports(*args)
    if command == "imports" and len(args) >= 2:
        return check_imports(args[0], args[1:])
    if command == "linux-boxes" and len(args) >= 2:
        need(args[0], "the Windows host program (scripts/build-windows.sh builds it)", built=True)
        return subprocess.run(args[1:]).returncode
    if command == "import-library" and len(args) == 3:
        return check_import_library(*args)
    if command == "version-resource" and len(args) == 3:
        return check_version_resource(*args)
    if command == "msvc-link" and len(args) == 8:
        return check_msvc_link(*args)
    if command == "bundle" and len(args) == 2:
        return check_bundle(*args)
    if command == "track" and len(args) == 9:
        return check_track(args, check_missing=False)
    if command == "missing-model" and len(args) == 9:
        return check_track(args, check_missing=True)
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
