#!/usr/bin/env python3
"""The corruption sweep: damages real NTFS images with corrupt.py (and
qcow2 and VMDK images of them with image_damage.py), seed by seed, and scans
every damaged image with the program.

usage: sweep.py --program BUILD/quillmoss [--plain OTHER/quillmoss]
                [--ncdu NCDU] [--gdu GDU] [--jobs N] --work DIR --count N IMAGE...

Each damaged image is scanned as drive E: with --min-bytes 1 --limit 0,
exported whole with --format ncdu, written as the HTML report (whose data
block must parse and point only at what it holds), its folder totals listed
with --folders 1 --on-disk 1, and compared (--compare) with the undamaged
image's export, itself damaged by the same seed (cut short, bytes changed,
inserted or taken out, or gzip-compressed and cut). The
program passed with --program (the sanitizer build) runs under `timeout` with
its peak resident memory measured; the one passed with --plain (an
uninstrumented build) also runs under an address-space limit. A run passes
when it exits 0 with nothing on standard error and JSON lines (or for the
export, one well-formed export document) on standard output, or exits 1 with exactly one line on standard error, within the time
and memory limits and without a sanitizer report. An export is well formed
when the browsers can read all of it: every name a non-empty string without
NUL, no raw control character or DEL in the text, sizes whole numbers from 0
to 2^53. With --ncdu and --gdu, each export of --program is also read by
ncdu (which exits 0 even when it stops at an entry it cannot read: its text
must not say "Line N byte M: ...", and its own export must hold as many
entries) and by gdu (which must exit 0 and show no negative size). Prints one line per
failure and a summary with the peak memory of undamaged and damaged scans;
exits 1 when any run failed. The seeds run in --jobs worker processes (default:
every CPU), each with a working copy of its own under DIR."""

import argparse
import gzip
import json
import multiprocessing
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corrupt  # noqa: E402
import image_damage  # noqa: E402

import random  # noqa: E402

TIMEOUT_SECONDS = 60
ADDRESS_SPACE_LIMIT = 2 << 30        # for the uninstrumented build
SANITIZER_ENV = {"ASAN_OPTIONS": "exitcode=86:detect_leaks=1:abort_on_error=0",
                 "UBSAN_OPTIONS": "halt_on_error=1:exitcode=87:print_stacktrace=1"}


# The address-space limit is set by prlimit (util-linux) rather than in the
# child before it starts the program (a preexec_fn): that needs a fork of
# this process, which holds the image twice and took 60 ms for every run.
LIMITED = ["prlimit", f"--as={ADDRESS_SPACE_LIMIT}"]


def export_problem(text):
    """What is wrong with an export document, or None."""
    try:
        doc = json.loads(text)
    except (ValueError, RecursionError) as e:
        return f"export is no JSON: {e}"
    if not (isinstance(doc, list) and len(doc) == 4 and doc[:2] == [1, 2]
            and doc[2].get("progname") == "quillmoss"):
        return "export header malformed"
    if any(c < " " and c != "\n" or c == "\x7f" for c in text):
        return "a raw control character or DEL in the export"
    pending = [doc[3]]
    while pending:
        node = pending.pop()
        info = node[0] if isinstance(node, list) and node else node
        if not isinstance(info, dict) or not isinstance(info.get("name"), str):
            return f"export entry malformed: {str(node)[:200]}"
        if info["name"] == "" or "\0" in info["name"]:
            return f"export name empty or holding NUL: {str(info)[:200]}"
        for key in ("asize", "dsize"):
            value = info.get(key, 0)
            if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= 1 << 53:
                return f"export {key} out of range: {str(info)[:200]}"
        if isinstance(node, list):
            pending.extend(node[1:])
    return None


