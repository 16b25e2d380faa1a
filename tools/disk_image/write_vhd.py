#!/usr/bin/env python3
"""Writes the VHD and VHDX images the tests need and qemu-img cannot make:
differencing VHD and VHDX disks over a parent, a VHDX in 4096-byte logical
sectors, and a VHDX whose last writes are still in its log.

  write_vhd.py vhd-diff OUT PARENT.vhd BASE.raw NEW.raw [--parent-name NAME]
      A differencing VHD whose parent is PARENT.vhd (whose content is
      BASE.raw) and whose own content is NEW.raw: blocks where NEW equals
      BASE are left to the parent, in the others only the 4 KiB pages that
      differ have their sectors' bitmap bits set (the other sectors hold
      filler bytes that a reader must not use). Locators: the relative path of the parent, then
      an absolute path that does not exist; the parent's name. With
      --parent-name the locators name NAME instead (the unique id stays
      PARENT's): two images that name each other make a loop.

  write_vhd.py vhdx OUT NEW.raw [--block-mib N] [--sector 512|4096]
                   [--parent PARENT.vhdx BASE.raw [--by-sector]] [--log]
      A dynamic VHDX of NEW.raw (all-zero blocks not present or zero), or
      with --parent a differencing one (blocks equal to BASE not present,
      blocks that differ wholly fully present, the others partially present
      with the sector bitmap: whole 4 KiB pages of it, or with --by-sector
      each sector that differs alone). With --log the file is left as a host crash
      leaves it: some payload pages hold stale bytes in place and their
      true content is in two log entries of the active sequence (data and
      zero descriptors), behind an older entry that must not be replayed;
      the header with the higher sequence number holds the log GUID.

Both formats are public; nothing here reads another program's code."""
import hashlib
import os
import struct
import sys
import uuid

MIB = 1 << 20


def crc32c(data, crc=0):
    table = crc32c.table
    if table is None:
        table = []
        for i in range(256):
            v = i
            for _ in range(8):
                v = (v >> 1) ^ 0x82F63B78 if v & 1 else v >> 1
            table.append(v)
        crc32c.table = table
    crc ^= 0xFFFFFFFF
    for b in data:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


crc32c.table = None


def guid_for(text):
    return uuid.UUID(bytes=hashlib.md5(text.encode()).digest())


def read(path):
    with open(path, 'rb') as f:
        return f.read()


# ---------------------------------------------------------------- VHD

def vhd_checksum(data, at):
    return (~(sum(data[:at]) + sum(data[at + 4:]))) & 0xFFFFFFFF


def vhd_footer(size, disk_type, data_offset, unique_id):
    f = bytearray(512)
    f[0:8] = b'conectix'
    struct.pack_into('>IIQI4sI4sQQIII', f, 8, 2, 0x00010000, data_offset, 0, b'qmwr',
                     0x00010000, b'Wi2k', size, size, 0, disk_type, 0)
    f[68:84] = unique_id
    struct.pack_into('>I', f, 64, vhd_checksum(f, 64))
    return bytes(f)


def utf16(text, order='le'):
    return text.encode('utf-16-' + order)


