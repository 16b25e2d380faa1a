"""Reads the layout of an NTFS image: the boot sector fields, the $MFT's
extents from record 0, and for any record its raw bytes, its fixed-up form
and its attributes. Used by the corruption sweep to aim its damage and by the
fuzz seed preparation to cut small inputs from real images.

Everything is parsed from the image's bytes with explicit bounds; a field
that cannot be read ends the parse with ValueError, since only undamaged
images are parsed here."""

import struct


def u16(b, o): return struct.unpack_from("<H", b, o)[0]
def u32(b, o): return struct.unpack_from("<I", b, o)[0]
def u64(b, o): return struct.unpack_from("<Q", b, o)[0]


class Attribute:
    def __init__(self, record_offset, type_code, length, non_resident, name_length):
        self.offset = record_offset      # offset of the header inside the record
        self.type = type_code
        self.length = length
        self.non_resident = non_resident
        self.name_length = name_length


class Image:
    def __init__(self, data):
        self.data = data
        if data[3:11] != b"NTFS    ":
            raise ValueError("not an NTFS image")
        self.bytes_per_sector = u16(data, 0x0B)
        # Sectors per cluster: a count up to 0x80, above it 2^(256 - byte).
        spc = data[0x0D]
        self.cluster_size = self.bytes_per_sector * (spc if spc <= 0x80 else 1 << (256 - spc))
        cpr = struct.unpack_from("<b", data, 0x40)[0]
        self.record_size = cpr * self.cluster_size if cpr > 0 else 1 << (-cpr)
        self.mft_offset = u64(data, 0x30) * self.cluster_size
        record0 = self.fixed_record_at(self.mft_offset)
        self.extents = []       # (byte offset, byte length)
        self.data_size = 0
        for attr in self.attributes(record0):
            if attr.type == 0x80 and attr.non_resident and attr.name_length == 0:
                self.data_size = u64(record0, attr.offset + 0x30)
                self.run_area = (attr.offset + u16(record0, attr.offset + 0x20),
                                 attr.offset + attr.length)
                self.extents = self._runs(record0[self.run_area[0]:self.run_area[1]])
                self.data_attribute = attr
                break
        else:
            raise ValueError("no $MFT data attribute")

    def _runs(self, area):
        extents, at, lcn = [], 0, 0
        while at < len(area) and area[at] != 0:
            ls, fs = area[at] & 0x0F, area[at] >> 4
            length = int.from_bytes(area[at + 1:at + 1 + ls], "little")
            delta = int.from_bytes(area[at + 1 + ls:at + 1 + ls + fs], "little", signed=True)
            lcn += delta
            extents.append((lcn * self.cluster_size, length * self.cluster_size))
            at += 1 + ls + fs
        return extents

    def record_offsets(self):
        """Volume offset of every record slot of the $MFT, in record order."""
        for start, length in self.extents:
            for at in range(start, start + length - self.record_size + 1, self.record_size):
                yield at

    def raw_record_at(self, offset):
        return bytearray(self.data[offset:offset + self.record_size])

    def fixed_record_at(self, offset):
        return fixup(self.raw_record_at(offset), self.bytes_per_sector)

    def attributes(self, record):
        at = u16(record, 0x14)
        while at + 16 <= len(record):
            type_code, length = u32(record, at), u32(record, at + 4)
            if type_code == 0xFFFFFFFF or length < 16 or at + length > len(record):
                return
            yield Attribute(at, type_code, length, record[at + 8], record[at + 9])
            at += length


def fixup(record, stride):
    """The fixed-up copy of a raw record (sector ends restored)."""
    record = bytearray(record)
    if record[0:4] != b"FILE":
        return record
    usa, count = u16(record, 4), u16(record, 6)
    for i in range(1, count):
        end = i * stride - 2
        if end + 2 > len(record) or usa + 2 * i + 2 > len(record):
            break
        record[end:end + 2] = record[usa + 2 * i:usa + 2 * i + 2]
    return record


def protect(record, stride):
    """The raw form of a fixed-up record: sector ends saved into the array and
    replaced by the update sequence number, as the record is stored."""
    record = bytearray(record)
    usa, count = u16(record, 4), u16(record, 6)
    usn = record[usa:usa + 2]
    for i in range(1, count):
        end = i * stride - 2
        if end + 2 > len(record) or usa + 2 * i + 2 > len(record):
            break
        record[usa + 2 * i:usa + 2 * i + 2] = record[end:end + 2]
        record[end:end + 2] = usn
    return record