# What each run asks for: the report of every file, the whole-volume export,
# the HTML report and the folder totals of the detailed report.
MODES = {
    "report": ["--min-bytes", "1", "--limit", "0", "E:"],
    "export": ["--format", "ncdu", "E:"],
    "page": ["--format", "html", "E:"],
    "folders": ["--folders", "1", "--on-disk", "1", "--min-bytes", "1", "--limit", "0", "E:"],
    "compare": ["--compare", "{old}", "--min-bytes", "1", "--limit", "0", "E:"],
}
LINE_KEYS = {"report": ["size", "path"], "folders": ["size", "on_disk", "files", "path"]}
CHANGE_KEYS = {"added": ["change", "size", "path"], "removed": ["change", "was", "path"],
               "grown": ["change", "size", "was", "delta", "path"],
               "shrunk": ["change", "size", "was", "delta", "path"],
               "moved": ["change", "size", "was", "path", "from"]}


def damage_export(text, rng):
    """The export `text` (bytes) damaged as the seed's generator says."""
    kind = rng.randrange(5)
    at = rng.randrange(len(text) + 1)
    if kind == 0:
        return text[:at]
    if kind == 1:
        data = bytearray(text)
        for _ in range(rng.randrange(1, 9)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        return bytes(data)
    if kind == 2:
        return text[:at] + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 64))) + text[at:]
    if kind == 3:
        return text[:at] + text[at + rng.randrange(1, 4096):]
    packed = gzip.compress(text, mtime=0)
    return packed[:rng.randrange(len(packed) + 1)]


PAGE_DATA = re.compile(r'<script type="application/json" id="qm-data">([^<]*)</script>')


def page_problem(text):
    """What is wrong with the data of the HTML report `text`, or None: one
    data block of JSON that holds no '<', whose folders, files, small tiles
    and largest files point at what is there."""
    found = PAGE_DATA.findall(text)
    if len(found) != 1:
        return f"{len(found)} data blocks in the page"
    try:
        data = json.loads(found[0])
    except ValueError as e:
        return f"the page's data does not parse: {e}"
    folders, files = data["folders"], data["files"]
    if folders and folders[0][1] != -1:
        return "the page's first folder is not the root"
    for i, folder in enumerate(folders[1:], 1):
        if not 0 <= folder[1] < len(folders) or folder[1] == i:
            return f"folder {i} has parent {folder[1]}"
    if any(not 0 <= f[1] < len(folders) for f in files):
        return "a file of the page lies in no folder"
    if any(not 0 <= s[0] < len(folders) for s in data["small"]):
        return "a small-files tile lies in no folder"
    if any(not 0 <= i < len(files) for i in data["largest"]):
        return "a largest file the page does not hold"
    return None


def count_entries(doc):
    count, pending = 0, [doc[3]]
    while pending:
        node = pending.pop()
        count += 1
        if isinstance(node, list):
            pending.extend(node[1:])
    return count


def browser_problem(text, work, ncdu, gdu):
    """What ncdu or gdu says is wrong with the export `text`, or None."""
    path = os.path.join(work, "export.json")
    again = os.path.join(work, "export.again.json")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    if ncdu:
        if os.path.exists(again):
            os.remove(again)
        done = subprocess.run([ncdu, "-f", path, "-o", again], capture_output=True,
                              timeout=TIMEOUT_SECONDS)
        said = (done.stdout + done.stderr).decode("utf-8", "replace")
        if done.returncode != 0 or "Line " in said:
            return f"ncdu refuses the export: {said[-300:]!r}"
        try:
            with open(again, encoding="utf-8", errors="replace") as f:
                reread = json.load(f)
        except (OSError, ValueError, RecursionError) as e:
            return f"ncdu's own export does not parse: {e}"
        if count_entries(reread) != count_entries(json.loads(text)):
            return "ncdu read fewer entries than the export holds"
    if gdu:
        done = subprocess.run([gdu, "-n", "-p", "-a", "--no-prefix", "-f", path],
                              capture_output=True, timeout=TIMEOUT_SECONDS)
        shown = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            return f"gdu refuses the export: {done.stderr.decode('utf-8', 'replace')[-300:]!r}"
        if any(line.split()[:1] and line.split()[0].startswith("-") for line in shown.splitlines()):
            return f"gdu shows a negative size: {shown[-300:]!r}"
    return None


