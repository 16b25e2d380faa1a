#!/usr/bin/env python3
"""Deterministic, seeded damage to a qcow2 image or a sparse VMDK (the
container around an NTFS volume), for the corruption sweep.

usage: image_damage.py IMAGE OUT SEED

Like corrupt.py's Damager (same interface: `data`, `touched`, `cut`,
`apply(seed)`), with kinds that cycle with the seed over what the readers
decode: header fields, L1 and L2 entries (qcow2) or grain directory and
grain table entries (VMDK), with values that point into the tables
themselves, off their alignment or past the end of the file, the bytes of
compressed clusters or grains, the embedded descriptor's text, stray bytes
in the tables, and a file cut short. Offsets come from parsing the undamaged
image."""

import struct

from corrupt import damage_file, interesting

QCOW2_FIELDS = [("version", 4, 4), ("backing_offset", 8, 8), ("backing_size", 16, 4),
                ("cluster_bits", 20, 4), ("size", 24, 8), ("crypt_method", 32, 4),
                ("l1_size", 36, 4), ("l1_offset", 40, 8), ("incompatible", 72, 8),
                ("header_length", 100, 4)]
VMDK_FIELDS = [("version", 4, 4), ("flags", 8, 4), ("capacity", 12, 8), ("grain", 20, 8),
               ("descriptor_offset", 28, 8), ("descriptor_size", 36, 8), ("gtes", 44, 4),
               ("gd_offset", 56, 8), ("overhead", 64, 8), ("compression", 77, 2)]


def is_container(data):
    return data[:4] in (b"QFI\xfb", b"KDMV")


