#!/usr/bin/env python3
"""Runs the probe kernel carried by an image under QEMU without the image's own code: the payload is unpacked
here as the stage would do it (decode, place the loadable segments, apply the relocation list), put behind a
tiny multiboot trampoline that hands over a prepared block in ESI, and booted with `qemu-system-i386
-kernel`. This checks the probe kernel and its report on their own, independent of the boot roads.

  run_probe_direct.py --image IMAGE [--base ADDR] [--skip-relocation] [--expect pass|fail] [--cmdline TEXT]
"""
import argparse
import lzma
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot"))
import probe_report  # noqa: E402

LINK_BASE = 0x1000000
FIRST_VIRTUAL = 0xC1000000


def unpack(image, base, relocate):
    """Returns the placed kernel (bytes from the kernel's first byte) and the entry offset."""
    payload_start, payload_size = struct.unpack_from("<II", image, 0x248)
    container = image[0x4000 + payload_start:0x4000 + payload_start + payload_size]
    unpacked_bytes = struct.unpack_from("<I", container, len(container) - 4)[0]
    data = bytearray(lzma.decompress(container[:-4], format=lzma.FORMAT_ALONE))
    assert len(data) == unpacked_bytes
    entry, phoff = struct.unpack_from("<II", data, 0x18)
    phnum = struct.unpack_from("<H", data, 0x2c)[0]
    phdrs = [struct.unpack_from("<IIIIIIII", data, phoff + 32 * i) for i in range(phnum)]
    extent = 0
    for p_type, off, _vaddr, paddr, filesz, _memsz, _flags, _align in phdrs:
        if p_type == 1:
            dest = paddr - LINK_BASE
            data[dest:dest + filesz] = data[off:off + filesz]
            extent = max(extent, dest + filesz)
    delta = (base - LINK_BASE) & 0xFFFFFFFF
    if relocate and delta:
        at = unpacked_bytes - 4
        while True:
            w = struct.unpack_from("<I", data, at)[0]
            if w == 0:
                break
            place = (w - FIRST_VIRTUAL) & 0xFFFFFFFF
            assert place + 4 <= extent, hex(w)
            v = struct.unpack_from("<I", data, place)[0]
            struct.pack_into("<I", data, place, (v + delta) & 0xFFFFFFFF)
            at -= 4
    return bytes(data[:extent]), entry - LINK_BASE


def flat_multiboot(kernel, entry_offset, base, cmdline):
    """A multiboot (a.out kludge) file loaded at base - 0x2000: header and trampoline, the block, the kernel."""
    load = base - 0x2000
    block_addr = load + 0x1000
    stack = load + 0x0ff0
    out = bytearray(0x2000)
    magic, flags = 0x1BADB002, 0x00010000
    struct.pack_into("<IIIIIIII", out, 0, magic, flags, (-(magic + flags)) & 0xFFFFFFFF, load, load,
                     0, 0, load + 0x40)
    code = (b"\xbe" + struct.pack("<I", block_addr) +         # mov esi, block
            b"\xbc" + struct.pack("<I", stack) +              # mov esp, stack
            b"\x31\xdb" +                                     # xor ebx, ebx
            b"\xbd" + struct.pack("<I", base) +               # mov ebp, base
            b"\xb8" + struct.pack("<I", base + entry_offset) +  # mov eax, entry
            b"\xff\xe0")                                      # jmp eax
    out[0x40:0x40 + len(code)] = code
    block = bytearray(4096)
    if cmdline is not None:
        text = cmdline.encode() + b"\0"
        out[0x800:0x800 + len(text)] = text
        struct.pack_into("<I", block, 0x228, load + 0x800)
    struct.pack_into("<I", block, 0x230, 0x200000)          # load_alignment, as a loader would copy it
    out[0x1000:0x2000] = block
    return bytes(out) + kernel, bytes(block)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--image", required=True)
    ap.add_argument("--base", type=lambda s: int(s, 0), default=0x1200000)
    ap.add_argument("--skip-relocation", action="store_true")
    ap.add_argument("--expect", choices=["pass", "fail"], default="pass")
    ap.add_argument("--cmdline")
    ap.add_argument("--timeout", type=int, default=60)
    a = ap.parse_args()
    image = open(a.image, "rb").read()
    kernel, entry_offset = unpack(image, a.base, not a.skip_relocation)
    flat, block = flat_multiboot(kernel, entry_offset, a.base, a.cmdline)
    with tempfile.TemporaryDirectory() as d:
        kfile, dcon = os.path.join(d, "probe.bin"), os.path.join(d, "debugcon.txt")
        open(kfile, "wb").write(flat)
        cmd = ["timeout", str(a.timeout), "qemu-system-i386", "-m", "256", "-display", "none", "-serial", "none",
               "-monitor", "none", "-no-reboot", "-kernel", kfile, "-debugcon", "file:" + dcon,
               "-global", "isa-debugcon.iobase=0x402", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
        status = subprocess.run(cmd).returncode
        report = probe_report.parse(open(dcon, "rb").read())
    problems = []
    want = probe_report.EXIT_PASS if a.expect == "pass" else probe_report.EXIT_FAIL
    if status != want:
        problems.append("QEMU exit status %d, expected %d" % (status, want))
    if not report.ended or report.result != a.expect:
        problems.append("report result %r (ended %s), expected %s" % (report.result, report.ended, a.expect))
    if report.run_base != a.base:
        problems.append("run base %r, expected 0x%x" % (report.run_base, a.base))
    regs = report.registers
    if regs.get("esi") != a.base - 0x1000 or regs.get("ebx") != 0 or regs.get("ebp") != a.base:
        problems.append("registers not as handed over: %r" % regs)
    if report.block != block:
        problems.append("the block dump differs from the block handed over")
    if a.cmdline is not None and report.cmdline != a.cmdline.encode():
        problems.append("command line %r" % report.cmdline)
    if a.expect == "pass" and (report.reloc_status != "ok" or report.reloc_bad != 0):
        problems.append("relocation check: %s %r" % (report.reloc_status, report.reloc_bad_lines))
    if a.expect == "fail" and not report.reloc_bad:
        problems.append("the probe did not notice the missing relocation")
    print("probe: exit %d, result %s, %s relocated words checked, %s bad" %
          (status, report.result, report.reloc_count, report.reloc_bad))
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
