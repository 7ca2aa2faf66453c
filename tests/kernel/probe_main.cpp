// The probe kernel: checks its own relocation and reports what it was handed on the QEMU debug console
// (port 0x402), one line per item, every line starting with "PROBE ". Then it ends QEMU through
// isa-debug-exit (port 0xf4): 0x10 when the relocations are right and the registers sane (QEMU exit status
// 33), 0x11 otherwise (status 35). tests/boot/probe_report.py reads the report.
//
// It runs with paging off (or identity-mapped) at whatever address it was placed, so every address of its
// own comes from its run position; addresses found in the block are physical and used as pointers.
#include <stddef.h>
#include <stdint.h>

#include "tests/kernel/probe_received.h"

#pragma GCC visibility push(hidden)

namespace {

constexpr uint16_t debug_console_port = 0x402;
constexpr uint16_t debug_exit_port = 0xf4;
constexpr uint8_t exit_pass = 0x10;
constexpr uint8_t exit_fail = 0x11;
constexpr uint32_t virtual_base = 0xC0000000;

inline void outb(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

void put_char(char c) { outb(debug_console_port, uint8_t(c)); }
void put(const char* s) {
    while (*s) put_char(*s++);
}
void put_hex(uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) put_char("0123456789abcdef"[(v >> (4 * i)) & 0xf]);
}
void put_dec(uint32_t v) {
    char b[12];
    int n = 0;
    do {
        b[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) put_char(b[--n]);
}
void put_field(const char* name, uint32_t v) {
    put(" ");
    put(name);
    put("=");
    put_hex(v, 8);
}

uint32_t read32(uintptr_t a) {
    uint32_t v;
    __builtin_memcpy(&v, reinterpret_cast<const void*>(a), 4);
    return v;
}
uint64_t read64(uintptr_t a) { return read32(a) | uint64_t(read32(a + 4)) << 32; }

// Raw bytes as "PROBE <tag> off=XXXXXXXX <hex>" lines of 64 bytes.
void dump(const char* tag, uintptr_t addr, uint32_t length) {
    for (uint32_t off = 0; off < length; off += 64) {
        put("PROBE ");
        put(tag);
        put(" off=");
        put_hex(off, 8);
        put(" ");
        const uint32_t n = length - off < 64 ? length - off : 64;
        for (uint32_t i = 0; i < n; ++i) put_hex(*reinterpret_cast<const volatile uint8_t*>(addr + off + i), 2);
        put("\n");
    }
}

struct reloc_row {
    uint32_t absolute;  // relocated: link address + delta, i.e. the run address + 0xC0000000
    uint32_t gotoff;    // distance of the same address from the GOT, never relocated
};

}  // namespace

extern "C" {
extern const reloc_row probe_text_table[], probe_text_table_end[];
extern const reloc_row probe_data_table[], probe_data_table_end[];
extern const uint8_t probe_unaligned_site[];
extern const uint32_t probe_unaligned_gotoff, probe_absolute_word, probe_last_site, probe_last_site_gotoff;
#if PROBE_LARGE
extern const uint8_t probe_corpus_start[];
extern const uint32_t probe_corpus_sites, probe_corpus_stride;
#endif
[[noreturn]] void probe_main(const probe_registers* r, uint32_t got);
}

namespace {

uint32_t reloc_checked, reloc_bad;

void check_word(uint32_t found, uint32_t expected_run, uint32_t site_index) {
    ++reloc_checked;
    const uint32_t expected = expected_run + virtual_base;
    if (found == expected) return;
    if (++reloc_bad <= 8) {
        put("PROBE reloc bad");
        put_field("index", site_index);
        put_field("found", found);
        put_field("expected", expected);
        put("\n");
    }
}

void check_table(const reloc_row* from, const reloc_row* to, uint32_t got) {
    for (const reloc_row* r = from; r < to; ++r) check_word(r->absolute, got + r->gotoff, reloc_checked);
}

void check_relocations(uint32_t got) {
    check_table(probe_text_table, probe_text_table_end, got);
    check_table(probe_data_table, probe_data_table_end, got);
    check_word(read32(reinterpret_cast<uintptr_t>(probe_unaligned_site)), got + probe_unaligned_gotoff, reloc_checked);
    check_word(probe_last_site, got + probe_last_site_gotoff, reloc_checked);
    const uintptr_t site = reinterpret_cast<uintptr_t>(probe_unaligned_site);
    if (*reinterpret_cast<const volatile uint8_t*>(site - 1) != 0x5a ||
        *reinterpret_cast<const volatile uint8_t*>(site + 4) != 0xa5) {
        ++reloc_bad;
        put("PROBE reloc bad neighbours of the unaligned site\n");
    }
#if PROBE_LARGE
    const uintptr_t corpus = reinterpret_cast<uintptr_t>(probe_corpus_start);
    for (uint32_t i = 0; i < probe_corpus_sites; ++i) {
        const uint32_t at = uint32_t(corpus) + i * probe_corpus_stride;
        check_word(read32(at + probe_corpus_stride - 4), at, reloc_checked);
    }
#endif
    if (probe_absolute_word != 0x12345678) {
        ++reloc_bad;
        put("PROBE reloc bad absolute");
        put_field("found", probe_absolute_word);
        put("\n");
    }
    put(reloc_bad ? "PROBE reloc fail" : "PROBE reloc ok");
    put(" count=");
    put_dec(reloc_checked);
    put(" bad=");
    put_dec(reloc_bad);
    put("\n");
}

// Offsets in the boot-parameter block.
constexpr uint32_t block_loader_signature = 0x1c0;
constexpr uint32_t block_system_table_low = 0x1c4;
constexpr uint32_t block_descriptor_size = 0x1c8;
constexpr uint32_t block_descriptor_version = 0x1cc;
constexpr uint32_t block_memory_map_low = 0x1d0;
constexpr uint32_t block_memory_map_size = 0x1d4;
constexpr uint32_t block_system_table_high = 0x1d8;
constexpr uint32_t block_memory_map_high = 0x1dc;
constexpr uint32_t block_command_line_address = 0x228;
constexpr uint32_t block_command_line_address_high = 0x0c8;
constexpr uint32_t block_extra_data_list = 0x250;
constexpr uint32_t block_initrd_load_address = 0x218;
constexpr uint32_t block_initrd_byte_size = 0x21c;
constexpr uint32_t block_initrd_load_address_high = 0x0c0;
constexpr uint32_t block_initrd_byte_size_high = 0x0c4;
constexpr uint32_t signature_el32 = 0x32334c45;
constexpr uint64_t system_table_signature = 0x5453595320494249ull;  // "IBI SYST"

// Limits of the dumps, so that a damaged block cannot make the probe run away.
constexpr uint32_t command_line_limit = 0x10000;
constexpr uint32_t memory_map_limit = 0x40000;
constexpr uint32_t config_table_limit = 256;
constexpr uint32_t record_chain_limit = 64;
constexpr uint32_t record_data_limit = 0x40000;
constexpr uint32_t initrd_checksum_limit = 0x10000000;
// The initrd table of the UEFI road: TARNO_EFI_INITRD_MEDIA_GUID, as the first 16 bytes of a table entry.
constexpr uint32_t initrd_guid_words[4] = {0x5568e427, 0x4f3d68fc, 0x55ca74ac, 0x68cc3152};

void report_command_line(uintptr_t block) {
    const uint32_t addr = read32(block + block_command_line_address);
    if (addr == 0 || read32(block + block_command_line_address_high) != 0) return;
    uint32_t len = 0;
    while (len < command_line_limit && *reinterpret_cast<const volatile char*>(addr + len) != 0) ++len;
    put("PROBE cmdline");
    put_field("addr", addr);
    put(" len=");
    put_dec(len);
    put(len == command_line_limit ? " truncated=1\n" : "\n");
    dump("cmdline-data", addr, len);
}

void put_guid(uintptr_t g) {
    put_hex(read32(g), 8);
    put("-");
    put_hex(read32(g + 4) & 0xffff, 4);
    put("-");
    put_hex(read32(g + 4) >> 16, 4);
    put("-");
    for (int i = 8; i < 16; ++i) {
        if (i == 10) put("-");
        put_hex(*reinterpret_cast<const volatile uint8_t*>(g + i), 2);
    }
}

// The configuration tables this system installs for the kernel whose bytes the report carries: the seed
// table (seed_size, then the bytes) and the TPM event-log table (log_size, final_events_size, version, the
// log, 3 zero bytes). GUIDs in their stored byte order.
constexpr uint8_t seed_table_guid_bytes[16] = {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
                                               0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b};
constexpr uint8_t tpm_log_table_guid_bytes[16] = {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49,
                                                  0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa};
constexpr uint32_t kernel_table_limit = 0x10000;

bool guid_is(uintptr_t g, const uint8_t* want) {
    for (int i = 0; i < 16; ++i)
        if (*reinterpret_cast<const volatile uint8_t*>(g + i) != want[i]) return false;
    return true;
}

void report_table_bytes(uintptr_t entry) {
    const uint32_t addr = read32(entry + 16);
    if (addr == 0) return;
    uint32_t length;
    if (guid_is(entry, seed_table_guid_bytes))
        length = 4 + read32(addr);
    else if (guid_is(entry, tpm_log_table_guid_bytes))
        length = 12 + read32(addr);
    else
        return;
    put("PROBE table guid=");
    put_guid(entry);
    put_field("addr", addr);
    put(" len=");
    put_dec(length);
    put(length > kernel_table_limit ? " truncated=1\n" : "\n");
    dump("table-data", addr, length < kernel_table_limit ? length : kernel_table_limit);
}

void report_firmware(uintptr_t block) {
    if (read32(block + block_loader_signature) != signature_el32) return;
    if (read32(block + block_memory_map_high) == 0) {
        const uint32_t addr = read32(block + block_memory_map_low);
        uint32_t size = read32(block + block_memory_map_size);
        put("PROBE memmap");
        put_field("addr", addr);
        put(" size=");
        put_dec(size);
        put(" desc_size=");
        put_dec(read32(block + block_descriptor_size));
        put(" desc_version=");
        put_dec(read32(block + block_descriptor_version));
        put("\n");
        if (addr != 0) dump("memmap-data", addr, size < memory_map_limit ? size : memory_map_limit);
    }
    const uint32_t st = read32(block + block_system_table_low);
    if (st == 0 || read32(block + block_system_table_high) != 0) return;
    const bool ok = read64(st) == system_table_signature;
    put("PROBE systab");
    put_field("addr", st);
    put(ok ? " signature=ok" : " signature=bad");
    if (!ok) {
        put("\n");
        return;
    }
    const uint32_t count = read32(st + 64), table = read32(st + 68);
    put(" entries=");
    put_dec(count);
    put("\n");
    for (uint32_t i = 0; i < count && i < config_table_limit; ++i) {
        const uintptr_t e = table + i * 20;  // GUID, then the 32-bit table address
        put("PROBE config index=");
        put_dec(i);
        put(" guid=");
        put_guid(e);
        put_field("addr", read32(e + 16));
        put("\n");
        report_table_bytes(e);
    }
}

// The standard CRC-32 (reflected, polynomial 0xedb88320), bit by bit: no table to place.
uint32_t crc32(uintptr_t addr, uint32_t length) {
    uint32_t c = 0xffffffffu;
    for (uint32_t i = 0; i < length; ++i) {
        c ^= *reinterpret_cast<const volatile uint8_t*>(addr + i);
        for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The initrd the block names (address, size, CRC-32 of its bytes), and the contents of every initrd table
// among the configuration tables.
void report_initrd(uintptr_t block) {
    const uint32_t addr = read32(block + block_initrd_load_address);
    const uint32_t size = read32(block + block_initrd_byte_size);
    const bool high = read32(block + block_initrd_load_address_high) != 0 ||
                      read32(block + block_initrd_byte_size_high) != 0;
    if (addr != 0 || size != 0 || high) {
        put("PROBE initrd");
        put_field("addr", addr);
        put(" size=");
        put_dec(size);
        if (high) {
            put(" high=1\n");
        } else if (addr != 0 && size <= initrd_checksum_limit) {
            put_field("crc32", crc32(addr, size));
            put("\n");
        } else {
            put("\n");
        }
    }
    if (read32(block + block_loader_signature) != signature_el32) return;
    const uint32_t st = read32(block + block_system_table_low);
    if (st == 0 || read32(block + block_system_table_high) != 0 || read64(st) != system_table_signature) return;
    const uint32_t count = read32(st + 64), table = read32(st + 68);
    for (uint32_t i = 0; i < count && i < config_table_limit; ++i) {
        const uintptr_t e = table + i * 20;
        bool match = true;
        for (int w = 0; w < 4; ++w) match = match && read32(e + 4 * w) == initrd_guid_words[w];
        if (!match) continue;
        const uint32_t entry = read32(e + 16);
        put("PROBE initrd-table");
        put_field("addr", entry);
        if (entry != 0) {
            put_field("address", read32(entry));
            put(" length=");
            put_dec(read32(entry + 4));
        }
        put("\n");
    }
}

void report_records(uintptr_t block) {
    uint64_t next = read64(block + block_extra_data_list);
    for (uint32_t n = 0; next != 0 && n < record_chain_limit; ++n) {
        put("PROBE record addr=");
        put_hex(next, 16);
        if (next >> 32) {
            put(" above=4g\n");
            return;
        }
        const uintptr_t r = uintptr_t(next);
        const uint32_t type = read32(r + 8), length = read32(r + 12);
        put(" type=");
        put_dec(type);
        put(" length=");
        put_dec(length);
        put("\n");
        dump("record-data", r + 16, length < record_data_limit ? length : record_data_limit);
        next = read64(r);
    }
}

// PCI configuration space through the 0xcf8/0xcfc mechanism: one line per function found on buses 0 to 7,
// with its command word as the kernel finds it (the bus-master bit shows whether DMA was stopped).
constexpr uint16_t pci_address_port = 0xcf8;
constexpr uint16_t pci_data_port = 0xcfc;
constexpr uint32_t pci_bus_limit = 8;

inline void outl(uint16_t port, uint32_t v) { asm volatile("outl %0, %1" : : "a"(v), "Nd"(port)); }
inline uint32_t inl(uint16_t port) {
    uint32_t v;
    asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
uint32_t pci_config_read32(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t offset) {
    outl(pci_address_port, 0x80000000u | bus << 16 | dev << 11 | fn << 8 | (offset & 0xfc));
    return inl(pci_data_port);
}

void report_pci() {
    for (uint32_t bus = 0; bus < pci_bus_limit; ++bus)
        for (uint32_t dev = 0; dev < 32; ++dev)
            for (uint32_t fn = 0; fn < 8; ++fn) {
                const uint32_t ids = pci_config_read32(bus, dev, fn, 0x00);
                if ((ids & 0xffff) == 0xffff) {
                    if (fn == 0) break;
                    continue;
                }
                const uint32_t command = pci_config_read32(bus, dev, fn, 0x04) & 0xffff;
                const uint32_t class_word = pci_config_read32(bus, dev, fn, 0x08) >> 16;
                const uint32_t header = pci_config_read32(bus, dev, fn, 0x0c) >> 16 & 0xff;
                put("PROBE pci");
                put_field("bus", bus);
                put_field("dev", dev);
                put_field("fn", fn);
                put_field("vendor", ids & 0xffff);
                put_field("device", ids >> 16);
                put_field("class", class_word);
                put_field("command", command);
                put("\n");
                if (fn == 0 && !(header & 0x80)) break;  // not a multi-function device
            }
}

// The display description at the block's start, and, for a firmware framebuffer below 4 GiB, a picture
// painted from it: eight vertical colour bars, colour index = bar number in the upper half of the screen
// and 7 - bar number in the lower half, where index bit 2 is red, bit 1 green, bit 0 blue, each channel at
// full intensity of its field in color_layout (reserved bits 0). Bar b covers the columns x with
// x * 8 / width == b. tests/boot/probe_report.py knows the same rule.
constexpr uint32_t display_limit_bytes = 0x4000000;  // paint no more than 64 MiB

uint32_t field_value(const volatile uint8_t* layout, unsigned channel) {
    const uint32_t size = layout[2 * channel], position = layout[2 * channel + 1];
    if (size == 0 || position >= 32) return 0;
    const uint32_t ones = size >= 32 ? 0xffffffffu : (1u << size) - 1;
    return ones << position;
}

void report_display(uintptr_t block) {
    const auto* d = reinterpret_cast<const volatile uint8_t*>(block);
    auto u16 = [&](uint32_t off) { return uint32_t(d[off] | d[off + 1] << 8); };
    const uint32_t type = d[0x0f], width = u16(0x12), height = u16(0x14), depth = u16(0x16);
    const uint32_t base = read32(block + 0x18), size = read32(block + 0x1c), stride = u16(0x24);
    const uint32_t caps = read32(block + 0x36), base_high = read32(block + 0x3a);
    const volatile uint8_t* layout = d + 0x26;
    put("PROBE display");
    put_field("type", type);
    put(" width=");
    put_dec(width);
    put(" height=");
    put_dec(height);
    put(" depth=");
    put_dec(depth);
    put_field("base", base);
    put_field("base_high", base_high);
    put(" stride=");
    put_dec(stride);
    put(" size=");
    put_dec(size);
    put(" layout=");
    for (int i = 0; i < 8; ++i) {
        if (i) put(",");
        put_dec(layout[i]);
    }
    put_field("caps", caps);
    put(" pages=");
    put_dec(u16(0x32));
    put("\n");

    const uint32_t bytes_per_pixel = (depth + 7) / 8;
    if (type != 0x70 || base == 0 || base_high != 0 || width == 0 || height == 0 || bytes_per_pixel == 0 ||
        bytes_per_pixel > 4 || stride < width * bytes_per_pixel || height * stride > display_limit_bytes)
        return;
    uint32_t colours[8];
    for (uint32_t c = 0; c < 8; ++c)
        colours[c] = (c & 4 ? field_value(layout, 0) : 0) | (c & 2 ? field_value(layout, 1) : 0) |
                     (c & 1 ? field_value(layout, 2) : 0);
    for (uint32_t y = 0; y < height; ++y) {
        volatile uint8_t* row = reinterpret_cast<volatile uint8_t*>(uintptr_t(base) + y * stride);
        const bool lower = y * 2 >= height;
        uint32_t bar = 0, next_edge = (width + 7) / 8;  // first x with x * 8 / width == 1
        for (uint32_t x = 0; x < width; ++x) {
            while (bar < 7 && x >= next_edge) {
                ++bar;
                next_edge = ((bar + 1) * width + 7) / 8;
            }
            const uint32_t value = colours[lower ? 7 - bar : bar];
            volatile uint8_t* px = row + x * bytes_per_pixel;
            for (uint32_t i = 0; i < bytes_per_pixel; ++i) px[i] = uint8_t(value >> (8 * i));
        }
    }
    put("PROBE display-painted pattern=bars8\n");
}

// The segment registers and the descriptor-table register as handed over: the probe never loads them.
void report_segments() {
    uint16_t cs, ds, es, fs, gs, ss;
    asm volatile("movw %%cs, %0" : "=r"(cs));
    asm volatile("movw %%ds, %0" : "=r"(ds));
    asm volatile("movw %%es, %0" : "=r"(es));
    asm volatile("movw %%fs, %0" : "=r"(fs));
    asm volatile("movw %%gs, %0" : "=r"(gs));
    asm volatile("movw %%ss, %0" : "=r"(ss));
    struct __attribute__((packed)) {
        uint16_t limit;
        uint32_t base;
    } gdtr;
    asm volatile("sgdtl %0" : "=m"(gdtr));
    put("PROBE seg");
    put_field("cs", cs);
    put_field("ds", ds);
    put_field("es", es);
    put_field("fs", fs);
    put_field("gs", gs);
    put_field("ss", ss);
    put_field("gdtr_base", gdtr.base);
    put_field("gdtr_limit", gdtr.limit);
    put("\n");
}

}  // namespace

extern "C" [[noreturn]] void probe_main(const probe_registers* r, uint32_t got) {
    put("\nPROBE begin version=1\n");
    put("PROBE reg");
    put_field("eax", r->eax);
    put_field("ebx", r->ebx);
    put_field("ecx", r->ecx);
    put_field("edx", r->edx);
    put_field("esi", r->esi);
    put_field("edi", r->edi);
    put_field("ebp", r->ebp);
    put_field("esp", r->esp);
    put_field("eflags", r->eflags);
    put_field("cr0", r->cr0);
    put("\n");
    put("PROBE run");
    put_field("base", r->run_address);
    put_field("got", got);
    put("\n");
    report_segments();
    check_relocations(got);

    const uintptr_t block = r->esi;
    const bool sane = block != 0 && (r->cr0 & 1) != 0;
    if (block != 0) {
        put("PROBE block");
        put_field("addr", uint32_t(block));
        put("\n");
        dump("block-data", block, 4096);
        report_command_line(block);
        report_firmware(block);
        report_initrd(block);
        report_records(block);
        report_display(block);
    }
    report_pci();
    const bool pass = sane && reloc_bad == 0;
    put(pass ? "PROBE result pass\n" : "PROBE result fail\n");
    put("PROBE end\n");
    outb(debug_exit_port, pass ? exit_pass : exit_fail);
    for (;;) asm volatile("cli; hlt");
}
