#!/usr/bin/env python3
"""Checks the images built around the probe kernels (build/image/probe.efi, probe-large.efi, probe-plain.efi)
byte by byte, and the image-assembly tool's refusals and checks.

  test_images.py BUILD_DIR SOURCE_DIR [unittest arguments]
"""
import lzma
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

BUILD = SOURCE = None
LINK_BASE, VIRTUAL_BASE, FIRST_VIRTUAL = 0x1000000, 0xC0000000, 0xC1000000


def read(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    with open(path) as f:
        return f.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def u32(b, off):
    return struct.unpack_from("<I", b, off)[0]


def symbols(elf):
    out = {}
    for line in subprocess.run(["nm", elf], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            out[parts[2]] = int(parts[0], 16)
    return out


def kernel_sites(elf):
    """R_386_32 relocations of the loaded sections, except those against absolute symbols, via readelf."""
    abs_syms = set()
    for line in subprocess.run(["readelf", "-sW", elf], capture_output=True, text=True, check=True).stdout.splitlines():
        f = line.split()
        if len(f) >= 8 and f[6] == "ABS":
            abs_syms.add(f[7])
    sites, section = [], None
    for line in subprocess.run(["readelf", "-rW", elf], capture_output=True, text=True, check=True).stdout.splitlines():
        m = re.match(r"Relocation section '\.rel(\S+)'", line)
        if m:
            section = m.group(1)
            continue
        f = line.split()
        if len(f) >= 5 and f[2] == "R_386_32" and section in (".text", ".rodata", ".data"):
            if f[4] not in abs_syms:
                sites.append(int(f[0], 16))
    return sorted(sites)


def build_image(kernel, output, *extra, objects=None, script=None, check=False):
    work = output + ".work"
    libgcc = subprocess.run(["gcc", "-m32", "-print-libgcc-file-name"], capture_output=True, text=True).stdout.strip()
    cmd = [os.path.join(BUILD, "build_image"), "--kernel", kernel, "--output", output,
           "--objects", objects or os.path.join(BUILD, "stage_objects.txt"),
           "--linker-script", script or os.path.join(SOURCE, "image", "stage.ld"),
           "--libgcc", libgcc,
           "--work-dir", work] + list(extra)
    return subprocess.run(cmd, capture_output=True, text=True, check=check)


class ImageChecks:
    """Checks shared by both probe images; subclasses set NAME."""
    NAME = None

    @classmethod
    def setUpClass(cls):
        cls.path = os.path.join(BUILD, "image", cls.NAME + ".efi")
        # Every probe image is part of every build: a missing one fails the checks, it does not skip them.
        if not os.path.exists(cls.path):
            raise AssertionError(cls.path + " was not built")
        cls.image = read(cls.path)
        cls.kernel_path = os.path.join(BUILD, "tests", "kernel", cls.NAME + ".elf")
        cls.kernel = read(cls.kernel_path)
        cls.stage_elf = os.path.join(BUILD, "image", cls.NAME + ".work", "stage.elf")
        cls.syms = symbols(cls.stage_elf)
        im = cls.image
        cls.payload_start, cls.payload_size = u32(im, 0x248), u32(im, 0x24c)
        cls.container = im[0x4000 + cls.payload_start:0x4000 + cls.payload_start + cls.payload_size]
        rec = cls.syms["image_size_record"]
        (cls.window_bytes, cls.kernel_code_bytes, cls.payload_bytes,
         cls.unpacked_bytes) = struct.unpack_from("<IIII", im, rec)
        cls.decoded = lzma.decompress(cls.container[:-4], format=lzma.FORMAT_ALONE)

    def test_check_word(self):
        im = self.image
        self.assertEqual(zlib.crc32(im), 0xFFFFFFFF)
        self.assertEqual(u32(im, len(im) - 4), (~zlib.crc32(im[:-4])) & 0xFFFFFFFF)
        self.assertEqual(self.syms["image_crc"], len(im) - 4)
        positions = [0, 0x1ef, 0x200, 0x3bf8, 0x4000, 0x4000 + self.payload_start + 7, len(im) // 2] + \
            list(range(len(im) - 8, len(im))) + list(range(0x1f1, 0x26c, 7))
        for p in positions:
            for flip in (0x01, 0x80, 0xff):
                changed = bytearray(im)
                changed[p] ^= flip
                self.assertNotEqual(zlib.crc32(changed), 0xFFFFFFFF, "byte 0x%x" % p)

    # The header fields whose values do not depend on the kernel, written out here on their own.
    FIXED_HEADER = [(0x1f1, "<B", 31), (0x1f2, "<H", 1), (0x1f8, "<H", 0), (0x1fa, "<H", 0xffff), (0x1fc, "<H", 0),
                    (0x1fe, "<H", 0xaa55), (0x200, "<H", 0x6aeb), (0x202, "<4s", b"HdrS"), (0x206, "<H", 0x020f),
                    (0x208, "<I", 0), (0x20c, "<H", 0x1000), (0x20e, "<H", 0x3880), (0x210, "<B", 0),
                    (0x211, "<B", 0x01), (0x212, "<H", 0x8000), (0x214, "<I", 0x100000), (0x218, "<I", 0),
                    (0x21c, "<I", 0), (0x220, "<I", 0), (0x224, "<H", 0x5180), (0x226, "<H", 0), (0x228, "<I", 0),
                    (0x22c, "<I", 0x7fffffff), (0x230, "<I", 0x200000), (0x234, "<B", 1), (0x235, "<B", 13),
                    (0x236, "<H", 0), (0x238, "<I", 0x7ff), (0x23c, "<I", 0), (0x240, "<Q", 0), (0x250, "<Q", 0),
                    (0x258, "<Q", 0x1000000), (0x264, "<I", 0)]

    def test_sizes_and_header_fields(self):
        im = self.image
        for off, fmt, value in self.FIXED_HEADER:
            self.assertEqual(struct.unpack_from(fmt, im, off)[0], value, "header field at 0x%x" % off)
        self.assertEqual(len(im) % 0x200, 0)
        self.assertEqual(u32(im, 0x1f4) * 16 + 0x4000, len(im))
        self.assertEqual(im[0x1f1], 31)
        self.assertEqual(self.window_bytes, u32(im, 0x260))
        self.assertEqual(self.payload_bytes, self.payload_size)
        self.assertEqual(self.payload_start, self.syms["payload_container"] - 0x4000)
        self.assertEqual(u32(im, 0x268) + 0x4000, self.syms["image_info_block"])
        self.assertEqual(struct.unpack_from("<H", im, 0x20e)[0] + 0x200, 0x3a80)
        self.assertEqual(im[0x202:0x206], b"HdrS")
        self.assertEqual(struct.unpack_from("<Q", im, 0x258)[0], 0x1000000)

    def test_payload_container(self):
        c = self.container
        self.assertEqual(c[0], 0x5d)
        self.assertEqual(u32(c, 1), 0x4000000)
        self.assertEqual(c[5:13], b"\xff" * 8)
        self.assertEqual(u32(c, len(c) - 4), self.unpacked_bytes)
        # Zeros after the trailer up to the code's 16-byte boundary.
        end = 0x4000 + self.payload_start + self.payload_size
        code = self.syms["post_move_tail"]
        self.assertEqual(code % 16, 0)
        self.assertLess(code - end, 16)
        self.assertEqual(self.image[end:code], b"\0" * (code - end))

    def test_unpacked_data(self):
        d = self.decoded
        self.assertEqual(len(d), self.unpacked_bytes)
        self.assertEqual(d[:len(self.kernel)], self.kernel)
        sites = kernel_sites(self.kernel_path)
        self.assertGreater(len(sites), 0)
        self.assertEqual(len(d), len(self.kernel) + 4 + 4 * len(sites))
        self.assertEqual(u32(d, len(self.kernel)), 0)
        listed = list(struct.unpack_from("<%dI" % len(sites), d, len(self.kernel) + 4))
        self.assertEqual(listed, sites)
        self.assertEqual(listed, sorted(set(listed)))
        # The same through xz, which must find the end marker with no input left over.
        out = subprocess.run(["xz", "--format=lzma", "-d", "-c"], input=self.container[:-4], capture_output=True,
                             check=True)
        self.assertEqual(out.stdout, d)

    def test_build_time_numbers(self):
        ph = [struct.unpack_from("<IIIIIIII", self.kernel, u32(self.kernel, 0x1c) + 32 * i)
              for i in range(struct.unpack_from("<H", self.kernel, 0x2c)[0])]
        loads = [p for p in ph if p[0] == 1]
        kernel_window = max(p[3] + p[5] for p in loads) - LINK_BASE
        extent = max(p[3] + p[4] for p in loads) - LINK_BASE
        self.assertGreaterEqual(self.window_bytes, kernel_window)
        sections = subprocess.run(["readelf", "-SW", self.kernel_path], capture_output=True, text=True).stdout
        text = [l for l in sections.splitlines() if " .text " in l][0].split()
        addr, size = int(text[text.index(".text") + 2], 16), int(text[text.index(".text") + 4], 16)
        self.assertEqual(self.kernel_code_bytes, ((addr + size + 0xfff) & ~0xfff) - FIRST_VIRTUAL)
        # The in-place constraint, checked here on its own: every prefix of n stream bytes decodes to at most
        # S + n bytes, and the decoded data and the placed kernel end below the moved code.
        size_of_image = u32(self.image, 0x90)
        s = self.window_bytes - size_of_image + 0x4000 + self.payload_start
        moved_code = self.window_bytes - size_of_image + self.syms["post_move_tail"]
        self.assertLessEqual(self.unpacked_bytes, moved_code)
        self.assertLessEqual(extent, moved_code)
        dec = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
        stream = self.container[:-4]
        total, worst = 0, 0
        for n in range(len(stream)):
            total += len(dec.decompress(stream[n:n + 1]))
            worst = max(worst, total - (n + 1))
        self.assertTrue(dec.eof)
        self.assertEqual(total, self.unpacked_bytes)
        self.assertLessEqual(worst, s, "the write position would overrun the unread stream")

    def test_mz_pe_headers(self):
        im = self.image
        self.assertEqual(im[0:2], b"MZ")
        self.assertEqual(u32(im, 0x38), 0x818223CD)
        self.assertEqual(u32(im, 0x3c), 0x40)
        self.assertEqual(im[0x20:0x24], b"\0\0\0\0")
        self.assertEqual(im[0x1ef], 0xFF)
        self.assertEqual(im[0x160:0x1f1], b"\xff" * 145)
        named = set(range(0, 2)) | set(range(0x38, 0x40))
        self.assertEqual([hex(i) for i in range(0x40) if i not in named and im[i]], [], "MZ bytes that must be 0")
        self.assertEqual(im[0xb8:0xe8], bytes(48), "the six data directories are empty")
        self.assertEqual(im[0x40:0x44], b"PE\0\0")
        self.assertEqual(struct.unpack_from("<HHIIIHH", im, 0x44), (0x14c, 3, 0, 0, 1, 0x90, 0x306))
        data_start = self.syms["stage_gdt"]
        size_of_image = u32(im, 0x90)
        self.assertEqual(size_of_image, self.syms["stage_image_end"])
        sections = [struct.unpack_from("<8sIIIIIIHHI", im, 0xe8 + 40 * i) for i in range(3)]
        expected = [(b".setup\0\0", 0x3000, 0x1000, 0x3000, 0x1000, 0x42000040),
                    (b".text\0\0\0", data_start - 0x4000, 0x4000, data_start - 0x4000, 0x4000, 0x60000020),
                    (b".data\0\0\0", size_of_image - data_start, data_start, len(im) - data_start, data_start,
                     0xc0000040)]
        for got, want in zip(sections, expected):
            self.assertEqual((got[0], got[1], got[2], got[3], got[4], got[9]), want)
            self.assertEqual(got[4], got[2], "PointerToRawData = VirtualAddress")
            self.assertEqual(got[5:9], (0, 0, 0, 0))
        # objdump reads the same values.
        dump = subprocess.run(["objdump", "-p", self.path], capture_output=True, text=True, check=True).stdout
        fields = dict(re.findall(r"^(\w+)\s+([0-9a-fA-F]+)", dump, re.M))
        want = {"Magic": 0x10b, "MajorLinkerVersion": 2, "MinorLinkerVersion": 20, "SizeOfCode": data_start - 0x4000,
                "SizeOfInitializedData": size_of_image - data_start, "SizeOfUninitializedData": 0,
                "AddressOfEntryPoint": self.syms["uefi_image_entry"], "BaseOfCode": 0x4000, "BaseOfData": 0,
                "ImageBase": 0, "SectionAlignment": 0x1000, "FileAlignment": 0x200, "MajorImageVersion": 3,
                "SizeOfImage": size_of_image, "SizeOfHeaders": 0x1000, "CheckSum": 0, "Subsystem": 10,
                "DllCharacteristics": 0x100, "NumberOfRvaAndSizes": 6, "SizeOfStackReserve": 0, "LoaderFlags": 0}
        for k, v in want.items():
            base = 10 if k in ("MajorLinkerVersion", "MinorLinkerVersion", "MajorImageVersion") else 16
            self.assertEqual(int(fields[k], base), v, k)
        self.assertIn("file format pei-i386", dump)
        heads = subprocess.run(["objdump", "-h", self.path], capture_output=True, text=True, check=True).stdout
        self.assertEqual(re.findall(r"^\s+\d+ (\.\w+)", heads, re.M), [".setup", ".text", ".data"])

    def test_real_mode_area_and_records(self):
        im = self.image
        # The jump at 0x200 lands on the real-mode entry right after the header; the entry's code and its
        # line follow, then zeros up to the version text (the entry's stack lives in them).
        self.assertEqual(im[0x200:0x202], b"\xeb\x6a")
        self.assertEqual(0x202 + im[0x201], 0x26c)
        entry = read(os.path.join(BUILD, "generated", "real_mode", "real_mode_entry.bin"))
        self.assertEqual(im[0x26c:0x26c + len(entry)], entry)
        self.assertIn(b"This image cannot start in real mode: boot it from 32-bit UEFI firmware or through its "
                      b"32-bit entry.\r\n\0", entry)
        self.assertLess(0x26c + len(entry), 0x2800, "the entry's code and text stay clear of its stack")
        self.assertEqual(im[0x26c + len(entry):0x3a80], b"\0" * (0x3a80 - 0x26c - len(entry)))
        text = im[0x3a80:0x3bf8]
        self.assertEqual(text.split(b"\0")[0], b"Tarno boot front end for 32-bit x86 PCs")
        self.assertEqual(u32(im, 0x3bf8), 0x5A5AAA55)
        self.assertEqual(im[0x3bfc:0x4000], b"\0" * 0x404)
        info = self.syms["image_info_block"]
        self.assertEqual(im[info:info + 4], b"TToP")
        self.assertEqual(struct.unpack_from("<III", im, info + 4), (16, 16, 0x80000009))
        rodata = self.syms["bp_keep_list"]
        self.assertEqual(rodata % 32, 0)
        keep_list = [(0x000, 64), (0x040, 20), (0x058, 8), (0x060, 16), (0x080, 16), (0x090, 16), (0x0a0, 16),
                     (0x0b0, 16), (0x1c0, 32), (0x1e0, 4), (0x1e4, 4), (0x1e8, 1), (0x1e9, 1), (0x1ea, 1),
                     (0x290, 64), (0x1ec, 1), (0x1f1, 123), (0x2d0, 2560), (0xd00, 492), (0x13c, 4)]
        self.assertEqual(list(struct.iter_unpack("<II", im[rodata:rodata + 8 * len(keep_list)])), keep_list)
        self.assertEqual(self.syms["image_size_record"], rodata + 8 * len(keep_list),
                         "image_size_record right after bp_keep_list")
        self.assertEqual(self.syms["protected_mode_entry"], 0x4000)
        self.assertEqual(self.syms["stage_gdt"] % 0x1000, 0)
        # stage_gdt as the file holds it: the pseudo-descriptor (limit 0x1f, base written at run time), a null
        # entry, flat code at 0x10 and flat data at 0x18.
        gdt = self.syms["stage_gdt"]
        self.assertEqual(im[gdt:gdt + 32], bytes.fromhex("1f00000000000000" "0000000000000000"
                                                         "ffff0000009acf00" "ffff00000092cf00"))
        # The 4 KiB stage_stack opens the uninitialised data, right after the file's last byte.
        self.assertEqual(self.syms["stage_stack"], len(im))
        self.assertEqual(self.syms["stage_bss_start"], len(im))

    def test_no_dynamic_relocations(self):
        out = subprocess.run(["readelf", "-r", self.stage_elf], capture_output=True, text=True, check=True).stdout
        self.assertIn("There are no relocations in this file.", out)

    def test_same_inputs_same_bytes(self):
        with tempfile.TemporaryDirectory() as d:
            again = os.path.join(d, "again.efi")
            r = build_image(self.kernel_path, again)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read(again), self.image)


class ProbeImage(ImageChecks, unittest.TestCase):
    NAME = "probe"


class ProbeLargeImage(ImageChecks, unittest.TestCase):
    NAME = "probe-large"

    def test_scale(self):
        self.assertGreater(len(self.kernel), 8_000_000)
        self.assertGreaterEqual((len(self.decoded) - len(self.kernel) - 4) // 4, 100_000)


class ProbePlainImage(ImageChecks, unittest.TestCase):
    """The window rule's plain case: the kernel's own extent already holds the decoding in place."""
    NAME = "probe-plain"

    def test_window_is_the_kernel_extent(self):
        ph = [struct.unpack_from("<IIIIIIII", self.kernel, u32(self.kernel, 0x1c) + 32 * i)
              for i in range(struct.unpack_from("<H", self.kernel, 0x2c)[0])]
        extent = max(p[3] + p[5] for p in ph if p[0] == 1) - LINK_BASE
        self.assertEqual(self.window_bytes, extent)
        self.assertEqual(u32(self.image, 0x260), extent)
        self.assertNotEqual(extent % 0x1000, 0, "the extent itself, not a rounded window")
        # What the tool says it computed.
        numbers = dict(line.split(None, 1) for line in
                       read_text(os.path.join(BUILD, "image", self.NAME + ".work", "build-numbers.txt")).splitlines())
        self.assertEqual(int(numbers["window_bytes"], 16), extent)
        self.assertEqual(int(numbers["kernel_window"].split()[0], 16), extent)
        self.assertEqual(numbers["window_enlarged"], "no")
        self.assertGreaterEqual(int(numbers["smallest_distance"].split()[0], 16), 0)


def patched(elf, edits):
    b = bytearray(elf)
    for off, fmt, value in edits:
        struct.pack_into(fmt, b, off, value)
    return bytes(b)


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kernel_path = os.path.join(BUILD, "tests", "kernel", "probe.elf")
        cls.kernel = read(cls.kernel_path)
        cls.tmp = tempfile.mkdtemp()
        phoff = u32(cls.kernel, 0x1c)
        cls.ph = [phoff + 32 * i for i in range(struct.unpack_from("<H", cls.kernel, 0x2c)[0])]
        cls.loads = [p for p in cls.ph if u32(cls.kernel, p) == 1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_tool(self, kernel_bytes, *extra, **kw):
        k = os.path.join(self.tmp, "k.elf")
        write(k, kernel_bytes)
        out = os.path.join(self.tmp, "out.efi")
        if os.path.exists(out):
            os.remove(out)
        r = build_image(k, out, *extra, **kw)
        return r, out

    def assert_refused(self, kernel_bytes, message, *extra):
        r, out = self.run_tool(kernel_bytes, *extra)
        self.assertEqual(r.returncode, 2, r.stderr + r.stdout)
        self.assertIn(message, r.stderr)
        self.assertFalse(os.path.exists(out))

    def relocs(self, text):
        p = os.path.join(self.tmp, "sites.txt")
        write(p, text)
        return p

    def test_bad_kernels(self):
        k, first, second = self.kernel, self.loads[0], self.loads[1]
        cases = [
            (b"not an elf file at all" * 4, "not an ELF file"),
            (patched(k, [(4, "<B", 2)]), "not an ELF32 file"),
            (patched(k, [(0x12, "<H", 62)]), "not an i386 file"),
            (patched(k, [(0x10, "<H", 1)]), "not an executable"),
            (patched(k, [(0x10, "<H", 3)]), "not an executable"),
            (patched(k, [(first + 8, "<I", 0xC1100000)]), "is not p_paddr"),
            (patched(k, [(first + 8, "<I", 0xC2000000), (first + 12, "<I", 0x2000000)]), "must start at 0x1000000"),
            # The second segment moved so high that its bytes would have to move up.
            (patched(k, [(second + 8, "<I", 0xC1800000), (second + 12, "<I", 0x1800000)]), "would move up"),
            (patched(k, [(second + 8, "<I", 0xC1000000), (second + 12, "<I", 0x1000000)]),
             "is not above the previous segment"),
            (patched(k, [(second + 16, "<I", 0x10000000), (second + 20, "<I", 0x10000000)]),
             "run past the end of the file"),
            (patched(k, [(0x18, "<I", 0x2000000)]), "e_entry"),
            (patched(k, [(0x2a, "<H", 16)]), "e_phentsize"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                self.assert_refused(data, message)

    def test_bad_relocation_lists(self):
        extent_end = u32(self.kernel, self.loads[1] + 8) + u32(self.kernel, self.loads[1] + 16)
        cases = [
            ("0x%x\n" % (extent_end - 3), "outside the kernel's file-backed extent"),  # runs past the file bytes
            ("0x%x\n" % extent_end, "outside the kernel's file-backed extent"),        # the zero-filled part
            ("0xc0fffffc\n", "outside the kernel's file-backed extent"),              # below the kernel
            ("0xc1000010 0xc1000010\n", "listed twice"),
            ("0xc1000010 banana\n", "is not a 32-bit address"),
            ("0x1c1000010\n", "is not a 32-bit address"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.assert_refused(self.kernel, message, "--relocs", self.relocs(text))

    def section_header(self, name):
        """File offset of the named section's header in the probe kernel."""
        k = self.kernel
        shoff = u32(k, 0x20)
        shnum, shstrndx = struct.unpack_from("<HH", k, 0x30)
        names = u32(k, shoff + 40 * shstrndx + 16)
        for i in range(shnum):
            h = shoff + 40 * i
            at = names + u32(k, h)
            if k[at:k.index(b"\0", at)] == name.encode():
                return h
        self.fail("no section " + name)

    def test_code_region(self):
        # The code region runs from the link address to the end of .text; every byte of it must be a file
        # byte of a loadable segment. The probe's first segment holds .text first and ends in a gap before
        # the second one, so its last file byte is the last byte a code region may reach.
        text = self.section_header(".text")
        self.assertEqual(u32(self.kernel, text + 12), FIRST_VIRTUAL)
        first = self.loads[0]
        file_end = u32(self.kernel, first + 8) + u32(self.kernel, first + 16)
        self.assertLess(file_end, u32(self.kernel, self.loads[1] + 8), "the probe has a gap after its first segment")
        outside = "does not lie inside the file bytes of the loadable segments"
        cases = [
            (file_end - FIRST_VIRTUAL + 1, outside),  # one byte into the gap
            (0x100000, outside),                      # far beyond the kernel's buffer
            (0, ".text is empty"),
        ]
        for size, message in cases:
            with self.subTest(size=hex(size)):
                self.assert_refused(patched(self.kernel, [(text + 20, "<I", size)]), message)
        # A .text that starts above the link address still claims the region from the link address.
        beyond = patched(self.kernel, [(text + 12, "<I", u32(self.kernel, self.loads[1] + 8)), (text + 20, "<I", 0x10)])
        self.assert_refused(beyond, outside)
        # Up to the segment's last file byte is accepted, and the code length is that rounded up to 4 KiB.
        r, out = self.run_tool(patched(self.kernel, [(text + 20, "<I", file_end - FIRST_VIRTUAL)]))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("kernel_code_bytes   0x%x\n" % (((file_end + 0xfff) & ~0xfff) - FIRST_VIRTUAL), r.stdout)

    def test_stripped_kernel_needs_a_list(self):
        stripped = os.path.join(self.tmp, "stripped.elf")
        subprocess.run(["strip", "-o", stripped, self.kernel_path], check=True)
        data = read(stripped)
        self.assert_refused(data, "link it with --emit-relocs or give --relocs")
        sites = kernel_sites(self.kernel_path)
        listing = "# sites of the probe\n" + "\n".join("0x%x" % s for s in reversed(sites)) + "\n"
        r, out = self.run_tool(data, "--relocs", self.relocs(listing))
        self.assertEqual(r.returncode, 0, r.stderr)
        im = read(out)
        ps, pz = u32(im, 0x248), u32(im, 0x24c)
        d = lzma.decompress(im[0x4000 + ps:0x4000 + ps + pz - 4], format=lzma.FORMAT_ALONE)
        self.assertEqual(d[:len(data)], data)
        self.assertEqual(list(struct.unpack_from("<%dI" % len(sites), d, len(data) + 4)), sites)

    def test_version_text(self):
        r, out = self.run_tool(self.kernel, "--version-text", "1.2.3 (probe) #7")
        self.assertEqual(r.returncode, 0, r.stderr)
        im = read(out)
        self.assertEqual(im[0x3a80:0x3a80 + 17], b"1.2.3 (probe) #7\0")
        self.assertEqual(zlib.crc32(im), 0xFFFFFFFF)
        for bad in ("x" * 376, "tab\there", "caf\u00e9"):
            r, _ = self.run_tool(self.kernel, "--version-text", bad)
            self.assertEqual(r.returncode, 2)
            self.assertIn("version text", r.stderr)
        r, _ = self.run_tool(self.kernel, "--version-text", "x" * 375)
        self.assertEqual(r.returncode, 0, r.stderr)


class CommandLine(unittest.TestCase):
    """How the tool and scripts/build-image answer a user: usage, wrong arguments, a failed build."""

    def tool(self, *args):
        return subprocess.run([os.path.join(BUILD, "build_image")] + list(args), capture_output=True, text=True)

    def script(self, *args, env=None):
        return subprocess.run([os.path.join(SOURCE, "scripts", "build-image")] + list(args), capture_output=True,
                              text=True, env=env)

    def test_help_and_wrong_arguments(self):
        for run, name in ((self.tool, "build_image"), (self.script, "build-image")):
            with self.subTest(program=name):
                r = run("--help")
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.startswith("usage: " + name + " --kernel"), r.stdout)
                for args, message in ((["--frobnicate"], "unknown"), (["--kernel"], "needs a value"),
                                      (["--kernel", "k.elf"], "required")):
                    r = run(*args)
                    self.assertEqual((r.returncode, r.stdout), (2, ""), args)
                    self.assertIn(message, r.stderr)
                    self.assertIn("usage: " + name, r.stderr)

    def test_failed_build_is_shown(self):
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "build.ninja"), "not a build file\n")
            env = dict(os.environ, TARNO_BUILD_DIR=d)
            r = self.script("--kernel", os.path.join(BUILD, "tests", "kernel", "probe.elf"),
                            "--output", os.path.join(d, "out.efi"), env=env)
            self.assertEqual(r.returncode, 1)
            lines = r.stderr.strip().splitlines()
            self.assertGreater(len(lines), 1, "the build's own output is shown")
            self.assertIn("failed (output above)", lines[-1])
            self.assertFalse(os.path.exists(os.path.join(d, "out.efi")))


class LinkChecks(unittest.TestCase):
    """The link of the 32-bit part fails on absolute addresses and unexpected sections."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.kernel = os.path.join(BUILD, "tests", "kernel", "probe.elf")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def extra_object(self, source):
        s = os.path.join(self.tmp, "extra.S")
        o = os.path.join(self.tmp, "extra.o")
        write(s, source + '\n    .section .note.GNU-stack, "", @progbits\n')
        subprocess.run(["gcc", "-m32", "-fpie", "-c", s, "-o", o], check=True)
        objects = os.path.join(self.tmp, "objects.txt")
        write(objects, read_text(os.path.join(BUILD, "stage_objects.txt")) + o + "\n")
        return objects

    def run_with(self, objects=None, script=None):
        return build_image(self.kernel, os.path.join(self.tmp, "out.efi"), objects=objects, script=script)

    def test_absolute_address_in_data(self):
        r = self.run_with(self.extra_object("    .data\n    .long protected_mode_entry"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("dynamic relocations", r.stderr)

    def test_address_in_code(self):
        r = self.run_with(self.extra_object("    .text\n    movl $stage_gdt, %eax"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("dynamic relocations", r.stderr)

    def test_static_constructor(self):
        r = self.run_with(self.extra_object('    .section .init_array, "aw"\n    .long 0'))
        self.assertEqual(r.returncode, 1)
        self.assertIn("unexpected section .init_array", r.stderr)

    def test_address_baked_in_by_the_linker(self):
        script = os.path.join(self.tmp, "stage.ld")
        text = read_text(os.path.join(SOURCE, "image", "stage.ld"))
        text = text.replace("KEEP(*(.data.gdt))", "KEEP(*(.data.gdt))\n    LONG(stage_part_start)")
        write(script, text)
        r = self.run_with(script=script)
        self.assertEqual(r.returncode, 1)
        self.assertIn("absolute address at image offset", r.stderr)
        self.assertIn("initialised data", r.stderr)


if __name__ == "__main__":
    BUILD, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
