#!/usr/bin/env python3
"""Prints the benchmark table of scripts/bench from the files its measuring
step wrote, so that the table can be printed again from kept samples.

usage: print_table.py DIR MACHINE CPUS RUNS PEERS FUSE_OK FUSE_IMAGES

DIR holds three tab-separated files, in the order the images and programs
were measured:
  images.tsv   image, records in $MFT, expected large files, largest size
  results.tsv  image, program, files found, top size ("-" for none), status
               ("ok", or why the program has no samples: the rest of the line)
  samples.tsv  image, program, wall s, CPU s, peak RSS KiB: one timed run

A program named NAME-cold is NAME run with the page cache dropped before
every run; quillmoss-all is quillmoss listing every file that holds data,
lines the writing of that listing's lines alone.
"""
import os
import sys

LABEL = {
    "quillmoss": "quillmoss",
    "export": "qm --format ncdu",
    "html": "qm --format html",
    "compare": "qm --compare (5 %)",
    "compare-read": "qm --compare, reading",
    "folders": "qm --folders 1",
    "on-disk": "qm --on-disk 1",
    "older": "qm --older-than 0",
    "ext": "qm --ext ...,dat,bin",
    "floor": "floor (VolumeReader)",
    "floor-copy": "floor + slot copies",
    "lines": "its lines, 1 write each",
    "dd": "dd of MFT extents",
    "ntfsls": "ntfsls -R -l | sort",
    "fls": "fls -r -p -m | sort",
    "fuse": "ntfs-3g FUSE + find",
    "quillmoss-all": "quillmoss, every file",
    "quillmoss-cold": "quillmoss, cold",
    "dd-cold": "dd of MFT extents, cold",
    "ntfsls-cold": "ntfsls -R -l, cold",
    "disk-raw": "qm, volume in raw disk",
    "disk-vhdx": "qm, disk as VHDX",
    "disk-vhd": "qm, disk as VHD",
    "disk-vdi": "qm, disk as VDI",
}
# The image rows whose scan is held against the same disk as a raw image.
DISK_ROWS = ("disk-vhdx", "disk-vhd", "disk-vdi")
ROW = b"%-5s %-24s %5s %8s %8s %9s %12s %8s %9s %9s %8s %7s %s"


def out(line):
    """Writes one line as UTF-8 bytes."""
    sys.stdout.buffer.write((line if isinstance(line, bytes) else line.encode()) + b"\n")


def row(*fields):
    """A table row; widths count bytes, as the shell's printf does."""
    return ROW % tuple(str(f).encode() for f in fields)


