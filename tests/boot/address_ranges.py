"""The firmware memory map converted into address ranges, as the stub converts it for the kernel.

Used by the boot checks to recompute the block's address-range table from the map that the kernel received.
"""

import struct

# UEFI memory type -> range type (1 usable, 2 reserved, 3 ACPI reclaimable, 4 ACPI NVS, 5 unusable,
# 7 persistent); types above 14 give no entry.
RANGE_TYPE = {
    0: 2, 1: 1, 2: 1, 3: 1, 4: 1, 5: 2, 6: 2, 7: 1,
    8: 5, 9: 3, 10: 4, 11: 2, 12: 2, 13: 2, 14: 7,
}

MASK64 = (1 << 64) - 1


def convert(descriptors):
    """(type, physical_start, pages, attribute) descriptors in map order -> (base, length, type) entries,
    contiguous ranges of the same range type merged."""
    entries = []
    for mtype, phys, pages, _attr in descriptors:
        if mtype > 14:
            continue
        t = RANGE_TYPE[mtype]
        length = (pages * 4096) & MASK64
        if entries:
            base, plen, ptype = entries[-1]
            if ptype == t and (base + plen) & MASK64 == phys:
                entries[-1] = (base, (plen + length) & MASK64, ptype)
                continue
        entries.append((phys, length, t))
    return entries


def parse_table(block, count):
    """The first `count` entries of the block's address-range table (block offset 0x2d0, 20 bytes each)."""
    return [struct.unpack_from("<QQI", block, 0x2d0 + 20 * i) for i in range(count)]
