#!/usr/bin/env python3
"""Writes an image description (tools/image_builder) that changes a share of
the files of a volume, from the volume's whole-volume export: the second
state of the compare bench row.

usage: make_changes.py EXPORT SHARE SEED > CHANGES.desc

Of the files the export lists (outside the system files and folders), SHARE
(for example 0.05) are changed, in four equal parts: deleted, grown to 8 KiB
by writing, renamed into another folder, and as many files added beside
them (4 KiB each). The choice depends on SEED alone.
"""
import json
import random
import sys


def files_and_folders(path):
    """(file paths, folder paths) below the root, '/'-separated, from an
    export written one entry a line."""
    files, folders, stack = [], [], []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        next(f)  # the header
        for line in f:
            line = line.rstrip("\n").rstrip(",")
            opens = line.startswith("[")
            body = line.lstrip("[")
            closes = len(body) - len(body.rstrip("]"))
            body = body.rstrip("]")
            name = json.loads(body)["name"]
            if not stack and opens:  # the root
                stack.append("")
                continue
            parent = stack[-1]
            full = f"{parent}/{name}" if parent else name
            system = full.startswith("$") or full.startswith("System Volume Information")
            if opens:
                if not system:
                    folders.append(full)
                stack.append(full)
            elif not system:
                files.append(full)
            for _ in range(closes):
                if stack:  # the last ']' closes the export, not a folder
                    stack.pop()
    return files, folders


def quoted(path):
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    export, share, seed = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    files, folders = files_and_folders(export)
    rng = random.Random(seed)
    chosen = rng.sample(files, int(len(files) * share))
    part = len(chosen) // 4
    deleted = chosen[:part]
    grown = chosen[part:2 * part]
    renamed = chosen[2 * part:3 * part]
    for path in deleted:
        print("delete", quoted(path))
    for path in grown:
        print("resize", quoted(path), "8K")
    for i, path in enumerate(renamed):
        folder = rng.choice(folders)
        print("rename", quoted(path), quoted(f"{folder}/moved_{i}.dat"))
    for i in range(len(chosen) - 3 * part):
        folder = rng.choice(folders)
        print("file", quoted(f"{folder}/added_{i}.dat"), "4K")


if __name__ == "__main__":
    main()
