#!/usr/bin/env python3
"""The corruption sweep of the disk-image readers: damages VHD, VHDX and VDI
images seed by seed and scans every damaged image as sweep.py does (the
same pass rules: exit 0 with a well-formed report or export, or exit 1 with
exactly one message line; within time and memory; no sanitizer report).

usage: sweep_images.py --program BUILD/quillmoss [--plain OTHER/quillmoss]
                       [--jobs N] --work DIR --count N IMAGE...

Each IMAGE's parent, if it has one, is copied beside the damaged copy under
the name the image gives it (PARENT=IMAGE pairs are given as
IMAGE:PARENT_NAME:PARENT_PATH). The kinds of damage cycle with the seed: a
table entry (BAT, block map) set to an extreme value, a header or metadata
field, with its checksum set right again or not, a run of random bytes in
the file's first MiBs, and a file cut short."""

import argparse
import multiprocessing
import os
import random
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "disk_image"))
import sweep  # noqa: E402
from write_vhd import crc32c  # noqa: E402

MIB = 1 << 20


def layout(data):
    """(kind, header spans, table spans) of an image."""
    if data[:8] == b"vhdxfile":
        regions = data[192 << 10:256 << 10]
        spans = {}
        for i in range(struct.unpack_from("<I", regions, 8)[0] & 0x7FF):
            guid, offset, length, _ = struct.unpack_from("<16sQII", regions, 16 + 32 * i)
            spans[guid[:4]] = (offset, offset + length)
        bat = spans.get(bytes.fromhex("6677c22d"), (2 * MIB, 3 * MIB))
        metadata = spans.get(bytes.fromhex("06a27c8b"), (3 * MIB, 4 * MIB))
        headers = [(64 << 10, (64 << 10) + 4096), (128 << 10, (128 << 10) + 4096),
                   (192 << 10, 256 << 10), (MIB, 2 * MIB), (metadata[0], metadata[0] + (64 << 10) + 512)]
        return "vhdx", headers, [bat]
    if data[-512:-504] == b"conectix" and struct.unpack_from(">I", data, len(data) - 512 + 60)[0] != 2:
        table = struct.unpack_from(">Q", data, 512 + 16)[0]
        entries = struct.unpack_from(">I", data, 512 + 28)[0]
        return "vhd", [(0, 1536), (len(data) - 512, len(data))], [(table, table + 4 * entries)]
    if data[-512:-504] == b"conectix":
        return "vhd", [(len(data) - 512, len(data))], []
    blocks = struct.unpack_from("<I", data, 0x154)[0]
    count = struct.unpack_from("<I", data, 0x180)[0]
    return "vdi", [(0, 0x200)], [(blocks, blocks + 4 * count)]


def fix_checksums(kind, data):
    if kind == "vhdx":
        for start, length in ((64 << 10, 4096), (128 << 10, 4096), (192 << 10, 64 << 10)):
            if data[start:start + 4] in (b"head", b"regi"):
                struct.pack_into("<I", data, start + 4, 0)
                struct.pack_into("<I", data, start + 4, crc32c(data[start:start + length]))
    elif kind == "vhd":
        for start, length, field in ((0, 512, 64), (512, 1024, 36), (len(data) - 512, 512, 64)):
            block = data[start:start + length]
            if block[:8] in (b"conectix", b"cxsparse"):
                total = sum(block) - sum(block[field:field + 4])
                struct.pack_into(">I", data, start + field, ~total & 0xFFFFFFFF)


