#!/usr/bin/env python3
"""Writes into an overlay image (a qcow2 or VMDK made with qemu-img create
-b) exactly the stretches in which one raw volume differs from the one
before it, with qemu-io, so that everything else reads from the overlay's
parent: a real overlay of the changes.

usage: write_overlay.py QEMU_IO OVERLAY FORMAT BEFORE_RAW AFTER_RAW

The stretches are 64 KiB pieces that differ, joined where they follow each
other. The build checks the result against qemu-img (convert -O raw)."""
import os
import subprocess
import sys
import tempfile

PIECE = 64 * 1024
qemu_io, overlay, fmt, before_path, after_path = sys.argv[1:6]
runs = []
with open(before_path, "rb") as before, open(after_path, "rb") as after:
    offset = 0
    while True:
        new = after.read(PIECE)
        if not new:
            break
        old = before.read(PIECE)
        if new != old + b"\0" * (len(new) - len(old)):
            if runs and runs[-1][0] + runs[-1][1] == offset:
                runs[-1][1] += len(new)
            else:
                runs.append([offset, len(new)])
        offset += len(new)
if not runs:
    sys.exit(f"{after_path} does not differ from {before_path}")

with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(overlay))) as scratch:
    commands = []
    with open(after_path, "rb") as after:
        for n, (offset, length) in enumerate(runs):
            piece = os.path.join(scratch, f"run{n}")
            after.seek(offset)
            with open(piece, "wb") as out:
                out.write(after.read(length))
            commands += ["-c", f"write -q -s {piece} {offset} {length}"]
    subprocess.run([qemu_io, "-f", fmt] + commands + [overlay], check=True)