class ContainerDamager:
    def __init__(self, data, rng, work=None):
        # `work` as for corrupt.Damager: damaged in place instead of a copy.
        self.data = bytearray(data) if work is None else work
        self.rng = rng
        self.touched = []
        self.cut = None
        self.qcow2 = data[:4] == b"QFI\xfb"
        self.tables = []   # (offset, entry width, count) of each table
        self.entries = []  # offsets of non-zero entries in the lower tables
        self.payload = []  # offsets of data (clusters, grains)
        if self.qcow2:
            self._parse_qcow2()
        else:
            self._parse_vmdk()

    def _parse_qcow2(self):
        d = self.data
        cluster_bits, = struct.unpack_from(">I", d, 20)
        self.cluster = 1 << cluster_bits
        l1_size, l1_offset = struct.unpack_from(">IQ", d, 36)
        self.big_endian = True
        self.tables.append((l1_offset, 8, l1_size))
        extended = struct.unpack_from(">Q", d, 72)[0] & 16 if struct.unpack_from(">I", d, 4)[0] >= 3 else 0
        width = 16 if extended else 8
        for i in range(l1_size):
            l2 = struct.unpack_from(">Q", d, l1_offset + 8 * i)[0] & 0x00FFFFFFFFFFFE00
            if l2 == 0 or l2 + self.cluster > len(d):
                continue
            self.tables.append((l2, width, self.cluster // width))
            for j in range(self.cluster // width):
                at = l2 + j * width
                entry, = struct.unpack_from(">Q", d, at)
                if entry:
                    self.entries.append(at)
                    if entry >> 62 & 1:
                        shift = 62 - (cluster_bits - 8)
                        self.payload.append(entry & ((1 << shift) - 1))
                    else:
                        self.payload.append(entry & 0x00FFFFFFFFFFFE00)

    def _parse_vmdk(self):
        d = self.data
        self.big_endian = False
        flags, capacity, grain = struct.unpack_from("<IQQ", d, 8)
        gtes, = struct.unpack_from("<I", d, 44)
        gd, = struct.unpack_from("<Q", d, 56)
        self.cluster = 512
        self.descriptor = struct.unpack_from("<QQ", d, 28)
        count = (capacity + grain * gtes - 1) // (grain * gtes)
        self.tables.append((gd * 512, 4, count))
        for i in range(count):
            gt, = struct.unpack_from("<I", d, gd * 512 + 4 * i)
            if gt == 0 or gt * 512 + 4 * gtes > len(d):
                continue
            self.tables.append((gt * 512, 4, gtes))
            for j in range(gtes):
                at = gt * 512 + 4 * j
                entry, = struct.unpack_from("<I", d, at)
                if entry:
                    self.entries.append(at)
                    self.payload.append(entry * 512)

    # --- helpers -------------------------------------------------------
    def put(self, at, width, value):
        order = "big" if self.big_endian else "little"
        self.data[at:at + width] = (value & ((1 << (8 * width)) - 1)).to_bytes(width, order)
        self.touched.append((at, at + width))

    def pointer_value(self, table_offset):
        """A value for a table entry: into the tables, off alignment, past the end."""
        unit = 1 if self.qcow2 else 512
        raw = self.rng.choice([table_offset, table_offset + 512, len(self.data) + self.cluster,
                               self.rng.randrange(max(1, len(self.data))), 512, 0, 1 * unit,
                               (self.rng.randrange(1, 1 << 20) * self.cluster) + 512])
        if self.qcow2:
            return raw | self.rng.choice([0, 1 << 63, 1 << 62, 1])
        return raw // unit

    # --- kinds of damage -----------------------------------------------
    def header_field(self):
        name, offset, width = self.rng.choice(QCOW2_FIELDS if self.qcow2 else VMDK_FIELDS)
        value = interesting(self.rng, width)
        self.put(offset, width, value)
        return f"header {name} = 0x{value:x}"

    def top_entry(self):
        offset, width, count = self.tables[0]
        if count == 0 or offset + count * width > len(self.data):
            return self.header_field()
        at = offset + width * self.rng.randrange(count)
        value = self.pointer_value(offset)
        self.put(at, 8 if self.qcow2 else 4, value)
        return f"{'L1' if self.qcow2 else 'grain directory'} entry at 0x{at:x} = 0x{value:x}"

    def lower_entry(self):
        if not self.entries:
            return self.top_entry()
        at = self.rng.choice(self.entries)
        table = max((t for t in self.tables[1:] if t[0] <= at), default=self.tables[0])
        value = self.pointer_value(table[0])
        self.put(at, 8 if self.qcow2 else 4, value)
        return f"{'L2' if self.qcow2 else 'grain table'} entry at 0x{at:x} = 0x{value:x}"

    def payload_bytes(self):
        if not self.payload:
            return self.stray_bytes()
        start = self.rng.choice(self.payload)
        hits = []
        for _ in range(self.rng.randrange(1, 9)):
            at = start + self.rng.randrange(64)
            if at < len(self.data):
                self.data[at] = self.rng.randrange(256)
                self.touched.append((at, at + 1))
                hits.append(f"0x{at:x}")
        return "data bytes at " + ",".join(hits)

    def descriptor_text(self):
        if self.qcow2 or self.descriptor[1] == 0:
            return self.header_field()
        start = self.descriptor[0] * 512
        text = bytes(self.data[start:start + self.descriptor[1] * 512]).split(b"\0")[0]
        at = start + self.rng.randrange(max(1, len(text)))
        value = self.rng.choice(b'"=\n \\0x#\0')
        self.data[at] = value
        self.touched.append((at, at + 1))
        return f"descriptor byte at 0x{at:x} = {chr(value)!r}"

    def stray_bytes(self):
        hits = []
        for _ in range(self.rng.randrange(1, 9)):
            offset, width, count = self.rng.choice(self.tables)
            at = offset + self.rng.randrange(max(1, width * count))
            if at < len(self.data):
                self.data[at] = self.rng.randrange(256)
                self.touched.append((at, at + 1))
                hits.append(f"0x{at:x}")
        return "stray bytes in the tables at " + ",".join(hits)

    def cut_short(self):
        end = self.rng.choice([self.rng.randrange(0, 600), self.rng.randrange(len(self.data)),
                               self.rng.choice(self.payload or [len(self.data)]) + 17])
        end = min(end, len(self.data))
        del self.data[end:]
        self.cut = end
        return f"image cut to {end} bytes"

    KINDS = ["header_field", "top_entry", "lower_entry", "lower_entry", "payload_bytes",
             "descriptor_text", "stray_bytes", "cut_short"]

    def apply(self, seed):
        return getattr(self, self.KINDS[seed % len(self.KINDS)])()


def main():
    damage_file(ContainerDamager, "image_damage.py")


if __name__ == "__main__":
    main()
