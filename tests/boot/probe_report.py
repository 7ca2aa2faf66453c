"""Reads the probe kernel's report from a QEMU debug-console capture (port 0x402).

The probe writes one item per line, each starting with "PROBE " (other programs may write to the same port,
so anything before the marker on a line, and every line without it, is ignored):

    PROBE begin version=1
    PROBE reg eax=XXXXXXXX ebx=... ecx=... edx=... esi=... edi=... ebp=... esp=... eflags=... cr0=...
    PROBE run base=XXXXXXXX got=XXXXXXXX          run address of the kernel's first byte; its GOT
    PROBE seg cs=X ds=X es=X fs=X gs=X ss=X gdtr_base=X gdtr_limit=X   as handed over
    PROBE reloc bad index=N found=X expected=X    (at most 8 of these)
    PROBE reloc ok|fail count=N bad=M             relocated words checked, and how many were wrong
    PROBE block addr=XXXXXXXX                     the block in ESI; then 64 lines of its 4096 bytes:
    PROBE block-data off=XXXXXXXX <hex bytes>
    PROBE cmdline addr=X len=N [truncated=1]      the command line named by the block, then
    PROBE cmdline-data off=... <hex>              its bytes (without the NUL)
    PROBE memmap addr=X size=N desc_size=N desc_version=N    with "EL32" firmware information, then
    PROBE memmap-data off=... <hex>
    PROBE systab addr=X signature=ok|bad [entries=N]
    PROBE config index=N guid=GUID addr=X         one per configuration table; after the seed and
    PROBE table guid=GUID addr=X len=N [truncated=1]   TPM event-log tables also their bytes:
    PROBE table-data off=... <hex>
    PROBE initrd addr=X size=N [crc32=X] [high=1] the initrd the block names (CRC-32 of its bytes)
    PROBE initrd-table addr=X [address=X length=N]   each initrd configuration table and its entry
    PROBE record addr=X16 type=N length=N [above=4g]   each chained record of extra_data_list, then
    PROBE record-data off=... <hex>               its data bytes
    PROBE pci bus=X dev=X fn=X vendor=X device=X class=X command=X   each PCI function on buses 0-7
    PROBE display type=X width=N height=N depth=N base=X base_high=X stride=N size=N layout=N,N,N,N,N,N,N,N
                  caps=X pages=N              the display description at the block's start, then, when it
    PROBE display-painted pattern=bars8       names a framebuffer below 4 GiB, the picture was painted
                                              (see bar_colour)
    PROBE result pass|fail
    PROBE end

The probe ends QEMU through isa-debug-exit: status EXIT_PASS (33) when its relocations were right and its
registers sane, EXIT_FAIL (35) otherwise.

    report = probe_report.parse(open(debugcon_file, "rb").read())
    report.registers["esi"], report.block, report.header_u32(0x260), report.records[0].data ...
"""
import re
import struct

EXIT_PASS = 33
EXIT_FAIL = 35
MARKER = "PROBE "


class Record:
    def __init__(self, addr, type_, length):
        self.addr, self.type, self.length = addr, type_, length
        self.data = b""


class ProbeReport:
    def __init__(self):
        self.begun = False
        self.ended = False
        self.result = None          # "pass" or "fail"
        self.registers = {}         # name -> int
        self.segments = {}          # cs, ds, es, fs, gs, ss, gdtr_base, gdtr_limit -> int
        self.run_base = None
        self.got = None
        self.reloc_status = None    # "ok" or "fail"
        self.reloc_count = None
        self.reloc_bad = None
        self.reloc_bad_lines = []
        self.block_addr = None
        self.block = None           # 4096 bytes
        self.cmdline_addr = None
        self.cmdline = None         # bytes, without the NUL
        self.cmdline_truncated = False
        self.memmap = None          # dict: addr, size, desc_size, desc_version
        self.memmap_data = b""
        self.systab = None          # dict: addr, signature_ok, entries
        self.config_tables = []     # list of (guid string, address)
        self.tables = {}            # guid string -> bytes of the seed / TPM event-log table
        self.records = []           # list of Record
        self.initrd = None          # dict: addr, size, crc32 (None when not computed), high
        self.initrd_tables = []     # list of dicts: addr, address, length
        self.pci = []               # dicts: bus, dev, fn, vendor, device, class, command
        self.display = None         # dict of the "display" line (layout: list of 8 numbers)
        self.display_painted = False
        self.lines = []

    @property
    def passed(self):
        return self.result == "pass"

    # Little-endian fields of the block by offset.
    def u8(self, off):
        return self.block[off]

    def u16(self, off):
        return struct.unpack_from("<H", self.block, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.block, off)[0]

    def u64(self, off):
        return struct.unpack_from("<Q", self.block, off)[0]

    header_u32 = u32  # header_copy uses the same offsets as the image header

    def memory_descriptors(self):
        """The firmware memory map as (type, physical_start, number_of_pages, attribute) tuples."""
        out = []
        if not self.memmap or not self.memmap["desc_size"]:
            return out
        step = self.memmap["desc_size"]
        for off in range(0, len(self.memmap_data) - step + 1, step):
            t, _pad, start, _virt, pages, attr = struct.unpack_from("<IIQQQQ", self.memmap_data, off)
            out.append((t, start, pages, attr))
        return out