def rows(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def number_text(x):
    """A computed number as awk prints it: integers whole, else %.6g."""
    return str(int(x)) if x == int(x) else "%.6g" % x


def median(values):
    """The middle value as measured, or the mean of the two middle ones."""
    v = sorted(values, key=float)
    n = len(v)
    if n % 2:
        return v[(n - 1) // 2]
    return number_text((float(v[n // 2 - 1]) + float(v[n // 2])) / 2)


def ratio(a, b):
    if a is None or b is None or float(b) == 0:
        return "-"
    return "%.2f" % (float(a) / float(b))


def main(argv):
    directory, machine, cpus, runs, peers, fuse_ok, fuse_images = argv[1:8]
    images = rows(directory + "/images.tsv")
    results = [r[:4] + ["\t".join(r[4:])] for r in rows(directory + "/results.tsv")]
    samples = {}
    for image, program, wall, cpu, rss in rows(directory + "/samples.tsv"):
        samples.setdefault((image, program), []).append((wall, cpu, rss))

    wall, rss_of, found_of = {}, {}, {}
    for image, program, found, _, status in results:
        found_of[image, program] = found
        taken = samples.get((image, program))
        if status == "ok" and taken:
            wall[image, program] = median([s[0] for s in taken])
            rss_of[image, program] = max((s[2] for s in taken), key=int)

    out("\nquillmoss benchmark: %s, %s CPUs, warm page cache (cold rows: dropped before every"
        " run), median of up to %s runs" % (machine, cpus, runs))
    out("images made through libntfs-3g (mkntfs, then ntfs_create/ntfs_link/ntfs_attr_truncate,"
          " no FUSE)\n")
    out(row("image", "program", "runs", "wall s", "CPU s", "RSS MiB", "records/s", "÷ floor",
                 "÷ qm", "RSS B/rec", "4M÷1M", "found", "top size"))
    records_of = {}
    for name, records, expected, largest in images:
        records_of[name] = records
        for image, program, found, top, status in results:
            if image != name:
                continue
            key = (name, program)
            if key not in wall:
                out("%-5s %-24s %s" % (name, LABEL[program], status if status != "ok" else "not run"))
                continue
            taken = samples[key]
            w, rss = wall[key], int(rss_of[key])
            cpu = median([s[1] for s in taken])
            # Cold rows compare with the cold quillmoss row; the floor is warm.
            cold = program.endswith("-cold")
            qm_row = "quillmoss-cold" if cold else "quillmoss"
            vs_floor = (ratio(w, wall.get((name, "floor")))
                        if program in ("quillmoss", "dd", "floor-copy") else "-")
            vs_qm = ("-" if program in ("quillmoss", "floor", "floor-copy", "dd", "quillmoss-cold",
                                        "dd-cold")
                     else ratio(w, wall.get((name, qm_row))))
            growth = ratio(w, wall.get(("1m", program))) if name == "4m" else "-"
            out(row(name, LABEL[program], len(taken), w, cpu, "%.1f" % (rss / 1024),
                         "%.0f" % (int(records) / float(w) if float(w) > 0 else 0), vs_floor, vs_qm,
                         "%.1f" % (rss * 1024 / int(records)), growth, found, top))
        out("%-5s records in $MFT: %s; expected large files: %s, largest %s"
              % (name, records, expected, largest))
    if peers == "1":
        if fuse_ok == "0":
            out("FUSE is not available here: no ntfs-3g mount row")
        else:
            out("the FUSE row runs on: %s (QM_BENCH_FUSE_IMAGES)" % fuse_images)
    out('\nnotes: "found" counts listed files (peers list a hard-linked file once per name,'
          ' quillmoss once;')
    out("for the export, every file and folder entry);")
    out("the FUSE row includes mounting and unmounting; its CPU time and RSS are those of find"
          " and sort\n(the ntfs-3g daemon detaches and is not counted). Cold rows compare with"
          ' "quillmoss, cold"; the whole listing\n("every file") with quillmoss on the same image.'
          " Output goes to a file, one write per report line.")

    out("\ntargets (quillmoss):")
    for name, _, _, _ in images:
        qm = wall.get((name, "quillmoss"))
        if qm is None:
            out("  %s: no quillmoss measurement" % name)
            continue
        qm, records = float(qm), int(records_of[name])
        floor = float(wall.get((name, "floor"), 0))
        # On an E01 image the floor inflates the chunks that hold the $MFT.
        image = name.endswith("-e01")
        goal = 1.15 if image else 1.25
        if floor > 0:
            out("  %s: %.2f x the floor%s (target <= %.2f): %s"
                % (name, qm / floor, " (inflating the $MFT's chunks)" if image else "", goal,
                   "met" if qm / floor <= goal else "missed"))
            copy = wall.get((name, "floor-copy"))
            if copy is not None:
                out("  %s: the floor with the slot copies alone is %.2f x the floor; quillmoss is"
                    " %.2f x that" % (name, float(copy) / floor, qm / float(copy)))
        peer_walls = [wall[name, p] for p in ("ntfsls", "fls", "fuse") if (name, p) in wall]
        if peer_walls:
            peer = float(min(peer_walls, key=float))
            out("  %s: fastest peer / quillmoss = %.1f (target >= 15): %s"
                  % (name, peer / qm, "met" if peer / qm >= 15 else "missed"))
        dd = wall.get((name, "dd"))
        if dd is not None and not image:
            w = qm / float(dd)
            out("  %s: warm, %.2f x dd of the $MFT's extents (target <= 1.5): %s"
                % (name, w, "met" if w <= 1.5 else "missed"))
        cold, dd_cold = wall.get((name, "quillmoss-cold")), wall.get((name, "dd-cold"))
        if cold is not None and dd_cold is not None:
            c = float(cold) / float(dd_cold)
            out("  %s: cold, %.2f x dd of the $MFT's extents (target <= 1.25): %s"
                % (name, c, "met" if c <= 1.25 else "missed"))
        rss = int(rss_of[name, "quillmoss"])
        limit = 40 * records + 24 * 1048576
        # An E01's chunk cache: four 32 KiB chunks and the compressed one read.
        cache = 5 * 32768 if image else 0
        out("  %s: peak RSS %.1f MiB, limit 40 B x records + 24 MiB%s = %.1f MiB: %s"
              % (name, rss / 1024, " + the chunk cache" if image else "",
                 (limit + cache) / 1048576, "met" if rss * 1024 <= limit + cache else "missed"))
        every = wall.get((name, "quillmoss-all"))
        if every is not None:
            t = float(every) / qm
            out("  %s: every file in %.2f x the time of the default report (target <= 3): %s"
                % (name, t, "met" if t <= 3 else "missed"))
            lines = wall.get((name, "lines"))
            if lines is not None:
                out("  %s: writing its lines alone, one write each, takes %.2f x the default"
                    " report; the rest of the listing %.2f x" % (name, float(lines) / qm,
                                                               (float(every) - float(lines)) / qm))
            rss = int(rss_of[name, "quillmoss-all"])
            limit = 150 * records + 24 * 1048576
            out("  %s: every file, peak RSS %.1f MiB, limit 150 B x records + 24 MiB = %.1f MiB: %s"
                % (name, rss / 1024, limit / 1048576, "met" if rss * 1024 <= limit else "missed"))
    for name, _, _, _ in images:
        qm, ex = wall.get((name, "quillmoss")), wall.get((name, "export"))
        if qm is None or ex is None:
            continue
        times = float(ex) / float(qm)
        out("  %s: export in %.2f x the time of the scan (target <= 3): %s"
              % (name, times, "met" if times <= 3 else "missed"))
        page = wall.get((name, "html"))
        if page is not None:
            times = float(page) / float(ex)
            out("  %s: HTML report in %.2f x the time of the export (target <= 2): %s"
                  % (name, times, "met" if times <= 2 else "missed"))
        rss = int(rss_of[name, "export"])
        per_record = (rss * 1024 - 24 * 1048576) / int(records_of[name])
        out("  %s: export peak RSS %.1f MiB = 24 MiB + %.1f B x records (target <= 110 B): %s"
              % (name, rss / 1024, per_record, "met" if per_record <= 110 else "missed"))
    # The comparison within 2 x the export; the reading of the earlier
    # export within 80 B per entry above the program's own 4 MiB.
    for name, _, _, _ in images:
        ex, cmp = wall.get((name, "export")), wall.get((name, "compare"))
        if ex is not None and cmp is not None:
            times = float(cmp) / float(ex)
            out("  %s: --compare in %.2f x the time of the export (target <= 2): %s"
                % (name, times, "met" if times <= 2 else "missed"))
        if (name, "compare-read") in rss_of and (name, "compare-read") in found_of:
            rss = int(rss_of[name, "compare-read"])
            per_entry = (rss * 1024 - 4 * 1048576) / max(1, int(found_of[name, "compare-read"]))
            out("  %s: reading the earlier export, peak RSS %.1f MiB = 4 MiB + %.1f B x entries "
                "(target <= 80 B): %s" % (name, rss / 1024, per_entry,
                                          "met" if per_entry <= 80 else "missed"))
    # The detailed report: folders within 1.3 x the scan and 24 MiB + 60 B per
    # record; the filters within 1.15 x the scan.
    for name, _, _, _ in images:
        qm = wall.get((name, "quillmoss"))
        if qm is None:
            continue
        for program, most in (("folders", 1.3), ("on-disk", 1.15), ("older", 1.15), ("ext", 1.15)):
            taken = wall.get((name, program))
            if taken is None:
                continue
            times = float(taken) / float(qm)
            out("  %s: %s in %.2f x the time of the scan (target <= %.2f): %s"
                % (name, LABEL[program], times, most, "met" if times <= most else "missed"))
        if (name, "folders") in rss_of:
            rss = int(rss_of[name, "folders"])
            per_record = (rss * 1024 - 24 * 1048576) / int(records_of[name])
            out("  %s: --folders peak RSS %.1f MiB = 24 MiB + %.1f B x records (target <= 60 B): %s"
                % (name, rss / 1024, per_record, "met" if per_record <= 60 else "missed"))
    blocks_of = {}
    try:
        for name, program, blocks in rows(os.path.join(directory, "disks.tsv")):
            blocks_of[name, program] = int(blocks)
    except OSError:
        pass
    for name, _, _, _ in images:
        raw = wall.get((name, "disk-raw"))
        for program in DISK_ROWS:
            w = wall.get((name, program))
            if raw is None or w is None:
                continue
            t = float(w) / float(raw)
            out("  %s: %s in %.2f x the time of the raw disk (target <= 1.15): %s"
                % (name, program, t, "met" if t <= 1.15 else "missed"))
            rss = int(rss_of[name, program])
            limit = 24 * 1048576 + 40 * int(records_of[name]) + 8 * blocks_of.get((name, program), 0)
            out("  %s: %s peak RSS %.1f MiB, limit 24 MiB + 40 B x records + 8 B x %d blocks ="
                " %.1f MiB: %s" % (name, program, rss / 1024, blocks_of.get((name, program), 0),
                                   limit / 1048576, "met" if rss * 1024 <= limit else "missed"))
    if ("1m", "quillmoss") in wall and ("4m", "quillmoss") in wall:
        g = ratio(wall["4m", "quillmoss"], wall["1m", "quillmoss"])
        r = ratio(records_of["4m"], records_of["1m"])
        out("  growth: 4M / 1M records = %.2f x records in %s x the time (target <= 4.4 x for 4 x):"
              " %s" % (float(r), g, "met" if float(g) <= 1.1 * float(r) else "missed"))


if __name__ == "__main__":
    main(sys.argv)
