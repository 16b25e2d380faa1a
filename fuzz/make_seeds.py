#!/usr/bin/env python3
"""Cuts the seed corpora of the fuzz targets from real NTFS images.

usage: make_seeds.py OUT_DIR IMAGE...

Writes OUT_DIR/<target>/ for every target: boot sectors, raw and fixed-up
records, run areas, small sparse volumes (boot sector plus every non-zero
sector of the $MFT, a few KiB to a few hundred KiB per image), argument
lists, and small whole disks (GPT in 512- and 4096-byte sectors, an MBR with
a chain of logical partitions) written by tools/disk_image/make_disk.py's
own table writer, and small qcow2 and VMDK images and VMDK descriptors
that qemu-img makes from the start of the first image. Existing seeds are kept; names are content hashes, so reruns add
nothing twice."""

import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools", "corrupt"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools", "disk_image"))
import make_disk  # noqa: E402
import ntfs_image  # noqa: E402

MAX_RECORD_SEEDS = 48
MAX_SCAN_SEED = 256 << 10  # larger inputs mutate too slowly


def put(out_dir, target, data):
    folder = os.path.join(out_dir, target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def sparse_volume(image, records=None):
    """Boot sector and the non-zero sectors of the $MFT as a sparse volume;
    with `records`, only that many records from the $MFT's start."""
    data, sector = image.data, 512
    extents = list(image.extents)
    if records is not None:
        extents = [(extents[0][0], min(extents[0][1], records * image.record_size))]
    wanted = [(0, sector)] + extents
    stretches = []
    for start, length in wanted:
        at = start
        while at < start + length:
            piece = data[at:at + sector]
            if any(piece):
                if stretches and stretches[-1][0] + len(stretches[-1][1]) == at:
                    stretches[-1][1].extend(piece)
                else:
                    stretches.append([at, bytearray(piece)])
            at += sector
    size = min(len(data), 64 << 20)
    out = bytearray(struct.pack("<I", size // 1024))
    for offset, piece in stretches:
        if offset >= size:
            continue
        for done in range(0, len(piece), 0xFFFF):
            chunk = piece[done:done + 0xFFFF]
            out += struct.pack("<IH", offset + done, len(chunk)) + chunk
    return bytes(out)


def seeds_from_image(out_dir, path):
    with open(path, "rb") as f:
        data = f.read()
    image = ntfs_image.Image(data)
    put(out_dir, "boot_sector", data[:512])
    put(out_dir, "partition_table", data[:4096])
    whole = sparse_volume(image)
    if len(whole) <= MAX_SCAN_SEED:
        put(out_dir, "scan", whole)
    put(out_dir, "scan", sparse_volume(image, records=28))
    put(out_dir, "scan", sparse_volume(image, records=160))
    record0 = image.fixed_record_at(image.mft_offset)
    put(out_dir, "data_runs", b"\x00" + bytes(record0))
    start, end = image.run_area
    put(out_dir, "data_runs", b"\x01" + bytes(record0[start:end]))
    sector = struct.pack("<H", image.bytes_per_sector)
    for number, offset in enumerate(image.record_offsets()):
        if number >= MAX_RECORD_SEEDS:
            break
        raw = image.raw_record_at(offset)
        if raw[0:4] != b"FILE":
            continue
        put(out_dir, "fixup", sector + bytes(raw))
        put(out_dir, "record", bytes([number & 0x0F]) + bytes(raw))
        big_sectors = 0x10 if image.bytes_per_sector == 4096 else 0
        put(out_dir, "export_record", bytes([big_sectors]) + bytes(raw))


def gpt_disk(sector, sectors, parts):
    """A disk of `sectors` sectors with a GPT and the NTFS OEM identifier at
    the start of each partition (start, count) given in sectors."""
    disk = io.BytesIO(bytes(sector * sectors))
    layout = [{"start": start * sector, "size": count * sector, "type": kind}
              for (start, count), kind in zip(parts, ["windows", "recovery", "efi"])]
    make_disk.write_gpt(disk, "seed.img", sector * sectors, sector, layout)
    for start, _ in parts:
        disk.seek(start * sector + 3)
        disk.write(b"NTFS    ")
    return disk.getvalue()


def mbr_chain_disk():
    """32 KiB: an NTFS primary and an extended partition with two logical
    partitions, in 512-byte sectors."""
    disk = bytearray(32 << 10)

    def entry(sector, slot, kind, start, count):
        at = sector * 512 + 446 + 16 * slot
        disk[at:at + 16] = struct.pack("<B3sB3sII", 0, bytes(3), kind, bytes(3), start, count)
        disk[sector * 512 + 510:sector * 512 + 512] = b"\x55\xaa"

    entry(0, 0, 0x07, 2, 8)
    entry(0, 1, 0x05, 16, 40)
    entry(16, 0, 0x07, 2, 4)
    entry(16, 1, 0x05, 8, 8)
    entry(24, 0, 0x07, 2, 4)
    for sector in (2, 18, 26):
        disk[sector * 512 + 3:sector * 512 + 11] = b"NTFS    "
    return bytes(disk)


def disk_seeds(out_dir):
    put(out_dir, "partition_table", gpt_disk(512, 128, [(40, 20), (60, 30)]))
    put(out_dir, "partition_table", gpt_disk(4096, 24, [(8, 4), (12, 6)]))
    put(out_dir, "partition_table", mbr_chain_disk())


ARGUMENT_SEEDS = [
    [], ["E:"], ["--root", "C:\\", "--min-bytes", "524288000", "--limit", "200"],
    ["--skip-optional", "yes", "--exclude", "C:\\Data", "D:/"],
    ["--min-bytes", "0", "--bogus"], ["--limit"], ["--device", "E:=/dev/null", "E:\\"],
    ["--min-bytes", "18446744073709551615", "--limit", "+7"],
    ["--device", "E:=/dev/sdb", "--partition", "e:=3", "E:"],
]


QCOW2_OPTIONS = [
    ["-o", "compat=0.10,cluster_size=512"],
    ["-o", "compat=1.1,cluster_size=4096"],
    ["-c", "-o", "cluster_size=4096"],
    ["-o", "extended_l2=on,cluster_size=16k"],
    ["-c", "-o", "extended_l2=on,cluster_size=16k"],
]
VMDK_SPARSE_KINDS = ["monolithicSparse", "streamOptimized"]
VMDK_DESCRIPTOR_KINDS = ["monolithicFlat", "twoGbMaxExtentSparse", "twoGbMaxExtentFlat"]
HANDMADE_DESCRIPTOR = b"""# Disk DescriptorFile
version=1
CID=fffffffe
parentCID=ffffffff
createType="custom"
parentFileNameHint="base.vmdk"

# Extent description
RW 64 FLAT "a b-flat.vmdk" 1
RDONLY 32 VMFS "raw.bin"
NOACCESS 8 ZERO
RW 128 SPARSE "s.vmdk"

#DDB
ddb.virtualHWVersion = "4"
"""


def image_seeds(out_dir, path):
    """qcow2 and VMDK images of the first 64 KiB of `path`, made by
    qemu-img (a missing qemu-img leaves these targets without seeds, which
    the short fuzz runs report)."""
    qemu_img = shutil.which("qemu-img")
    put(out_dir, "vmdk_descriptor", HANDMADE_DESCRIPTOR)
    if not qemu_img:
        print("make_seeds.py: qemu-img is missing: no qcow2 or VMDK seeds", file=sys.stderr)
        return
    with open(path, "rb") as f:
        head = f.read(64 << 10)
    with tempfile.TemporaryDirectory() as scratch:
        raw = os.path.join(scratch, "disk.raw")
        with open(raw, "wb") as f:
            f.write(head)

        def convert(fmt, options, name):
            out = os.path.join(scratch, name)
            subprocess.run([qemu_img, "convert", "-q", "-f", "raw", "-O", fmt] + options + [raw, out],
                           check=True)
            return out

        for n, options in enumerate(QCOW2_OPTIONS):
            with open(convert("qcow2", options, f"q{n}.qcow2"), "rb") as f:
                put(out_dir, "qcow2", f.read())
        overlay = os.path.join(scratch, "overlay.qcow2")
        subprocess.run([qemu_img, "create", "-q", "-f", "qcow2", "-b", "q1.qcow2", "-F", "qcow2",
                        overlay], check=True, cwd=scratch)
        with open(overlay, "rb") as f:
            put(out_dir, "qcow2", f.read())
        for kind in VMDK_SPARSE_KINDS:
            with open(convert("vmdk", ["-o", "subformat=" + kind], kind + ".vmdk"), "rb") as f:
                put(out_dir, "vmdk_sparse", f.read())
        for kind in VMDK_DESCRIPTOR_KINDS:
            with open(convert("vmdk", ["-o", "subformat=" + kind], kind + ".vmdk"), "rb") as f:
                put(out_dir, "vmdk_descriptor", f.read())


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_seeds.py OUT_DIR IMAGE...")
    out_dir = sys.argv[1]
    for args in ARGUMENT_SEEDS:
        put(out_dir, "options", b"\x00".join(a.encode() for a in args))
    disk_seeds(out_dir)
    for path in sys.argv[2:]:
        seeds_from_image(out_dir, path)
    image_seeds(out_dir, sys.argv[2])


if __name__ == "__main__":
    main()
