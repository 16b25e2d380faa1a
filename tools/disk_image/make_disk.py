#!/usr/bin/env python3
"""Builds a whole-disk test image: a partition table and the partitions'
contents, in a sparse file.

usage: make_disk.py DISK SIZE_MIB SECTOR_SIZE LABEL PART...

LABEL is gpt or dos. Each PART is START_MIB:SIZE_MIB:TYPE[:CONTENT]:
  TYPE     for gpt: efi, msr, windows, recovery or linux;
           for dos: a hexadecimal MBR type; `5` (extended) holds the
           logical partitions that follow it and lie inside it
  CONTENT  fat: formatted here with mkfs.fat (4096-byte sectors when the
           disk has them); any other text: an image file (an mkntfs
           volume) copied to the partition's start, its zero blocks
           left as holes. Without it the partition stays zero.

Options, among the PARTs, for what sfdisk does not write:
  ebr-slots=D,L  (dos) every EBR of the chain holds its logical partition
                 in slot D and its link in slot L (sfdisk writes 0 and 1)
  hybrid=N[:N...] (gpt, 512) a hybrid MBR made by sgdisk: GPT partitions
                 N... in MBR slots 2 on, the protective entry in slot 1
  break=primary-gpt  the primary GPT header's CRC-32 made wrong (the backup
                 at the end of the disk stays whole)

A dos table and a gpt table in 512-byte sectors are written by sfdisk. A
gpt table in 4096-byte sectors needs a loop device with sfdisk, so it is
written here: a protective MBR, the header at LBA 1 and its entry array,
the backup array and header at the end, with both CRC-32s. Identifiers are
derived from the disk's file name, so a rebuilt image is the same bytes.
On any failure the disk is removed, so the build step runs again."""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import uuid
import zlib

MIB = 1 << 20
GPT_ENTRIES = 128
GPT_ENTRY_SIZE = 128

GPT_TYPES = {
    "efi": ("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system partition", 0),
    "msr": ("E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved partition", 0),
    "windows": ("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Basic data partition", 0),
    "recovery": ("DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Recovery", 0x8000000000000001),
    "linux": ("0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem", 0),
}


def parse_part(text):
    fields = text.split(":", 3)
    if len(fields) < 3:
        sys.exit(f"make_disk: bad partition {text!r}")
    return {"start": int(fields[0]) * MIB, "size": int(fields[1]) * MIB, "type": fields[2],
            "content": fields[3] if len(fields) > 3 else ""}


def stable_uuid(disk, what):
    digest = hashlib.sha1(f"{os.path.basename(disk)}/{what}".encode()).digest()
    return uuid.UUID(bytes=digest[:16], version=4)


def run_sfdisk(disk, sector, label, parts):
    lines = [f"label: {label}", "unit: sectors"]
    if label == "gpt":
        lines.append(f"label-id: {stable_uuid(disk, 'disk')}")
    else:
        lines.append("label-id: 0x" + stable_uuid(disk, "disk").hex[:8])
    for i, part in enumerate(parts):
        fields = [f"start={part['start'] // sector}", f"size={part['size'] // sector}"]
        if label == "gpt":
            guid, name, attrs = GPT_TYPES[part["type"]]
            fields += [f"type={guid}", f"uuid={stable_uuid(disk, i)}", f'name="{name}"']
            if attrs:
                fields.append('attrs="RequiredPartition,GUID:63"')
        else:
            fields.append(f"type={part['type']}")
        lines.append(", ".join(fields))
    script = "\n".join(lines) + "\n"
    done = subprocess.run(["sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--wipe", "never",
                           disk], input=script, text=True, capture_output=True)
    if done.returncode != 0:
        sys.exit(f"make_disk: sfdisk failed:\n{script}{done.stderr}")


def write_gpt(f, disk, disk_bytes, sector, parts):
    sectors = disk_bytes // sector
    array_sectors = (GPT_ENTRIES * GPT_ENTRY_SIZE + sector - 1) // sector
    first_usable = 2 + array_sectors
    last_usable = sectors - 2 - array_sectors

    array = bytearray(GPT_ENTRIES * GPT_ENTRY_SIZE)
    for i, part in enumerate(parts):
        guid, name, attrs = GPT_TYPES[part["type"]]
        first = part["start"] // sector
        last = first + part["size"] // sector - 1
        if first < first_usable or last > last_usable:
            sys.exit(f"make_disk: partition {i + 1} lies outside the usable sectors")
        entry = (uuid.UUID(guid).bytes_le + stable_uuid(disk, i).bytes_le +
                 struct.pack("<QQQ", first, last, attrs) +
                 name.encode("utf-16-le").ljust(72, b"\0"))
        array[i * GPT_ENTRY_SIZE:(i + 1) * GPT_ENTRY_SIZE] = entry
    array_crc = zlib.crc32(array)

    def header(my_lba, other_lba, array_lba):
        fields = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x00010000, 92, 0, 0,
                             my_lba, other_lba, first_usable, last_usable,
                             stable_uuid(disk, "disk").bytes_le, array_lba,
                             GPT_ENTRIES, GPT_ENTRY_SIZE, array_crc)
        crc = zlib.crc32(fields)
        return fields[:16] + struct.pack("<I", crc) + fields[20:]

    mbr = bytearray(512)
    mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\x00\x02\x00", 0xEE, b"\xff\xff\xff", 1,
                               min(sectors - 1, 0xFFFFFFFF))
    mbr[510:512] = b"\x55\xaa"
    f.seek(0)
    f.write(mbr)
    f.seek(sector)
    f.write(header(1, sectors - 1, 2))
    f.seek(2 * sector)
    f.write(array)
    f.seek((last_usable + 1) * sector)
    f.write(array)
    f.seek((sectors - 1) * sector)
    f.write(header(sectors - 1, 1, last_usable + 1))


