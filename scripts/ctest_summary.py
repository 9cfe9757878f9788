#!/usr/bin/python3
"""Reads the JUnit report of a ctest run and prints which tests were skipped and why.

Usage: ctest_summary.py BUILD_DIR JUNIT_FILE [--fail-on-skip] [--allow-label LABEL]...

The last line printed names how many tests were skipped and the reasons. With --fail-on-skip
the exit status is 1 when a test was skipped, unless one of its labels is listed with
--allow-label (checks of what a machine may lack and a later step requires, such as the
Windows cross build). A test's reason is the message it printed when it skipped: the
text after GoogleTest's "Skipped" line, or a "SKIP: ..." line of a script.
"""
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ET


def skip_reason(output, fallback):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):].strip()
        if re.search(r":\d+: Skipped$", line) or line.strip() == "Skipped":
            text = []
            for rest in lines[i + 1:]:
                if rest.startswith("[  SKIPPED ]"):
                    break
                text.append(rest.strip())
            reason = " ".join(t for t in text if t)
            if reason:
                return reason
    return fallback


def test_labels(build_dir):
    """Maps each test's name to its labels (ctest --show-only=json-v1)."""
    try:
        out = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    labels = {}
    for test in json.loads(out).get("tests", []):
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels[test["name"]] = set(prop.get("value", []))
    return labels


def main(argv):
    args = argv[1:]
    fail_on_skip = "--fail-on-skip" in args
    allowed = set()
    positional = []
    i = 0
    while i < len(args):
        if args[i] == "--fail-on-skip":
            pass
        elif args[i] == "--allow-label" and i + 1 < len(args):
            allowed.update(l for l in args[i + 1].split(",") if l)
            i += 1
        else:
            positional.append(args[i])
        i += 1
    if len(positional) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build_dir, junit = positional
    try:
        root = ET.parse(junit).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"ctest_summary: cannot read the test report {junit}: {e}", file=sys.stderr)
        return 1

    total = 0
    skipped = []  # (name, reason)
    for case in root.iter("testcase"):
        total += 1
        if case.get("status") == "run":
            continue
        marker = case.find("skipped")
        if marker is None:
            continue  # a test that failed to start is a failure, reported by ctest itself
        output = case.findtext("system-out") or ""
        skipped.append((case.get("name"), skip_reason(output, marker.get("message", "skipped"))))

    labels = test_labels(build_dir) if skipped else {}
    unexpected = [name for name, _ in skipped if not (labels.get(name, set()) & allowed)]

    by_reason = {}
    for name, reason in skipped:
        by_reason.setdefault(reason, []).append(name)
    for reason, names in by_reason.items():
        shown = ", ".join(names[:4]) + (f", ... ({len(names)} in all)" if len(names) > 4 else "")
        print(f"skipped: {shown}: {reason}")
    if fail_on_skip and unexpected:
        print(f"error: {len(unexpected)} test(s) that this run must include were skipped: "
              + ", ".join(unexpected[:10]) + (" ..." if len(unexpected) > 10 else ""))
    if skipped:
        # The last line names each reason once, its paths shortened to their file names.
        short = {}
        for reason, names in by_reason.items():
            key = re.sub(r"(?<![\w.])/(?:[^\s/]+/)+([^\s/]+)", r"\1", reason)
            short[key] = short.get(key, 0) + len(names)
        reasons = "; ".join(f"{reason} ({count})" for reason, count in short.items())
        print(f"{len(skipped)} of {total} tests skipped: {reasons}")
    else:
        print(f"0 of {total} tests skipped")
    return 1 if fail_on_skip and unexpected else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
