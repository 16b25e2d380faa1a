#!/usr/bin/env python3
"""Cuts the seed corpora of the fuzz targets from real NTFS images.

usage: make_seeds.py OUT_DIR IMAGE...

Writes OUT_DIR/<target>/ for every target: boot sectors, raw and fixed-up
records, run areas, small sparse volumes (boot sector plus every non-zero
sector of the $MFT, a few KiB to a few hundred KiB per image), argument
lists, small whole disks (GPT in 512- and 4096-byte sectors, an MBR with
a chain of logical partitions) written by tools/disk_image/make_disk.py's
own table writer; the first image's start in VHD, VHDX and VDI images
(qemu-img and tools/disk_image/write_vhd.py); small Expert Witness (E01)
images of each image's first 64 KiB with their sections and tables (also
as the SMART writers lay them out, chunks inside the table); small
qcow2 and VMDK images and VMDK descriptors that qemu-img makes from the start
of the first image; earlier exports as --compare reads them (ours, ncdu's and
gdu's, plain and gzip-compressed); and every
input a fuzz run ever failed on, kept in fuzz/regressions/<target>/, so that
each later run tries it again first. Existing seeds are kept; names are
content hashes, so reruns add nothing twice."""

import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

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


def ewf_section(kind, offset, data, last=False):
    """A section descriptor at `offset` and its data; `done` and `next`
    point at themselves."""
    size = 0 if last else 76 + len(data)
    descriptor = (kind.encode().ljust(16, b"\0") +
                  struct.pack("<QQ", offset if last else offset + size, size) + bytes(40))
    return descriptor + struct.pack("<I", zlib.adler32(descriptor)) + data