def vhd_diff(out, parent_path, base_path, new_path, parent_name=None):
    parent = read(parent_path)
    pf = parent[-512:]
    assert pf[:8] == b'conectix'
    parent_id = pf[68:84]
    base, new = read(base_path), read(new_path)
    size = len(new)
    assert len(base) >= size
    block = 2 * MIB
    blocks = (size + block - 1) // block
    bitmap_bytes = 512
    parent_name = parent_name or os.path.basename(parent_path)
    locators = [(b'W2ru', utf16('.\\' + parent_name)),
                (b'W2ku', utf16('C:\\nowhere\\' + parent_name))]
    table_offset = 512 + 1024
    table_bytes = (blocks * 4 + 511) // 512 * 512
    locator_offset = table_offset + table_bytes
    locator_space = 512 * len(locators)
    data_start = locator_offset + locator_space

    header = bytearray(1024)
    header[0:8] = b'cxsparse'
    struct.pack_into('>QQIII', header, 8, 0xFFFFFFFFFFFFFFFF, table_offset, 0x00010000, blocks,
                     block)
    header[40:56] = parent_id
    name = utf16(parent_name, 'be')
    header[64:64 + len(name)] = name
    for i, (code, data) in enumerate(locators):
        struct.pack_into('>4sIIIQ', header, 576 + 24 * i, code, 512, len(data), 0,
                         locator_offset + 512 * i)
    struct.pack_into('>I', header, 36, vhd_checksum(header, 36))

    unique_id = guid_for(out).bytes
    footer = vhd_footer(size, 4, 512, unique_id)
    bat = [0xFFFFFFFF] * blocks
    body = bytearray()
    for b in range(blocks):
        start = b * block
        bitmap = bytearray(bitmap_bytes)
        data = bytearray(b'\xee' * block)
        changed = False
        for page in range(0, min(block, size - start), 4096):
            at = start + page
            if new[at:at + 4096] == base[at:at + 4096]:
                continue
            for s in range(page // 512, (page + 4096) // 512):
                bitmap[s // 8] |= 0x80 >> (s % 8)
            data[page:page + 4096] = new[at:at + 4096]
            changed = True
        if changed:
            bat[b] = (data_start + len(body)) // 512
            body += bitmap + data
    with open(out, 'wb') as f:
        f.write(footer)
        f.write(header)
        f.write(struct.pack('>%dI' % blocks, *bat).ljust(table_bytes, b'\xff'))
        for _, data in locators:
            f.write(data.ljust(512, b'\0'))
        f.write(body)
        f.write(footer)


# ---------------------------------------------------------------- VHDX

BAT_REGION = uuid.UUID('2DC27766-F623-4200-9D64-115E9BFD4A08')
METADATA_REGION = uuid.UUID('8B7CA206-4790-4B9A-B8FE-575F050F886E')
FILE_PARAMETERS = uuid.UUID('CAA16737-FA36-4D43-B3B6-33F0AA44E76B')
VIRTUAL_DISK_SIZE = uuid.UUID('2FA54224-CD1B-4876-B211-5DBED83BF4B8')
VIRTUAL_DISK_ID = uuid.UUID('BECA12AB-B2E6-4523-93EF-C309E000C746')
LOGICAL_SECTOR = uuid.UUID('8141BF1D-A96F-4709-BA47-F233A8FAAB5F')
PHYSICAL_SECTOR = uuid.UUID('CDA348C7-445D-4471-9CC9-E9885251C556')
PARENT_LOCATOR = uuid.UUID('A8D35F2D-B30B-454D-ABF7-D3D84834AB0C')
VHDX_LOCATOR_TYPE = uuid.UUID('B04AEFB7-D19E-4A81-B789-25B8E9445913')


def with_crc(data):
    data = bytearray(data)
    struct.pack_into('<I', data, 4, 0)
    struct.pack_into('<I', data, 4, crc32c(data))
    return data


def vhdx_header(sequence, data_write, log_guid, log_offset):
    h = bytearray(4096)
    h[0:4] = b'head'
    struct.pack_into('<Q16s16s16sHHIQ', h, 8, sequence, guid_for('file' + str(sequence)).bytes_le,
                     data_write.bytes_le, log_guid.bytes_le, 0, 1, MIB, log_offset)
    return with_crc(h)


def region_table(bat_offset, bat_length, metadata_offset):
    r = bytearray(64 * 1024)
    r[0:4] = b'regi'
    struct.pack_into('<I', r, 8, 2)
    struct.pack_into('<16sQII', r, 16, BAT_REGION.bytes_le, bat_offset, bat_length, 1)
    struct.pack_into('<16sQII', r, 48, METADATA_REGION.bytes_le, metadata_offset, MIB, 1)
    return with_crc(r)


def parent_locator(parent_path, parent_write):
    name = os.path.basename(parent_path)
    pairs = [('parent_linkage', '{%s}' % parent_write),
             ('relative_path', '.\\' + name),
             ('absolute_win32_path', 'C:\\nowhere\\' + name)]
    head = bytearray(20 + 12 * len(pairs))
    struct.pack_into('<16sHH', head, 0, VHDX_LOCATOR_TYPE.bytes_le, 0, len(pairs))
    strings = bytearray()
    for i, (key, value) in enumerate(pairs):
        k, v = utf16(key), utf16(value)
        key_at = len(head) + len(strings)
        strings += k
        value_at = len(head) + len(strings)
        strings += v
        struct.pack_into('<IIHH', head, 20 + 12 * i, key_at, value_at, len(k), len(v))
    return bytes(head + strings)


def metadata_region(block, sector, size, flags, locator):
    m = bytearray(MIB)
    m[0:8] = b'metadata'
    items = [(FILE_PARAMETERS, struct.pack('<II', block, flags), 4),
             (VIRTUAL_DISK_SIZE, struct.pack('<Q', size), 6),
             (VIRTUAL_DISK_ID, guid_for('disk').bytes_le, 6),
             (LOGICAL_SECTOR, struct.pack('<I', sector), 6),
             (PHYSICAL_SECTOR, struct.pack('<I', 4096), 6)]
    if locator:
        items.append((PARENT_LOCATOR, locator, 4))
    struct.pack_into('<H', m, 10, len(items))
    at = 64 * 1024
    for i, (guid, data, item_flags) in enumerate(items):
        struct.pack_into('<16sIII', m, 32 + 32 * i, guid.bytes_le, at, len(data), item_flags)
        m[at:at + len(data)] = data
        at += (len(data) + 7) // 8 * 8
    return m


def current_write_guid(path):
    data = read(path)
    best = None
    for at in (64 * 1024, 128 * 1024):
        h = data[at:at + 4096]
        if h[:4] != b'head' or crc32c(h[:4] + b'\0\0\0\0' + h[8:]) != struct.unpack_from('<I', h, 4)[0]:
            continue
        sequence = struct.unpack_from('<Q', h, 8)[0]
        if best is None or sequence > best[0]:
            best = (sequence, uuid.UUID(bytes_le=bytes(h[32:48])))
    return best[1]


def log_entry(sequence, tail, log_guid, writes, file_size):
    """writes: (file_offset, bytes of 4096 or None for one zero page)."""
    data_writes = [w for w in writes if w[1] is not None]
    descriptor_sectors = (64 + 32 * len(writes) + 4095) // 4096
    length = (descriptor_sectors + len(data_writes)) * 4096
    e = bytearray(length)
    e[0:4] = b'loge'
    struct.pack_into('<IIQII16sQQ', e, 8, length, tail, sequence, len(writes), 0,
                     log_guid.bytes_le, file_size, file_size)
    sector = descriptor_sectors
    for i, (offset, page) in enumerate(writes):
        at = 64 + 32 * i
        if page is None:
            struct.pack_into('<4sIQQQ', e, at, b'zero', 0, 4096, offset, sequence)
            continue
        trailing = struct.unpack_from('<I', page, 4092)[0]
        leading = struct.unpack_from('<Q', page, 0)[0]
        struct.pack_into('<4sIQQQ', e, at, b'desc', trailing, leading, offset, sequence)
        s = sector * 4096
        struct.pack_into('<4sI', e, s, b'data', sequence >> 32)
        e[s + 8:s + 4092] = page[8:4092]
        struct.pack_into('<I', e, s + 4092, sequence & 0xFFFFFFFF)
        sector += 1
    return with_crc(e)


def vhdx(out, new_path, block_mib=32, sector=512, parent=None, base_path=None, logged=False,
         by_sector=False):
    new = read(new_path)
    base = read(base_path) if base_path else None
    size = len(new)
    block = block_mib * MIB
    blocks = (size + block - 1) // block
    chunk_ratio = (1 << 23) * sector // block
    chunks = (blocks + chunk_ratio - 1) // chunk_ratio
    entries = chunks * (chunk_ratio + 1) if parent else blocks + (blocks - 1) // chunk_ratio
    bat_length = (entries * 8 + MIB - 1) // MIB * MIB
    log_offset, metadata_offset, bat_offset = MIB, 2 * MIB, 3 * MIB
    payload = bat_offset + bat_length
    bat = [0] * entries
    body = bytearray()
    bitmaps = {}
    stale_pages = []  # true content of pages the log must restore
    for b in range(blocks):
        start = b * block
        chunk = new[start:start + block].ljust(block, b'\0')
        index = b + b // chunk_ratio
        if parent:
            old = base[start:start + block].ljust(block, b'\0')
            bits = block // sector
            # Whole pages, as readers that map by page expect, unless asked for
            # sectors alone.
            unit = sector if by_sector else max(sector, 4096)
            differ = [chunk[s * sector // unit * unit:(s * sector // unit + 1) * unit] !=
                      old[s * sector // unit * unit:(s * sector // unit + 1) * unit]
                      for s in range(bits)]
            if not any(differ):
                continue
            if all(differ):
                state = 6
                data = chunk
            else:
                state = 7
                data = bytearray(b'\xee' * block)
                bitmap = bitmaps.setdefault(b // chunk_ratio, bytearray(MIB))
                first = (b % chunk_ratio) * bits
                for s, d in enumerate(differ):
                    if d:
                        bitmap[(first + s) // 8] |= 1 << ((first + s) % 8)
                        data[s * sector:(s + 1) * sector] = chunk[s * sector:(s + 1) * sector]
        else:
            if chunk.count(0) == block:
                bat[index] = 2 if b % 2 else 0  # zero, or not present
                continue
            state, data = 6, chunk
        at = payload + len(body)
        bat[index] = (at // MIB) << 20 | state
        body += data
    for c, bitmap in bitmaps.items():
        at = payload + len(body)
        bat[(c + 1) * (chunk_ratio + 1) - 1] = (at // MIB) << 20 | 6
        body += bitmap
    file_size = payload + len(body)

    log_guid = guid_for('log ' + out)
    log = bytearray(MIB)
    if logged:
        # The first pages of payload that hold data are stale in place; one
        # zero page in an allocated block holds filler in place.
        pages, zero_page = [], None
        for at in range(0, len(body), 4096):
            page = bytes(body[at:at + 4096])
            if page.count(0) != 4096 and len(pages) < 24:
                pages.append((payload + at, page))
            elif page.count(0) == 4096 and zero_page is None:
                zero_page = payload + at
        for offset, _ in pages:
            body[offset - payload:offset - payload + 4096] = b'\xee' * 4096
        if zero_page is not None:
            body[zero_page - payload:zero_page - payload + 4096] = b'\xee' * 4096
        first = log_entry(41, 0, log_guid, pages[:12], file_size)
        second_writes = pages[12:] + ([(zero_page, None)] if zero_page is not None else [])
        second = log_entry(42, 0, log_guid, second_writes, file_size)
        # An older entry after them, valid by itself, that must not apply.
        older = log_entry(30, len(first) + len(second), log_guid,
                          [(pages[0][0], b'\xab' * 4096)], file_size)
        log[0:len(first)] = first
        log[len(first):len(first) + len(second)] = second
        log[len(first) + len(second):len(first) + len(second) + len(older)] = older

    data_write = guid_for('data ' + out)
    locator = parent_locator(parent, current_write_guid(parent)) if parent else None
    with open(out, 'wb') as f:
        f.truncate(file_size)
        ident = bytearray(64 * 1024)
        ident[0:8] = b'vhdxfile'
        creator = utf16('quillmoss test writer')
        ident[8:8 + len(creator)] = creator
        f.seek(0)
        f.write(ident)
        f.seek(64 * 1024)
        f.write(vhdx_header(1, data_write, uuid.UUID(int=0), log_offset))
        f.seek(128 * 1024)
        f.write(vhdx_header(2, data_write, log_guid if logged else uuid.UUID(int=0), log_offset))
        regions = region_table(bat_offset, bat_length, metadata_offset)
        f.seek(192 * 1024)
        f.write(regions)
        f.seek(256 * 1024)
        f.write(regions)
        f.seek(log_offset)
        f.write(log)
        f.write(metadata_region(block, sector, size, 2 if parent else 0, locator))
        f.write(struct.pack('<%dQ' % entries, *bat))
        f.seek(payload)
        f.write(body)


def main(argv):
    if len(argv) in (5, 7) and argv[0] == 'vhd-diff':
        if len(argv) == 7 and argv[5] != '--parent-name':
            raise SystemExit('unknown option ' + argv[5])
        vhd_diff(*argv[1:5], parent_name=argv[6] if len(argv) == 7 else None)
        return 0
    if len(argv) >= 3 and argv[0] == 'vhdx':
        out, new = argv[1], argv[2]
        options = {'block_mib': 32, 'sector': 512}
        rest = argv[3:]
        while rest:
            if rest[0] == '--block-mib':
                options['block_mib'] = int(rest[1])
                rest = rest[2:]
            elif rest[0] == '--sector':
                options['sector'] = int(rest[1])
                rest = rest[2:]
            elif rest[0] == '--parent':
                options['parent'], options['base_path'] = rest[1], rest[2]
                rest = rest[3:]
            elif rest[0] == '--by-sector':
                options['by_sector'] = True
                rest = rest[1:]
            elif rest[0] == '--log':
                options['logged'] = True
                rest = rest[1:]
            else:
                raise SystemExit('unknown option ' + rest[0])
        vhdx(out, new, **options)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
