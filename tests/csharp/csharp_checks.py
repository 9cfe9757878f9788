#!/usr/bin/python3
"""The C# host (SiamtrackHost.exe under Mono) tracks the reference frames with exactly the boxes
of the reference host.

  csharp_checks.py MONO HOST FRAMES TEMPLATE SEARCH BOX COUNT MODE

FRAMES holds frame_000.bgr ... and linux_boxes.csv (tests/hosts/reference_host.cpp); MODE is
"single" (the library's single tracker) or "handle" (a Model and a Tracker). Exit status 77
(a skip) when the frames or the models are absent.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows"))
from windows_checks import read_boxes, read_scores  # noqa: E402

SKIP = 77


def main(argv):
    mono, host, frames, template, search, box, count, mode = argv[1:]
    count = int(count)
    reference = os.path.join(frames, "linux_boxes.csv")
    for path in (reference, template, search):
        if not os.path.exists(path):
            print(f"SKIP: {path} is absent")
            return SKIP
    out = os.path.join(frames, f"csharp_boxes_{mode}.csv")
    files = [os.path.join(frames, f"frame_{i:03d}.bgr") for i in range(count + 1)]
    command = [mono, host, "--template", template, "--search", search, "--box", box,
               "--out", out, *(["--handle"] if mode == "handle" else []), *files]
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    sys.stdout.write(result.stdout + result.stderr)
    if result.returncode != 0:
        print(f"FAIL: the C# host exited with {result.returncode}")
        return 1
    csharp, c = read_boxes(out), read_boxes(reference)[:count + 1]
    if len(csharp) != count + 1 or len(c) != count + 1:
        print(f"FAIL: {len(csharp)} C# rows and {len(c)} reference rows, {count + 1} expected")
        return 1
    differing = [(i, a, b) for (i, a), (_, b) in zip(csharp, c) if a != b]
    for i, a, b in differing[:5]:
        print(f"FAIL: frame {i}: C# {a}, reference {b}")
    if differing:
        return 1
    # The handle API gives a score with every box: the host writes it (1 for the start frame).
    scores = read_scores(out)
    if mode == "handle":
        if scores is None or scores[0] != 1 or not all(0 <= s <= 1 for s in scores):
            print(f"FAIL: the C# host's scores are {scores}")
            return 1
        if "score mean" not in result.stderr:
            print("FAIL: the C# host's summary names no score")
            return 1
    elif scores is not None:
        print("FAIL: the single tracker has no score, yet the C# host wrote a score column")
        return 1
    print(f"the C# host ({mode}) and the reference host agree exactly on {count} tracked frames")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
