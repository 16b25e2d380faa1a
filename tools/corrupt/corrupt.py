#!/usr/bin/env python3
"""Deterministic, seeded damage to a real NTFS image.

usage: corrupt.py IMAGE OUT SEED

Writes a copy of IMAGE to OUT with one kind of damage chosen by SEED and
prints one line naming it. The kinds cycle with the seed, so any run of
consecutive seeds damages every structure the scan reads: the boot sector
fields, $MFT record 0's header, other record headers, attribute headers,
the $MFT's data runs, $FILE_NAME values (names, parents, sizes), stray bytes
anywhere in the $MFT, and a volume cut short. Offsets come from parsing the
undamaged image; damage inside a record is made to its fixed-up form and the
record is stored again with its update sequence, so that the damage reaches
the decoder instead of merely failing the fixup."""

import random
import struct
import sys

import ntfs_image as ni

BOOT_FIELDS = [("oem", 3, 8), ("bytes_per_sector", 0x0B, 2), ("sectors_per_cluster", 0x0D, 1),
               ("mft_lcn", 0x30, 8), ("clusters_per_record", 0x40, 1), ("mft_mirror_lcn", 0x38, 8)]
RECORD_FIELDS = [("signature", 0, 4), ("usa_offset", 4, 2), ("usa_count", 6, 2),
                 ("first_attribute", 0x14, 2), ("flags", 0x16, 2), ("bytes_in_use", 0x18, 4),
                 ("bytes_allocated", 0x1C, 4), ("base_record", 0x20, 8)]
ATTRIBUTE_FIELDS = [("type", 0, 4), ("length", 4, 4), ("non_resident", 8, 1),
                    ("name_length", 9, 1), ("name_offset", 10, 2), ("flags", 12, 2)]
RESIDENT_FIELDS = [("value_length", 0x10, 4), ("value_offset", 0x14, 2)]
NON_RESIDENT_FIELDS = [("first_vcn", 0x10, 8), ("last_vcn", 0x18, 8), ("run_offset", 0x20, 2),
                       ("allocated_size", 0x28, 8), ("data_size", 0x30, 8),
                       ("initialized_size", 0x38, 8)]
NAME_FIELDS = [("parent", 0, 8), ("allocated_size", 0x28, 4), ("real_size", 0x30, 8),
               ("flags", 0x38, 4), ("name_length", 0x40, 1), ("namespace", 0x41, 1)]


def interesting(rng, size):
    top = (1 << (8 * size)) - 1
    return rng.choice([0, 1, 2, 3, 0x7F, 0x80, 0xFF, top, top >> 1, (top >> 1) + 1,
                       rng.randrange(top + 1), rng.randrange(1, 64), top - rng.randrange(16)]) & top


def set_field(buf, offset, size, value):
    buf[offset:offset + size] = value.to_bytes(size, "little")