def damage(data, seed):
    """(damaged copy, cut length or None, what)."""
    rng = random.Random(seed)
    kind, headers, tables = layout(data)
    out = bytearray(data)
    choice = seed % 5
    if choice == 0 and tables and tables[0][1] > tables[0][0]:
        start, end = tables[0]
        width = 8 if kind == "vhdx" else 4
        at = start + rng.randrange(max(1, (min(end, len(data)) - start) // width)) * width
        value = rng.choice([0, 1, 6, 7, 0xFFFFFFFF, 0x7FFFFFFF, (1 << (8 * width)) - 1,
                            rng.getrandbits(8 * width), (rng.randrange(1 << 20) << 20) | 6])
        value &= (1 << (8 * width)) - 1
        fmt = ("<" if kind != "vhd" else ">") + ("Q" if width == 8 else "I")
        struct.pack_into(fmt, out, at, value)
        return out, None, f"table entry at {at} = {value:#x}"
    if choice in (1, 2):
        start, end = rng.choice(headers)
        at = rng.randrange(start, min(end, len(data)) - 8)
        width = rng.choice([1, 2, 4, 8])
        out[at:at + width] = rng.getrandbits(8 * width).to_bytes(width, "little")
        if choice == 2:
            fix_checksums(kind, out)
        return out, None, f"header bytes at {at}" + (" (checksum set right)" if choice == 2 else "")
    if choice == 3:
        at = rng.randrange(min(len(data), 8 * MIB))
        n = rng.randrange(16, 64)
        out[at:at + n] = bytes(rng.getrandbits(8) for _ in range(n))
        return out, None, f"{n} random bytes at {at}"
    cut = rng.randrange(len(data))
    return out, cut, f"cut at {cut}"


def sweep_seeds(task):
    """Damages one image with each seed of [first, end) (-1: undamaged) and
    scans it; returns (tried, failures, undamaged peak, damaged peak)."""
    spec, first, end, args = task
    programs = [(args.program, False)] + ([(args.plain, True)] if args.plain else [])
    work = sweep.worker_dir(args.work)
    image_path, *parent = spec.split(":")
    if parent:
        shutil.copyfile(parent[1], os.path.join(work, parent[0]))
    with open(image_path, "rb") as f:
        data = f.read()
    damaged = os.path.join(work, "damaged" + os.path.splitext(image_path)[1])
    failures, tried, clean_peak, damaged_peak = [], 0, 0, 0
    for seed in range(first, end):
        if seed < 0:
            out, cut, what = data, None, "undamaged"
        else:
            out, cut, what = damage(data, seed)
        with open(damaged, "wb") as f:
            f.write(out[:cut] if cut is not None else out)
        tried += seed >= 0
        for program, limited in programs:
            for mode in ("report", "export"):
                problem, peak = sweep.scan(program, damaged, work, limited, mode)
                if seed < 0:
                    clean_peak = max(clean_peak, peak)
                    if problem:
                        failures.append(f"{image_path} undamaged with {program}: {problem}")
                    continue
                damaged_peak = max(damaged_peak, peak)
                if problem:
                    failures.append(f"{os.path.basename(image_path)} seed {seed} ({what}) with "
                                    f"{program}{' --format ncdu' if mode == 'export' else ''}: "
                                    f"{problem}")
    return tried, failures, clean_peak, damaged_peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--plain")
    parser.add_argument("--work", required=True)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    failures, tried, clean_peak, damaged_peak = [], 0, 0, 0
    tasks = [(spec, -1, 0, args) for spec in args.images]
    tasks += [(spec, first, end, args) for spec in args.images
              for first, end in sweep.seed_stretches(args.count, args.jobs)]
    with multiprocessing.Pool(max(1, args.jobs)) as pool:
        for done, found, clean, worst in pool.imap(sweep_seeds, tasks):
            tried += done
            failures.extend(found)
            clean_peak = max(clean_peak, clean)
            damaged_peak = max(damaged_peak, worst)
    for failure in failures:
        print("FAIL", failure)
    print(f"peak RSS undamaged {clean_peak // 1024} MiB, damaged {damaged_peak // 1024} MiB")
    if clean_peak and damaged_peak > 2 * clean_peak + 64 * 1024:
        failures.append("damaged scan out of proportion")
        print("FAIL damaged scans used far more memory than undamaged ones")
    print(f"image corruption sweep: {tried} damaged images, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