def bar_colour(x, y, width, height):
    """(red, green, blue) of the painted picture at (x, y), each 0 or 255 as a screen shows a full field:
    eight vertical bars, colour index x * 8 // width in the upper half and 7 minus that in the lower half;
    index bit 2 is red, bit 1 green, bit 0 blue."""
    index = x * 8 // width
    if y * 2 >= height:
        index = 7 - index
    return (255 if index & 4 else 0, 255 if index & 2 else 0, 255 if index & 1 else 0)


def _fields(text):
    return dict(re.findall(r"(\w[\w-]*)=(\S+)", text))


def _hex_data(parts):
    off = int(parts[0].split("=")[1], 16)
    data = bytes.fromhex(parts[1]) if len(parts) > 1 else b""
    return off, data


def parse(raw):
    """Parses a capture (bytes or str) into a ProbeReport."""
    if isinstance(raw, bytes):
        raw = raw.decode("latin-1")
    r = ProbeReport()
    chunks = {"block-data": bytearray(), "cmdline-data": bytearray(), "memmap-data": bytearray()}
    table_guid = None
    for line in raw.splitlines():
        at = line.find(MARKER)
        if at < 0:
            continue
        line = line[at + len(MARKER):].strip()
        r.lines.append(line)
        kind, _, rest = line.partition(" ")
        f = _fields(rest)
        if kind == "begin":
            r.begun = True
        elif kind == "end":
            r.ended = True
        elif kind == "result":
            r.result = rest.split()[0] if rest else None
        elif kind == "reg":
            r.registers = {k: int(v, 16) for k, v in f.items()}
        elif kind == "seg":
            r.segments = {k: int(v, 16) for k, v in f.items()}
        elif kind == "run":
            r.run_base, r.got = int(f["base"], 16), int(f["got"], 16)
        elif kind == "reloc":
            word = rest.split()[0]
            if word == "bad":
                r.reloc_bad_lines.append(rest)
            else:
                r.reloc_status = word
                r.reloc_count, r.reloc_bad = int(f["count"]), int(f["bad"])
        elif kind == "block":
            r.block_addr = int(f["addr"], 16)
        elif kind in chunks:
            off, data = _hex_data(rest.split())
            buf = chunks[kind]
            if len(buf) < off:
                buf.extend(b"\0" * (off - len(buf)))
            buf[off:off + len(data)] = data
        elif kind == "cmdline":
            r.cmdline_addr = int(f["addr"], 16)
            r.cmdline_truncated = f.get("truncated") == "1"
        elif kind == "memmap":
            r.memmap = {"addr": int(f["addr"], 16), "size": int(f["size"]), "desc_size": int(f["desc_size"]),
                        "desc_version": int(f["desc_version"])}
        elif kind == "systab":
            r.systab = {"addr": int(f["addr"], 16), "signature_ok": f.get("signature") == "ok",
                        "entries": int(f.get("entries", "0"))}
        elif kind == "config":
            r.config_tables.append((f["guid"].lower(), int(f["addr"], 16)))
        elif kind == "initrd":
            r.initrd = {"addr": int(f["addr"], 16), "size": int(f["size"]),
                        "crc32": int(f["crc32"], 16) if "crc32" in f else None, "high": f.get("high") == "1"}
        elif kind == "initrd-table":
            r.initrd_tables.append({"addr": int(f["addr"], 16),
                                    "address": int(f["address"], 16) if "address" in f else None,
                                    "length": int(f["length"]) if "length" in f else None})
        elif kind == "table":
            table_guid = f["guid"].lower()
            r.tables[table_guid] = b""
        elif kind == "table-data" and table_guid is not None:
            off, data = _hex_data(rest.split())
            r.tables[table_guid] = r.tables[table_guid][:off] + data
        elif kind == "display":
            r.display = {k: int(v, 16) if k in ("type", "base", "base_high", "caps") else int(v)
                         for k, v in f.items() if k != "layout"}
            r.display["layout"] = [int(v) for v in f.get("layout", "").split(",") if v]
        elif kind == "display-painted":
            r.display_painted = True
        elif kind == "record":
            rec = Record(int(f["addr"], 16), int(f.get("type", "0")), int(f.get("length", "0")))
            r.records.append(rec)
        elif kind == "pci":
            r.pci.append({k: int(v, 16) for k, v in f.items()})
        elif kind == "record-data":
            off, data = _hex_data(rest.split())
            rec = r.records[-1]
            rec.data = rec.data[:off] + data
    if r.block_addr is not None:
        r.block = bytes(chunks["block-data"])
    if r.cmdline_addr is not None:
        r.cmdline = bytes(chunks["cmdline-data"])
    r.memmap_data = bytes(chunks["memmap-data"])
    return r
