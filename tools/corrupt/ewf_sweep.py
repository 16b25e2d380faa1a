#!/usr/bin/env python3
"""The corruption sweep of Expert Witness (E01) images: damages a copy of an
image's segments, seed by seed, and scans (and exports) every damaged copy
with the program, judged as sweep.py judges a damaged volume.

usage: ewf_sweep.py --program BUILD/quillmoss [--plain OTHER/quillmoss]
                    [--jobs N] --work DIR --count N FIRST.E01...

The kinds of damage cycle with the seed: a section descriptor's field (its
Adler-32 made to match, or not), a chunk table entry or count (in table
alone, which table2 then stands in for, or in both), the volume section's
geometry, stray bytes in the chunks (in the sectors sections, or in the
table sections of the EnCase 1 and SMART kinds, which keep them there), a
segment cut short, and a segment missing or named for another. Every run
must exit 0 with a well-formed report or 1 with one message line, within
sweep.py's time and memory limits and without a sanitizer report."""

import argparse
import glob
import multiprocessing
import os
import random
import shutil
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from corrupt import interesting  # noqa: E402
import sweep  # noqa: E402


def sections(data):
    """(type, offset, size) of every section of a segment, in order."""
    found, at = [], 13
    while at + 76 <= len(data) and len(found) < 10000:
        kind = data[at:at + 16].split(b"\0")[0].decode("ascii", "replace")
        nxt, size = struct.unpack_from("<QQ", data, at + 16)
        found.append((kind, at, size))
        if kind in ("done", "next") or nxt <= at:
            break
        at = nxt
    return found


def seal(data, at, length):
    struct.pack_into("<I", data, at + length, zlib.adler32(bytes(data[at:at + length])))