def ewf_image(media, sectors_per_chunk, sector, compressed):
    """A one-segment E01 of `media`: volume, sectors, table, table2, hash,
    done."""
    chunk = sectors_per_chunk * sector
    count = (len(media) + chunk - 1) // chunk
    out = bytearray(b"EVF\x09\x0d\x0a\xff\x00\x01" + struct.pack("<H", 1) + bytes(2))
    volume = bytearray(1052)
    struct.pack_into("<IIIIQ", volume, 0, 1, count, sectors_per_chunk, sector,
                     len(media) // sector)
    struct.pack_into("<I", volume, 1048, zlib.adler32(volume[:1048]))
    out += ewf_section("volume", len(out), bytes(volume))
    sectors_at = len(out)
    chunks, entries = bytearray(), []
    for i in range(count):
        piece = media[i * chunk:(i + 1) * chunk]
        if compressed:
            entries.append(0x80000000 | (76 + len(chunks)))
            chunks += zlib.compress(piece)
        else:
            entries.append(76 + len(chunks))
            chunks += piece + struct.pack("<I", zlib.adler32(piece))
    out += ewf_section("sectors", sectors_at, bytes(chunks))
    table = struct.pack("<IIQI", count, 0, sectors_at, 0)
    table += struct.pack("<I", zlib.adler32(table))
    listed = b"".join(struct.pack("<I", e) for e in entries)
    table += listed + struct.pack("<I", zlib.adler32(listed))
    out += ewf_section("table", len(out), table)
    out += ewf_section("table2", len(out), table)
    digest = hashlib.md5(media).digest() + hashlib.sha1(media).digest() + bytes(40)
    digest += struct.pack("<I", zlib.adler32(digest))
    out += ewf_section("digest", len(out), digest)
    hashed = hashlib.md5(media).digest() + bytes(16)
    hashed += struct.pack("<I", zlib.adler32(hashed))
    out += ewf_section("hash", len(out), hashed)
    out += ewf_section("done", len(out), b"", last=True)
    return bytes(out), volume, table, digest, hashed


def ewf_smart_image(media, sectors_per_chunk, sector):
    """A one-segment E01 of `media` as the SMART writers make it: the
    94-byte volume, then one table section whose chunks (compressed) follow
    its entries, which keep no checksum; no table2; hash, done."""
    chunk = sectors_per_chunk * sector
    count = (len(media) + chunk - 1) // chunk
    out = bytearray(b"EVF\x09\x0d\x0a\xff\x00\x01" + struct.pack("<H", 1) + bytes(2))
    volume = bytearray(94)
    struct.pack_into("<IIIII", volume, 0, 1, count, sectors_per_chunk, sector,
                     len(media) // sector)
    struct.pack_into("<I", volume, 90, zlib.adler32(volume[:90]))
    out += ewf_section("volume", len(out), bytes(volume))
    table_at = len(out)
    first_chunk = table_at + 76 + 24 + 4 * count
    chunks, entries = bytearray(), []
    for i in range(count):
        entries.append(0x80000000 | (first_chunk + len(chunks)))
        chunks += zlib.compress(media[i * chunk:(i + 1) * chunk])
    table = struct.pack("<IIQI", count, 0, 0, 0)
    table += struct.pack("<I", zlib.adler32(table))
    table += b"".join(struct.pack("<I", e) for e in entries) + bytes(chunks)
    out += ewf_section("table", table_at, table)
    hashed = hashlib.md5(media).digest() + bytes(16)
    hashed += struct.pack("<I", zlib.adler32(hashed))
    out += ewf_section("hash", len(out), hashed)
    out += ewf_section("done", len(out), b"", last=True)
    return bytes(out), table


def ewf_seeds(out_dir, data):
    media = data[:64 << 10]
    for compressed in (False, True):
        image, volume, table, digest, hashed = ewf_image(media, 8, 512, compressed)
        put(out_dir, "ewf_image", image)
        put(out_dir, "ewf_table", table)
        put(out_dir, "ewf_sections", b"\x00" + image[:13])
        put(out_dir, "ewf_sections", b"\x01" + image[13:13 + 76])
    image, table = ewf_smart_image(media, 8, 512)
    put(out_dir, "ewf_image", image)
    put(out_dir, "ewf_table", table)
    put(out_dir, "ewf_sections", b"\x02" + bytes(volume))
    put(out_dir, "ewf_sections", b"\x03" + hashed)
    put(out_dir, "ewf_sections", b"\x04" + digest)


def seeds_from_image(out_dir, path):
    with open(path, "rb") as f:
        data = f.read()
    image = ntfs_image.Image(data)
    ewf_seeds(out_dir, data)
    put(out_dir, "boot_sector", data[:512])
    # Sectors-per-cluster bytes in the power form Windows writes for large
    # clusters: 0xF4 (2 MiB of 512-byte sectors) and 0xF3, a step too far.
    for power in (0xF4, 0xF3):
        put(out_dir, "boot_sector", data[:0x0D] + bytes([power]) + data[0x0E:512])
    put(out_dir, "partition_table", data[:4096])
    whole = sparse_volume(image)
    if len(whole) <= MAX_SCAN_SEED:
        put(out_dir, "scan", whole)
        put(out_dir, "cluster_bitmap", whole)
    put(out_dir, "cluster_bitmap", sparse_volume(image, records=28))
    put(out_dir, "scan", sparse_volume(image, records=28))
    put(out_dir, "scan", sparse_volume(image, records=160))
    record0 = image.fixed_record_at(image.mft_offset)
    put(out_dir, "data_runs", b"\x00" + bytes(record0))
    start, end = image.run_area
    put(out_dir, "data_runs", b"\x01" + bytes(record0[start:end]))
    put(out_dir, "data_runs", b"\x02" + bytes(record0))
    # The $MFT's own extension records (those whose base is record 0) hold
    # the later pieces of its $DATA when record 0 has an attribute list.
    for offset in list(image.record_offsets())[1:MAX_RECORD_SEEDS]:
        raw = image.raw_record_at(offset)
        if raw[0:4] == b"FILE" and struct.unpack_from("<Q", raw, 0x20)[0] == 1 << 48:
            put(out_dir, "data_runs", b"\x02" + bytes(image.fixed_record_at(offset)))
    sector = struct.pack("<H", image.bytes_per_sector)
    for number, offset in enumerate(image.record_offsets()):
        if number >= MAX_RECORD_SEEDS:
            break
        raw = image.raw_record_at(offset)
        if raw[0:4] != b"FILE":
            continue
        put(out_dir, "fixup", sector + bytes(raw))
        if number < 8:
            # A record repeated up to 16 times, split at a byte of its own.
            put(out_dir, "adler32", bytes([number * 2, number * 97 & 0xFF, number]) + bytes(raw))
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


def mbr_chain_disk(data_slot=0, link_slot=1):
    """32 KiB: an NTFS primary and an extended partition with two logical
    partitions, in 512-byte sectors; each EBR holds its partition in
    `data_slot` and its link in `link_slot`."""
    disk = bytearray(32 << 10)

    def entry(sector, slot, kind, start, count):
        at = sector * 512 + 446 + 16 * slot
        disk[at:at + 16] = struct.pack("<B3sB3sII", 0, bytes(3), kind, bytes(3), start, count)
        disk[sector * 512 + 510:sector * 512 + 512] = b"\x55\xaa"

    entry(0, 0, 0x07, 2, 8)
    entry(0, 1, 0x05, 16, 40)
    entry(16, data_slot, 0x07, 2, 4)
    entry(16, link_slot, 0x05, 8, 8)
    entry(24, data_slot, 0x07, 2, 4)
    for sector in (2, 18, 26):
        disk[sector * 512 + 3:sector * 512 + 11] = b"NTFS    "
    return bytes(disk)


def disk_seeds(out_dir):
    put(out_dir, "partition_table", gpt_disk(512, 128, [(40, 20), (60, 30)]))
    put(out_dir, "partition_table", gpt_disk(4096, 24, [(8, 4), (12, 6)]))
    put(out_dir, "partition_table", mbr_chain_disk())
    put(out_dir, "partition_table", mbr_chain_disk(2, 3))
    # A hybrid MBR (a GPT partition in slot 1 beside the protective entry)
    # whose primary header's CRC is wrong: the backup at the end is read.
    hybrid = bytearray(gpt_disk(512, 128, [(40, 20), (60, 30)]))
    hybrid[446 + 16:446 + 32] = struct.pack("<B3sB3sII", 0, bytes(3), 0x07, bytes(3), 40, 20)
    hybrid[512 + 16] ^= 0xFF
    put(out_dir, "partition_table", bytes(hybrid))


ARGUMENT_SEEDS = [
    [], ["E:"], ["--root", "C:\\", "--min-bytes", "524288000", "--limit", "200"],
    ["--skip-optional", "yes", "--exclude", "C:\\Data", "D:/"],
    ["--min-bytes", "0", "--bogus"], ["--limit"], ["--device", "E:=/dev/null", "E:\\"],
    ["--min-bytes", "18446744073709551615", "--limit", "+7"],
    ["--device", "E:=/dev/sdb", "--partition", "e:=3", "E:"],
]


def sparse_file(data):
    """A file as a sparse volume: its non-zero 512-byte sectors."""
    out = bytearray(struct.pack("<I", (len(data) + 1023) // 1024))
    at = 0
    while at < len(data):
        if not any(data[at:at + 512]):
            at += 512
            continue
        end = at
        while end < len(data) and end - at < 0xFE00 and any(data[end:end + 512]):
            end += 512
        out += struct.pack("<IH", at, end - at) + data[at:end]
        at = end
    return bytes(out)


def image_seeds(out_dir, path):
    """The volume's boot sector and first records in the disk images the
    room reads: qemu-img's VHD, VHDX and VDI, and the project's writer's
    4096-byte-sector, logged and differencing VHDX and differencing VHD."""
    qemu = shutil.which("qemu-img")
    if not qemu:
        return
    with open(path, "rb") as f:
        data = f.read()
    image = ntfs_image.Image(data)
    size = min(len(data), 16 << 20)
    writer = os.path.join(os.path.dirname(__file__), "..", "tools", "disk_image", "write_vhd.py")
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, "volume.img")
        with open(raw, "wb") as f:
            f.truncate(size)
            f.write(data[:512])
            start, length = list(image.extents)[0]
            length = min(length, 28 * image.record_size)
            if start + length <= size:
                f.seek(start)
                f.write(data[start:start + length])
        made = []
        for name, fmt, options in [("d.vhd", "vpc", []), ("f.vhd", "vpc", ["-o", "subformat=fixed"]),
                                   ("d.vhdx", "vhdx", ["-o", "block_size=1M"]), ("d.vdi", "vdi", [])]:
            out = os.path.join(work, name)
            subprocess.run([qemu, "convert", "-f", "raw", "-O", fmt] + options + [raw, out],
                           check=True, capture_output=True)
            made.append(out)
        for name, args in [("s4k.vhdx", ["vhdx", "s4k.vhdx", raw, "--sector", "4096", "--block-mib", "1"]),
                           ("log.vhdx", ["vhdx", "log.vhdx", raw, "--log", "--block-mib", "1"]),
                           ("c.vhdx", ["vhdx", "c.vhdx", raw, "--block-mib", "1", "--parent", "d.vhdx", raw]),
                           ("c.vhd", ["vhd-diff", "c.vhd", "d.vhd", raw, raw])]:
            subprocess.run([sys.executable, writer] + args, cwd=work, check=True)
            made.append(os.path.join(work, name))
        for out in made:
            with open(out, "rb") as f:
                image_bytes = f.read()
            put(out_dir, "disk_image", sparse_file(image_bytes))
            if image_bytes[:8] == b"vhdxfile":
                put(out_dir, "vhdx_tables", image_bytes[64 << 10:(64 << 10) + 4096] +
                    image_bytes[192 << 10:256 << 10] + image_bytes[3 << 20:(3 << 20) + (64 << 10) + 4096])
            elif out.endswith(".vhd"):
                put(out_dir, "vhdx_tables", image_bytes[512:1536])
            else:
                put(out_dir, "vhdx_tables", image_bytes[:512])
        with open(os.path.join(work, "log.vhdx"), "rb") as f:
            logged = f.read()
        header = logged[128 << 10:(128 << 10) + 4096]
        put(out_dir, "vhdx_log", header[48:64] + logged[1 << 20:(1 << 20) + (64 << 10)])


def regression_seeds(out_dir):
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "regressions")
    for target in sorted(os.listdir(folder)):
        if not os.path.isdir(os.path.join(folder, target)):
            continue
        for name in sorted(os.listdir(os.path.join(folder, target))):
            with open(os.path.join(folder, target, name), "rb") as f:
                put(out_dir, target, f.read())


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


def vm_image_seeds(out_dir, path):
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


# Earlier exports as --compare reads them: ours (identities, a serial, hard
# links, an excluded folder and a reparse point), ncdu's and gdu's of a
# mounted volume, one with escapes in its names.
EXPORT_SEEDS = [
    b'[1,2,{"progname":"quillmoss","progver":"0.1.0","timestamp":1700000000,'
    b'"serial":"760EA9322A34A694"},\n[{"name":"E:\\\\","ino":5,"seq":5},\n'
    b'[{"name":"Docs","ino":64,"seq":1,"mtime":1700000000},\n'
    b'{"name":"a.bin","asize":5000,"dsize":8192,"ino":65,"seq":2,"hlnkc":true,"nlink":2},\n'
    b'{"name":"Skip","excluded":"pattern"},\n{"name":"link","notreg":true}],\n'
    b'{"name":"b.bin","asize":5000,"dsize":8192,"ino":65,"seq":2,"hlnkc":true,"nlink":2}]]\n',
    b'[1,2,{"progname":"ncdu","progver":"1.18","timestamp":1700000000},\n'
    b'[{"name":"/mnt/e","asize":4096,"dsize":4096,"dev":44},\n'
    b'[{"name":"Docs","asize":4096,"dsize":4096},\n{"name":"x.txt","asize":12,"dsize":4096}],\n'
    b'{"name":"y","asize":1,"ino":70,"hlnkc":true,"nlink":2}]]',
    b'[1,2,{"progname":"gdu","progver":"5.22.0","timestamp":1700000000},\n'
    b'[{"name":"/mnt/e","mtime":-5},\n[{"name":"D","extra2":1.5e9,"extra":[1,{"k":null}]},\n'
    b'{"name":"z\\u00e9\\ud83d\\ude00\\n","asize":3,"dsize":4096,"mtime":1}]]]',
]


def export_seeds(out_dir):
    for text in EXPORT_SEEDS:
        for first, settings in ((0, 0), (1, 1), (7, 2), (64, 4), (0, 8)):
            put(out_dir, "export_reader", bytes([first, settings]) + text)
        packed = zlib.compressobj(6, zlib.DEFLATED, 31)
        gz = packed.compress(text) + packed.flush()
        put(out_dir, "export_reader", bytes([0x80 | 16, 0]) + gz)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_seeds.py OUT_DIR IMAGE...")
    out_dir = sys.argv[1]
    for args in ARGUMENT_SEEDS:
        put(out_dir, "options", b"\x00".join(a.encode() for a in args))
    disk_seeds(out_dir)
    export_seeds(out_dir)
    regression_seeds(out_dir)
    for path in sys.argv[2:]:
        seeds_from_image(out_dir, path)
    image_seeds(out_dir, sys.argv[2])
    vm_image_seeds(out_dir, sys.argv[2])


if __name__ == "__main__":
    main()
