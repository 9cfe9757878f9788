#!/usr/bin/python3
"""The steps of bindings/csharp/README.md: its Demo.cs, compiled with the binding and run under
Mono with app.config as Demo.exe.config, finds the library beside the program and where the
system's loader looks (LD_LIBRARY_PATH standing in for /usr/lib/<triplet>), from any folder.

  library_lookup.py MCS MONO LIBRARY MODEL_DIR

Exit status 77 (a skip) when the demonstration models are absent.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
BINDING = os.path.join(HERE, "..", "..", "bindings", "csharp")


def readme_program():
    with open(os.path.join(BINDING, "README.md")) as f:
        text = f.read()
    block = re.search(r"```csharp\n(.*?)```", text, re.S)
    if not block:
        raise SystemExit("FAIL: bindings/csharp/README.md has no C# program")
    return textwrap.dedent(block.group(1))


def main(argv):
    mcs, mono, library, models = argv[1:]
    template = os.path.join(models, "demo_template.mnn")
    search = os.path.join(models, "demo_search.mnn")
    if not (os.path.exists(template) and os.path.exists(search)):
        print(f"SKIP: the demonstration models are not in {models}")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        app, lib = os.path.join(tmp, "app"), os.path.join(tmp, "lib")
        os.mkdir(app)
        os.mkdir(lib)
        with open(os.path.join(tmp, "Demo.cs"), "w") as f:
            f.write(readme_program())
        subprocess.run([mcs, "-nologo", "-platform:x64", "-out:" + os.path.join(app, "Demo.exe"),
                        os.path.join(BINDING, "Siamtrack.cs"), os.path.join(tmp, "Demo.cs")],
                       check=True)
        shutil.copy(os.path.join(BINDING, "app.config"), os.path.join(app, "Demo.exe.config"))
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        places = [("beside the program", app, env),
                  ("through the system's loader", lib, dict(env, LD_LIBRARY_PATH=lib))]
        failed = 0
        for name, folder, run_env in places:
            copy = os.path.join(folder, "libsiamtrack.so.0")
            shutil.copy(library, copy)
            # From another folder than the program's: the lookup must not depend on it.
            p = subprocess.run([mono, os.path.join(app, "Demo.exe"), template, search], cwd=tmp,
                               env=run_env, capture_output=True, text=True, timeout=300)
            os.remove(copy)
            ok = p.returncode == 0 and re.search(r"^siamtrack \d+\.\d+\.\d+: box .*, score [01]\.\d\d$",
                                                 p.stdout.strip())
            print(f"{'ok' if ok else 'FAIL'}: {name}: {p.stdout.strip()} {p.stderr.strip()[:400]}")
            failed += not ok
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
