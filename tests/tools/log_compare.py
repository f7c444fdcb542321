#!/usr/bin/env python3
"""Captures what test runs write and compares two captures.

  log_compare.py capture BUILD_DIR OUT_DIR TEST_PROGRAM... [--filter GTEST_FILTER]
      Runs every test of each program (a path under BUILD_DIR) on its own, with
      UCTEST_KEEP_TEMP pointing at a fresh folder, and moves the folders it kept to
      OUT_DIR/<program>/<test>/.
  log_compare.py compare OLD_DIR NEW_DIR
      Compares what the system wrote in two captures: every log line by line, in order
      (the streaming worker's lines apart from the caller's), with dates, times, process
      ids, temporary folder names, ports, pointers and unique temp file names masked, and
      the metadata file of partial downloads byte by byte with its temp names and file
      times masked. Exit status 1 on any difference.
"""
import os
import re
import shutil
import subprocess
import sys

KEEP_ROOT = "/tmp/uclogcap"

MASKS = [
    # Line head of the log writer: date, time, process id.
    (re.compile(r"^\d\d-\d\d-\d\d \d\d:\d\d:\d\d +\d+ "), "DATE TIME PID "),
    (re.compile(r"uctest\.[A-Za-z0-9]{6}"), "uctest.X"),
    (re.compile(r"127\.0\.0\.1:\d+"), "127.0.0.1:PORT"),
    (re.compile(r"localhost:\d+"), "localhost:PORT"),
    (re.compile(r"([Pp]ort *: *\()\d+"), r"\1PORT"),
    (re.compile(r"0x[0-9a-fA-F]+|\(nil\)"), "PTR"),
    # Temporary names carry the time and a random millisecond.
    (re.compile(r"dntmp\d+\.dat"), "dntmpN.dat"),
]

# What the system writes: its two logs (and their backups), the stand-ins' log, the
# metadata file of partial downloads and the server's request log. The servers' own
# configuration, keys and logs differ from run to run and are left out.
SYSTEM_FILES = re.compile(r"(^|/)(inetfetch\.log|updtengine\.log|standin\.log|requests\.log|"
                          r"kxmdata\.dat)(\.bak)?$")

# The streaming worker's lines interleave with the caller's as the threads are scheduled;
# each thread's lines keep their order, so the two are compared apart.
WORKER_FUNCTIONS = re.compile(r"^DATE TIME PID +\S+ (CurlFileDownloadThread|CurlWrite_Callback|"
                              r"RangeAnswerAccepted|CheckAcceptRange_Callback) ")


def mask(line):
    for pattern, text in MASKS:
        line = pattern.sub(text, line)
    return line


def split_threads(lines):
    caller = [line for line in lines if not WORKER_FUNCTIONS.match(line)]
    worker = [line for line in lines if WORKER_FUNCTIONS.match(line)]
    return caller + ["--- worker thread"] + worker if worker else caller