class EwfDamager:
    def __init__(self, segments, rng):
        self.segments = {p: bytearray(open(p, "rb").read()) for p in segments}
        self.paths = sorted(self.segments)
        self.rng = rng
        self.removed, self.renamed = None, None

    def pick(self, kinds):
        picks = [(p, s) for p in self.paths for s in sections(self.segments[p]) if s[0] in kinds]
        return self.rng.choice(picks) if picks else None

    def descriptor(self):
        path, (_, at, _) = self.pick({"header", "header2", "volume", "data", "sectors", "table",
                                      "table2", "hash", "digest", "next", "done"})
        data = self.segments[path]
        field, size = self.rng.choice([(0, 16), (16, 8), (24, 8)])
        if field == 0:
            data[at:at + 16] = self.rng.choice([b"done", b"next", b"table", b"sectors",
                                                b"volume", b"x"]).ljust(16, b"\0")
        else:
            data[at + field:at + field + size] = interesting(self.rng, size).to_bytes(size, "little")
        if self.rng.random() < 0.8:
            seal(data, at, 72)
        return f"descriptor field {field} of the section at {at} of {os.path.basename(path)}"

    def table(self):
        path, (kind, at, _) = self.pick({"table"})
        data = self.segments[path]
        both = self.rng.random() < 0.6
        where = [at] + ([s[1] for s in sections(data) if s[0] == "table2"] if both else [])
        count = struct.unpack_from("<I", data, at + 76)[0]
        index = self.rng.randrange(max(count, 1))
        value = interesting(self.rng, 4)
        header = self.rng.random() < 0.25
        for t in where:
            d = t + 76
            if header:
                struct.pack_into("<I", data, d, value)
                seal(data, d, 20)
            elif d + 24 + count * 4 + 4 <= len(data):
                struct.pack_into("<I", data, d + 24 + index * 4, value)
                seal(data, d + 24, count * 4)
        what = "count" if header else f"entry {index}"
        return f"table {what} = {value:#x} in {'both tables' if both else 'table'} of " \
               f"{os.path.basename(path)}"

    def volume(self):
        path, (_, at, section_size) = self.pick({"volume", "disk"})
        data = self.segments[path]
        # The 1052-byte layout keeps a 64-bit sector count, the SMART
        # writers' 94-byte one a 32-bit one.
        small = section_size - 76 < 1052
        field, size = self.rng.choice([(4, 4), (8, 4), (12, 4), (16, 4 if small else 8)])
        struct.pack_into("<Q" if size == 8 else "<I", data, at + 76 + field,
                         interesting(self.rng, size))
        seal(data, at + 76, 90 if small else 1048)
        return f"volume field {field} of {os.path.basename(path)}"

    def chunk_bytes(self):
        # The oldest kinds keep the chunks in the table sections.
        path, (_, at, size) = self.pick({"sectors"}) or self.pick({"table"})
        data = self.segments[path]
        for _ in range(self.rng.randrange(1, 8)):
            where = at + 76 + self.rng.randrange(max(size - 76, 1))
            if where < len(data):
                data[where] = self.rng.randrange(256)
        return f"stray bytes in the chunks of {os.path.basename(path)}"

    def cut_short(self):
        path = self.rng.choice(self.paths)
        cut = self.rng.randrange(len(self.segments[path]))
        del self.segments[path][cut:]
        return f"{os.path.basename(path)} cut to {cut} bytes"

    def segment_gone(self):
        if len(self.paths) < 2:
            return self.cut_short()
        path = self.rng.choice(self.paths[1:])
        if self.rng.random() < 0.5:
            self.removed = path
            return f"{os.path.basename(path)} missing"
        other = self.rng.choice([p for p in self.paths if p != path])
        self.renamed = (other, path)
        return f"{os.path.basename(other)} in the place of {os.path.basename(path)}"

    def apply(self, seed):
        kinds = [self.descriptor, self.table, self.volume, self.chunk_bytes, self.cut_short,
                 self.segment_gone]
        return kinds[seed % len(kinds)]()

    def write(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for path, data in self.segments.items():
            if path == self.removed:
                continue
            source = self.renamed[0] if self.renamed and path == self.renamed[1] else path
            with open(os.path.join(folder, os.path.basename(path)), "wb") as f:
                f.write(self.segments[source])
        return os.path.join(folder, os.path.basename(self.paths[0]))


def sweep_seeds(task):
    """Damages the segments of `first` with each seed of [seed_first, end)
    and scans every damaged copy; returns (tried, failures, peak)."""
    first, seed_first, end, args = task
    programs = [(args.program, False)] + ([(args.plain, True)] if args.plain else [])
    work = sweep.worker_dir(args.work)
    segments = sorted(glob.glob(first[:-2] + "[0-9A-Z][0-9A-Z]"))
    failures, peak_seen = [], 0
    for seed in range(seed_first, end):
        damager = EwfDamager(segments, random.Random(seed))
        what = damager.apply(seed)
        damaged = damager.write(os.path.join(work, "damaged"))
        for program, limited in programs:
            for mode in ("report", "export"):
                problem, peak = sweep.scan(program, damaged, work, limited, mode)
                peak_seen = max(peak_seen, peak)
                if problem:
                    shown = " --format ncdu" if mode == "export" else ""
                    failures.append(f"{os.path.basename(first)} seed {seed} ({what}) with "
                                    f"{program}{shown}: {problem}")
    return end - seed_first, failures, peak_seen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--plain")
    parser.add_argument("--work", required=True)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    programs = [(args.program, False)] + ([(args.plain, True)] if args.plain else [])
    failures, tried, peak_seen = [], 0, 0
    for first in args.images:
        for program, limited in programs:
            for mode in ("report", "export"):
                problem, _ = sweep.scan(program, first, args.work, limited, mode)
                if problem:
                    failures.append(f"{first} undamaged with {program}: {problem}")
    tasks = [(first, seed_first, end, args) for first in args.images
             for seed_first, end in sweep.seed_stretches(args.count, args.jobs)]
    with multiprocessing.Pool(max(1, args.jobs)) as pool:
        for done, found, peak in pool.imap(sweep_seeds, tasks):
            tried += done
            failures.extend(found)
            peak_seen = max(peak_seen, peak)
    for failure in failures:
        print("FAIL", failure)
    print(f"E01 corruption sweep: {tried} damaged images, {len(failures)} failures, "
          f"peak RSS {peak_seen // 1024} MiB")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