def scan(program, image, work, limited, mode="report", browsers=(None, None), old=None):
    """Runs one scan, export, folder listing or comparison with the export
    `old`; returns (problem or None, peak KiB)."""
    time_file = os.path.join(work, "time.txt")
    export = mode == "export"
    what = [old if a == "{old}" else a for a in MODES[mode]]
    cmd = (LIMITED if limited else []) + [
        "timeout", str(TIMEOUT_SECONDS), "/usr/bin/time", "-f", "%M", "-o", time_file,
        program, "--device", f"E:={image}"] + what
    env = dict(os.environ, **SANITIZER_ENV)
    done = subprocess.run(cmd, capture_output=True, env=env)
    try:
        with open(time_file) as f:
            peak = int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        peak = 0
    err = done.stderr.decode("utf-8", "replace")
    if done.returncode == 124:
        return "timed out", peak
    if done.returncode not in (0, 1):
        return f"exit status {done.returncode}: {err[-2000:]}", peak
    if done.returncode == 1 and (err.count("\n") != 1 or not err.endswith("\n") or err == "\n"):
        return f"exit 1 without exactly one message line: {err[-2000:]!r}", peak
    if done.returncode == 0:
        if err:
            return f"exit 0 with text on standard error: {err[-2000:]!r}", peak
        if mode == "page":
            return page_problem(done.stdout.decode("utf-8")), peak
        if export:
            text = done.stdout.decode("utf-8")
            problem = export_problem(text)
            if problem is None and any(browsers):
                problem = browser_problem(text, work, *browsers)
            return problem, peak
        for line in done.stdout.decode("utf-8").splitlines():
            obj = json.loads(line)
            keys = CHANGE_KEYS.get(obj.get("change")) if mode == "compare" else LINE_KEYS[mode]
            if list(obj) != keys or not obj["path"].startswith("E:\\"):
                return f"malformed report line {line!r}", peak
    return None, peak