def collapse_repeats(lines, longest=150):
    """Numbers masked and runs of a repeated block kept once: how libcurl happens to cut
    the body into chunks changes how often the per-chunk lines repeat, not which."""
    lines = [re.sub(r"\d+", "N", line) for line in lines]
    out = []
    for line in lines:
        out.append(line)
        for size in range(1, min(longest, len(out) // 2) + 1):
            if out[-size:] == out[-2 * size:-size]:
                del out[-size:]
                break
    return out


def masked_metadata(data):
    """kxmdata.dat without what the clock decides: the unique temp names (and so the
    header's checksum) and the server file times."""
    header, count, record = 63, 4, 2629
    if len(data) < header + count:
        return data
    out = bytearray(data)
    out[59:63] = b"\0" * 4
    for at in range(header + count, len(data) - record + 1, record):
        name = bytes(out[at + 2308:at + 2568])
        out[at + 2308:at + 2568] = re.sub(rb"dntmp\d+\.dat", b"dntmpN.dat", name).ljust(260, b"\0")[:260]
        url = bytes(out[at + 260:at + 2308])
        out[at + 260:at + 2308] = re.sub(rb"127\.0\.0\.1:\d+", b"127.0.0.1:PORT", url).ljust(2048, b"\0")[:2048]
        out[at + 2568:at + 2584] = b"\0" * 16
    return bytes(out)


def list_tests(program):
    out = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True,
                         check=True).stdout
    tests, suite = [], ""
    for line in out.splitlines():
        if not line.strip():
            continue
        name = line.split("#")[0].rstrip()
        if not line.startswith(" "):
            suite = name
        else:
            tests.append(suite + name.strip())
    return tests


def capture(build, out, programs, gtest_filter):
    failed = []
    for program in programs:
        path = os.path.join(build, program)
        for test in list_tests(path):
            if gtest_filter and not re.search(gtest_filter, test):
                continue
            shutil.rmtree(KEEP_ROOT, ignore_errors=True)
            os.makedirs(KEEP_ROOT)
            env = dict(os.environ, UCTEST_KEEP_TEMP=KEEP_ROOT)
            rc = subprocess.run([path, "--gtest_filter=" + test], env=env, cwd=KEEP_ROOT,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            if rc != 0:
                failed.append(test)
            target = os.path.join(out, os.path.basename(program), test.replace("/", "#"))
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(KEEP_ROOT, target, symlinks=True)
            print(("FAIL " if rc else "ok   ") + test, flush=True)
    shutil.rmtree(KEEP_ROOT, ignore_errors=True)
    for test in failed:
        print("failed:", test)


def folder_files(root):
    """Files of a capture, keyed by a path in which temporary folder names are masked."""
    files = {}
    for top, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(top, name)
            key = mask(os.path.relpath(full, root))
            if os.path.islink(full) or not os.path.isfile(full) or not SYSTEM_FILES.search(key):
                continue
            files.setdefault(key, []).append(full)
    return files


def read_masked(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith("kxmdata.dat"):
        return masked_metadata(data)
    return split_threads([mask(line) for line in data.decode("latin-1").splitlines()])


def compare_sets(key, old_paths, new_paths, report, loose):
    """Several files can share a masked name (one per temporary folder): each old one must
    have a new one with the same content."""
    is_log = not key.endswith("kxmdata.dat")
    old = sorted(read_masked(p) for p in old_paths)
    new = sorted(read_masked(p) for p in new_paths)
    if old == new:
        return
    if is_log and sorted(map(collapse_repeats, old)) == sorted(map(collapse_repeats, new)):
        loose.append(key)
        return
    if is_log and len(old) == 1 and len(new) == 1:
        for i, (a, b) in enumerate(zip(old[0], new[0])):
            if a != b:
                report.append("%s: line %d differs\n  old: %s\n  new: %s" % (key, i + 1, a, b))
                return
        report.append("%s: %d lines before, %d after" % (key, len(old[0]), len(new[0])))
    else:
        report.append("%s: contents differ" % key)


def tests_of(root):
    """Each captured test's folder, by test name: a test keeps its name when it moves to
    another program."""
    tests = {}
    for program in sorted(os.listdir(root)):
        for test in sorted(os.listdir(os.path.join(root, program))):
            tests[test] = os.path.join(root, program, test)
    return tests


def compare(old_root, new_root):
    report, loose, checked = [], [], 0
    old_tests, new_tests = tests_of(old_root), tests_of(new_root)
    for test, old_dir in sorted(old_tests.items()):
        if test not in new_tests:
            report.append("%s: not captured in the new run" % test)
            continue
        a, b = folder_files(old_dir), folder_files(new_tests[test])
        for key in sorted(set(a) | set(b)):
            name = "%s/%s" % (test, key)
            if key not in a or key not in b:
                report.append("%s: only in the %s run" % (name, "old" if key in a else "new"))
                continue
            compare_sets(name, a[key], b[key], report, loose)
            checked += len(a[key])
    for line in loose:
        print("same once chunk repeats are collapsed:", line)
    for line in report:
        print(line)
    print("%d files compared: %d the same, %d the same once chunk repeats are collapsed, "
          "%d different" % (checked, checked - len(loose) - len(report), len(loose), len(report)))
    return 1 if report else 0


def main(argv):
    if len(argv) >= 4 and argv[1] == "capture":
        args = argv[2:]
        gtest_filter = None
        if "--filter" in args:
            i = args.index("--filter")
            gtest_filter = args[i + 1]
            del args[i:i + 2]
        capture(args[0], args[1], args[2:], gtest_filter)
        return 0
    if len(argv) == 4 and argv[1] == "compare":
        return compare(argv[2], argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
