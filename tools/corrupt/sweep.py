#!/usr/bin/env python3
"""The corruption sweep: damages real NTFS images with corrupt.py (and
qcow2 and VMDK images of them with image_damage.py), seed by seed, and scans
every damaged image with the program.

usage: sweep.py --program BUILD/quillmoss [--plain OTHER/quillmoss]
                --work DIR --count N IMAGE...

Each damaged image is scanned as drive E: with --min-bytes 1 --limit 0, and
exported whole with --format ncdu. The
program passed with --program (the sanitizer build) runs under `timeout` with
its peak resident memory measured; the one passed with --plain (an
uninstrumented build) also runs under an address-space limit. A run passes
when it exits 0 with nothing on standard error and JSON lines (or for the
export, one well-formed export document) on standard output, or exits 1 with exactly one line on standard error, within the time
and memory limits and without a sanitizer report. Prints one line per
failure and a summary with the peak memory of undamaged and damaged scans;
exits 1 when any run failed."""

import argparse
import json
import os
import resource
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


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT))


def export_problem(text):
    """What is wrong with an export document, or None."""
    try:
        doc = json.loads(text)
    except (ValueError, RecursionError) as e:
        return f"export is no JSON: {e}"
    if not (isinstance(doc, list) and len(doc) == 4 and doc[:2] == [1, 2]
            and doc[2].get("progname") == "quillmoss"):
        return "export header malformed"
    pending = [doc[3]]
    while pending:
        node = pending.pop()
        info = node[0] if isinstance(node, list) and node else node
        if not isinstance(info, dict) or not isinstance(info.get("name"), str):
            return f"export entry malformed: {str(node)[:200]}"
        if isinstance(node, list):
            pending.extend(node[1:])
    return None


def scan(program, image, work, limited, export=False):
    """Runs one scan (or export); returns (problem or None, peak KiB)."""
    time_file = os.path.join(work, "time.txt")
    what = ["--format", "ncdu", "E:"] if export else ["--min-bytes", "1", "--limit", "0", "E:"]
    cmd = ["timeout", str(TIMEOUT_SECONDS), "/usr/bin/time", "-f", "%M", "-o", time_file,
           program, "--device", f"E:={image}"] + what
    env = dict(os.environ, **SANITIZER_ENV)
    done = subprocess.run(cmd, capture_output=True, env=env,
                          preexec_fn=limit_address_space if limited else None)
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
        if export:
            return export_problem(done.stdout.decode("utf-8")), peak
        for line in done.stdout.decode("utf-8").splitlines():
            obj = json.loads(line)
            if list(obj) != ["size", "path"] or not obj["path"].startswith("E:\\"):
                return f"malformed report line {line!r}", peak
    return None, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--plain")
    parser.add_argument("--work", required=True)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    programs = [(args.program, False)] + ([(args.plain, True)] if args.plain else [])
    failures, tried = [], 0
    clean_peak = {p: 0 for p, _ in programs}
    damaged_peak = {p: (0, "") for p, _ in programs}
    for image_path in args.images:
        with open(image_path, "rb") as f:
            data = f.read()
        for program, limited in programs:
            for export in (False, True):
                problem, peak = scan(program, image_path, args.work, limited, export)
                if problem:
                    failures.append(f"{image_path} undamaged with {program}: {problem}")
                clean_peak[program] = max(clean_peak[program], peak)
        # One working copy per image; each seed patches only what it damaged
        # and puts the original bytes back afterwards.
        damaged = os.path.join(args.work, "damaged.img")
        with open(damaged, "wb") as f:
            f.write(data)
        for seed in range(args.count):
            kind = image_damage.ContainerDamager if image_damage.is_container(data) else corrupt.Damager
            damager = kind(data, random.Random(seed))
            what = damager.apply(seed)
            with open(damaged, "r+b") as f:
                for start, end in damager.touched:
                    f.seek(start)
                    f.write(damager.data[start:end])
                if damager.cut is not None:
                    f.truncate(damager.cut)
            tried += 1
            for program, limited in programs:
                for export in (False, True):
                    problem, peak = scan(program, damaged, args.work, limited, export)
                    if peak > damaged_peak[program][0]:
                        damaged_peak[program] = (peak, f"{os.path.basename(image_path)} seed {seed}")
                    if problem:
                        mode = " --format ncdu" if export else ""
                        failures.append(f"{os.path.basename(image_path)} seed {seed} ({what}) "
                                        f"with {program}{mode}: {problem}\n  reproduce: python3 "
                                        f"{os.path.join(HERE, 'image_damage.py' if image_damage.is_container(data) else 'corrupt.py')} {image_path} X.img "
                                        f"{seed}")
            with open(damaged, "r+b") as f:
                for start, end in damager.touched:
                    f.seek(start)
                    f.write(data[start:end])
                if damager.cut is not None:
                    f.seek(damager.cut)
                    f.write(data[damager.cut:])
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