def seed_stretches(count, jobs):
    """[first, end) stretches of range(count), about two per worker, so that
    a pool of `jobs` workers stays busy to the end."""
    stretch = max(1, -(-count // (2 * max(1, jobs))))
    return [(first, min(first + stretch, count)) for first in range(0, count, stretch)]


def worker_dir(work):
    """The working folder of this worker process, below `work`."""
    folder = os.path.join(work, f"w{os.getpid()}")
    os.makedirs(folder, exist_ok=True)
    return folder


# The damaged copies a worker process scans: one working file per worker and
# image, patched seed by seed and put back after each, and likewise one
# working copy of its bytes in memory (a fresh copy of an image of 256 MiB
# for every seed took longer than the scans); the undamaged image's export,
# and the file its damaged copies are written to.
_worker = {"image": None, "data": None, "damaged": None, "work": None, "export": None,
           "old": None}


def clean_export(program, image):
    """The export of the undamaged `image` (bytes), or b"" when it fails."""
    done = subprocess.run([program, "--device", f"E:={image}", "--format", "ncdu", "E:"],
                          capture_output=True, env=dict(os.environ, **SANITIZER_ENV))
    return done.stdout if done.returncode == 0 else b""


def put_back(work, data, damager):
    """Makes `work` hold the bytes of `data` again after `damager`'s damage:
    its `touched` and `cut` say all it changed (the damaged file is patched
    from them too)."""
    for start, stop in damager.touched:
        work[start:stop] = data[start:stop]
    if damager.cut is not None:
        work[damager.cut:] = memoryview(data)[damager.cut:]


def run_seeds(task):
    """Damages `image_path` with each seed of [first, end) and scans it with
    every program and mode; returns (tried, failures, peaks)."""
    image_path, first, end, args = task
    programs = [(args.program, False)] + ([(args.plain, True)] if args.plain else [])
    work = worker_dir(args.work)
    if _worker["image"] != image_path:
        with open(image_path, "rb") as f:
            _worker["data"] = f.read()
        _worker["image"] = image_path
        _worker["work"] = bytearray(_worker["data"])
        _worker["damaged"] = os.path.join(work, "damaged.img")
        with open(_worker["damaged"], "wb") as f:
            f.write(_worker["data"])
        _worker["export"] = clean_export(args.program, image_path)
        _worker["old"] = os.path.join(work, "old.json")
    data, damaged = _worker["data"], _worker["damaged"]
    container = image_damage.is_container(data)
    failures, peaks = [], {p: (0, "") for p, _ in programs}
    for seed in range(first, end):
        kind = image_damage.ContainerDamager if container else corrupt.Damager
        damager = kind(data, random.Random(seed), _worker["work"])
        what = damager.apply(seed)
        with open(damaged, "r+b") as f:
            for start, stop in damager.touched:
                f.seek(start)
                f.write(damager.data[start:stop])
            if damager.cut is not None:
                f.truncate(damager.cut)
        with open(_worker["old"], "wb") as f:
            f.write(damage_export(_worker["export"], random.Random(seed)))
        for program, limited in programs:
            for mode in MODES:
                browsers = (args.ncdu, args.gdu) if program == args.program else (None, None)
                problem, peak = scan(program, damaged, work, limited, mode, browsers,
                                     _worker["old"])
                if peak > peaks[program][0]:
                    peaks[program] = (peak, f"{os.path.basename(image_path)} seed {seed}")
                if problem:
                    shown = "" if mode == "report" else " " + " ".join(MODES[mode][:-1])
                    tool = "image_damage.py" if container else "corrupt.py"
                    failures.append(f"{os.path.basename(image_path)} seed {seed} ({what}) "
                                    f"with {program}{shown}: {problem}\n  reproduce: python3 "
                                    f"{os.path.join(HERE, tool)} {image_path} X.img {seed}")
        with open(damaged, "r+b") as f:
            for start, stop in damager.touched:
                f.seek(start)
                f.write(data[start:stop])
            if damager.cut is not None:
                f.seek(damager.cut)
                f.write(data[damager.cut:])
        put_back(_worker["work"], data, damager)
    return end - first, failures, peaks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--plain")
    parser.add_argument("--ncdu")
    parser.add_argument("--gdu")
    parser.add_argument("--work", required=True)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    programs = [(args.program, False)] + ([(args.plain, True)] if args.plain else [])
    failures = []
    clean_peak = {p: 0 for p, _ in programs}
    damaged_peak = {p: (0, "") for p, _ in programs}
    for image_path in args.images:
        old = os.path.join(args.work, "clean-old.json")
        with open(old, "wb") as f:
            f.write(clean_export(args.program, image_path))
        for program, limited in programs:
            for mode in MODES:
                browsers = (args.ncdu, args.gdu) if program == args.program else (None, None)
                problem, peak = scan(program, image_path, args.work, limited, mode, browsers, old)
                if problem:
                    failures.append(f"{image_path} undamaged with {program}: {problem}")
                clean_peak[program] = max(clean_peak[program], peak)
    # Seeds in stretches, image by image, spread over the worker processes;
    # every seed's damage depends on its number alone, so the outcome does
    # not depend on the number of workers or their order.
    jobs = max(1, args.jobs)
    tasks = [(image_path, first, end, args)
             for image_path in args.images for first, end in seed_stretches(args.count, jobs)]
    tried = 0
    with multiprocessing.Pool(jobs) as pool:
        for done, found, peaks in pool.imap(run_seeds, tasks):
            tried += done
            failures.extend(found)
            for program, (peak, where) in peaks.items():
                if peak > damaged_peak[program][0]:
                    damaged_peak[program] = (peak, where)
    for failure in failures:
        print("FAIL", failure)
    for program, _ in programs:
        peak, where = damaged_peak[program]
        print(f"{program}: peak RSS undamaged {clean_peak[program] // 1024} MiB, "
              f"damaged {peak // 1024} MiB ({where})")
        if clean_peak[program] and peak > 2 * clean_peak[program] + 64 * 1024:
            failures.append("damaged scan out of proportion")
            print(f"FAIL {program}: damaged scan used far more memory than the undamaged one")
    print(f"corruption sweep: {tried} damaged images, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