class Damager:
    def __init__(self, data, rng, work=None):
        # `work`, a bytearray holding the bytes of `data`, is damaged in place
        # instead of a copy (a caller that damages a large image seed by seed
        # puts back the stretches in `touched` and the cut-off tail).
        self.data = bytearray(data) if work is None else work
        self.image = ni.Image(data)
        self.rng = rng
        self.touched = []   # (start, end) of every stretch changed
        self.cut = None     # the new length when the volume is cut short
        self.offsets = list(self.image.record_offsets())
        self.in_use = [o for o in self.offsets[1:]
                       if data[o:o + 4] == b"FILE" and ni.u16(data, o + 0x16) & 1]

    # --- helpers -------------------------------------------------------
    def logical(self, offset):
        return self.image.fixed_record_at(offset)

    def store(self, offset, record):
        raw = ni.protect(record, self.image.bytes_per_sector)
        self.data[offset:offset + len(raw)] = raw
        self.touched.append((offset, offset + len(raw)))

    def pick_record(self):
        if not self.in_use or self.rng.random() < 0.25:
            return self.offsets[0]
        return self.rng.choice(self.in_use)

    def damage_field(self, buf, base, fields):
        name, offset, size = self.rng.choice(fields)
        value = interesting(self.rng, size)
        set_field(buf, base + offset, size, value)
        return f"{name} (+0x{offset:x}) = 0x{value:x}"

    # --- kinds of damage -----------------------------------------------
    def boot_field(self):
        text = self.damage_field(self.data, 0, BOOT_FIELDS)
        self.touched.append((0, 512))
        return "boot sector " + text

    def boot_bits(self):
        flips = []
        for _ in range(self.rng.randrange(1, 5)):
            at, bit = self.rng.randrange(0x0B, 0x48), self.rng.randrange(8)
            self.data[at] ^= 1 << bit
            self.touched.append((at, at + 1))
            flips.append(f"0x{at:x}.{bit}")
        return "boot sector bits " + ",".join(flips)

    def record_header(self, offset):
        number = self.offsets.index(offset)
        name, field, size = self.rng.choice(RECORD_FIELDS)
        value = interesting(self.rng, size)
        if field in (4, 6):  # the array itself: stored as is, never re-protected
            set_field(self.data, offset + field, size, value)
            self.touched.append((offset + field, offset + field + size))
        else:
            record = self.logical(offset)
            set_field(record, field, size, value)
            self.store(offset, record)
        return f"record {number} header {name} (+0x{field:x}) = 0x{value:x}"

    def record0_header(self):
        return self.record_header(self.offsets[0])

    def other_record_header(self):
        return self.record_header(self.rng.choice(self.in_use or self.offsets))

    def attribute_header(self):
        offset = self.pick_record()
        record = self.logical(offset)
        attributes = list(self.image.attributes(record))
        if not attributes:
            return self.other_record_header()
        attr = self.rng.choice(attributes)
        fields = ATTRIBUTE_FIELDS + (NON_RESIDENT_FIELDS if attr.non_resident else RESIDENT_FIELDS)
        text = self.damage_field(record, attr.offset, fields)
        self.store(offset, record)
        number = self.offsets.index(offset)
        return f"record {number} attribute 0x{attr.type:x} at 0x{attr.offset:x} {text}"

    def data_runs(self):
        offset = self.offsets[0]
        record = self.logical(offset)
        start, end = self.image.run_area
        choice = self.rng.randrange(4)
        if choice == 0:
            at, value = start, self.rng.choice([0x00, 0x01, 0x10, 0x0F, 0xF0, 0xFF, 0x88, 0x18,
                                                self.rng.randrange(256)])
        elif choice == 1:
            at, value = self.rng.randrange(start, end), self.rng.randrange(256)
        elif choice == 2:  # the sign byte of the first run's offset field
            header = record[start]
            at = min(start + (header & 0x0F) + (header >> 4), end - 1)
            value = record[at] ^ 0x80
        else:
            attr = self.image.data_attribute
            text = self.damage_field(record, attr.offset, NON_RESIDENT_FIELDS)
            self.store(offset, record)
            return "$MFT data attribute " + text
        record[at] = value
        self.store(offset, record)
        return f"$MFT data runs byte 0x{at:x} = 0x{value:x}"

    def file_name(self):
        candidates = [o for o in self.in_use
                      if any(a.type == 0x30 for a in self.image.attributes(self.logical(o)))]
        if not candidates:
            return self.attribute_header()
        offset = self.rng.choice(candidates)
        record = self.logical(offset)
        attr = self.rng.choice([a for a in self.image.attributes(record) if a.type == 0x30])
        value = attr.offset + ni.u16(record, attr.offset + 0x14)
        number = self.offsets.index(offset)
        choice = self.rng.randrange(4)
        if choice == 0:  # a lone surrogate or a control character in the name
            length = record[value + 0x40]
            at = value + 0x42 + 2 * self.rng.randrange(max(length, 1))
            unit = self.rng.choice([0xD800, 0xDFFF, 0x0001, 0x005C, 0x0022, 0x000A])
            set_field(record, at, 2, unit)
            text = f"name unit at 0x{at:x} = 0x{unit:04x}"
        elif choice == 1:  # a parent that points back at this record or at 0
            parent = self.rng.choice([number, 0, self.rng.randrange(len(self.offsets))])
            set_field(record, value, 8, parent)
            text = f"parent = {parent}"
        else:
            text = self.damage_field(record, value, NAME_FIELDS)
        self.store(offset, record)
        return f"record {number} $FILE_NAME {text}"

    def stray_bytes(self):
        start, length = self.image.extents[0]
        hits = []
        for _ in range(self.rng.randrange(1, 9)):
            at = start + self.rng.randrange(min(length, len(self.offsets) * self.image.record_size))
            self.data[at] = self.rng.randrange(256)
            self.touched.append((at, at + 1))
            hits.append(f"0x{at:x}")
        return "stray bytes in $MFT at " + ",".join(hits)

    def cut_short(self):
        start, length = self.image.extents[0]
        end = self.rng.choice([self.rng.randrange(0, 600), self.rng.randrange(start, start + length),
                               start + self.rng.randrange(0, 2048)])
        del self.data[end:]
        self.cut = end
        return f"volume cut to {end} bytes"

    KINDS = ["boot_field", "boot_bits", "record0_header", "other_record_header",
             "attribute_header", "attribute_header", "data_runs", "file_name", "file_name",
             "stray_bytes", "cut_short"]

    def apply(self, seed):
        return getattr(self, self.KINDS[seed % len(self.KINDS)])()


def damage_file(damager_class, program):
    """The command line of a damager: `program IMAGE OUT SEED` writes IMAGE
    with the damage of SEED to OUT and says what it did."""
    if len(sys.argv) != 4:
        sys.exit(f"usage: {program} IMAGE OUT SEED")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    seed = int(sys.argv[3])
    damager = damager_class(data, random.Random(seed))
    text = damager.apply(seed)
    with open(sys.argv[2], "wb") as f:
        f.write(damager.data)
    print(f"seed {seed}: {text}")


def main():
    damage_file(Damager, "corrupt.py")


if __name__ == "__main__":
    main()