def copy_sparse(f, source, offset, limit):
    with open(source, "rb") as src:
        size = os.fstat(src.fileno()).st_size
        if size > limit:
            sys.exit(f"make_disk: {source} ({size} bytes) does not fit its partition ({limit})")
        done = 0
        while done < size:
            block = src.read(MIB)
            if block.strip(b"\0"):
                f.seek(offset + done)
                f.write(block)
            done += len(block)


def format_fat(f, disk, part, sector):
    fd, scratch = tempfile.mkstemp(prefix="fat-", dir=os.path.dirname(os.path.abspath(disk)))
    os.close(fd)
    os.remove(scratch)
    try:
        volume_id = stable_uuid(disk, "fat").hex[:8]
        subprocess.run(["mkfs.fat", "-C", "-S", str(sector), "-i", volume_id, "-n", "EFI",
                        scratch, str(part["size"] // 1024)], check=True, capture_output=True)
        copy_sparse(f, scratch, part["start"], part["size"])
    finally:
        if os.path.exists(scratch):
            os.remove(scratch)


def move_ebr_slots(f, parts, data_slot, link_slot):
    """Moves every EBR's entries (sfdisk's: data in slot 0, link in slot 1)
    to the given slots, the other slots zeroed."""
    extended = [p for p in parts if p["type"] in ("5", "f", "85")]
    if len(extended) != 1:
        sys.exit("make_disk: ebr-slots needs one extended partition")
    start = extended[0]["start"]
    ebr = start
    for _ in range(256):
        f.seek(ebr)
        sector = bytearray(f.read(512))
        if sector[510:512] != b"\x55\xaa":
            sys.exit(f"make_disk: no EBR at byte {ebr}")
        entries = [bytes(sector[446 + 16 * i:462 + 16 * i]) for i in range(4)]
        moved = [bytes(16)] * 4
        moved[data_slot] = entries[0]
        if entries[1] != bytes(16):
            moved[link_slot] = entries[1]
        sector[446:510] = b"".join(moved)
        f.seek(ebr)
        f.write(sector)
        if entries[1] == bytes(16):
            return
        ebr = start + struct.unpack("<I", entries[1][8:12])[0] * 512
    sys.exit("make_disk: the chain of EBRs does not end")


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    disk, size_mib, sector, label = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    options = dict(a.split("=", 1) for a in sys.argv[5:] if "=" in a)
    parts = [parse_part(p) for p in sys.argv[5:] if "=" not in p]
    disk_bytes = size_mib * MIB
    if label not in ("gpt", "dos") or sector not in (512, 4096) or (label == "dos" and sector != 512):
        sys.exit("make_disk: the label is gpt (512 or 4096) or dos (512)")
    try:
        if os.path.exists(disk):
            os.remove(disk)
        with open(disk, "wb") as f:
            f.truncate(disk_bytes)
        if label == "gpt" and sector == 4096:
            with open(disk, "r+b") as f:
                write_gpt(f, disk, disk_bytes, sector, parts)
        else:
            run_sfdisk(disk, sector, label, parts)
        if "ebr-slots" in options:
            data_slot, link_slot = (int(x) for x in options["ebr-slots"].split(","))
            with open(disk, "r+b") as f:
                move_ebr_slots(f, parts, data_slot, link_slot)
        if "hybrid" in options:
            done = subprocess.run(["sgdisk", "--hybrid=" + options["hybrid"], disk],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit(f"make_disk: sgdisk failed:\n{done.stdout}{done.stderr}")
        if options.get("break") == "primary-gpt":
            with open(disk, "r+b") as f:
                f.seek(sector + 16)
                crc = struct.unpack("<I", f.read(4))[0]
                f.seek(sector + 16)
                f.write(struct.pack("<I", crc ^ 0xFFFFFFFF))
        with open(disk, "r+b") as f:
            for part in parts:
                if part["content"] == "fat":
                    format_fat(f, disk, part, sector)
                elif part["content"]:
                    copy_sparse(f, part["content"], part["start"], part["size"])
    except BaseException:
        if os.path.exists(disk):
            os.remove(disk)
        raise


if __name__ == "__main__":
    main()
