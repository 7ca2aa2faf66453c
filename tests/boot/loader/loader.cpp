// The 32-bit test loader: started by QEMU as a multiboot kernel with the boot image as its module, it plays
// a 32-bit boot loader for one named scenario. It places the image's 32-bit part (file offset 0x4000 to the
// end) at the scenario's run address, builds the boot-parameter block as such a loader would, reports on the
// debug console (port 0x402) what the stage and the kernel should end up with, and jumps to the 32-bit
// entry with ESI = the block.
//
// The QEMU command line carries "scenario=NAME". Every report line starts with "loader: "; the host-side
// checker (tests/boot/run-loader-boot) reads them together with the probe kernel's report.

#include <stddef.h>
#include <stdint.h>

#include "boot_parameter_block.h"
#include "tests/boot/loader_report.h"

using tarno::boot_parameter_block;

extern "C" {
[[noreturn]] void loader_jump(uint32_t entry, uint32_t block);
void loader_main(uint32_t multiboot_info, uint32_t magic);
}

namespace {

// ---- debug console and exit ------------------------------------------------------------------------------

using loader_report::put;
using loader_report::report;
using loader_report::report_text;

constexpr uint16_t exit_port = 0xf4;

void outl(uint16_t port, uint32_t v) { asm volatile("outl %0, %1" : : "a"(v), "Nd"(port)); }

[[noreturn]] void fail(const char* why) {
    report_text("error", why);
    outl(exit_port, 0x7f);  // QEMU exits with status 0xff
    for (;;) asm volatile("cli; hlt");
}

size_t length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

bool starts_with(const char* s, const char* prefix) {
    while (*prefix)
        if (*s++ != *prefix++) return false;
    return true;
}

bool same_word(const char* word, size_t n, const char* name) {
    for (size_t i = 0; i < n; ++i)
        if (name[i] != word[i]) return false;
    return name[n] == 0;
}

// ---- multiboot ---------------------------------------------------------------------------------------------

struct multiboot_info {
    uint32_t flags, mem_lower, mem_upper, boot_device, cmdline, mods_count, mods_addr;
};
struct multiboot_module {
    uint32_t mod_start, mod_end, string, reserved;
};
constexpr uint32_t multiboot_loader_magic = 0x2badb002;

// ---- what a scenario asks for ------------------------------------------------------------------------------

enum firmware_setup : uint8_t {
    fw_none,
    fw_el32,
    fw_el64,
};

enum config_layout : uint8_t {
    tables_acpi20_then_acpi10,
    tables_acpi10_then_acpi20,
    tables_acpi10_only,
    tables_none_of_them,
    tables_first_above_4g,  // EL64 only: an entry with a high VendorTable half in front of both
    tables_empty,
};

enum : uint32_t {
    opt_cleanup = 1u << 0,         // copy image bytes 0x1ef..0x26b (with the 0xFF filler) into the block
    opt_presets = 1u << 1,         // nonzero values in fields the cleanup drops, patterns in kept ranges
    opt_zero_geometry = 1u << 2,   // text_columns and text_rows 0
    opt_no_system_table = 1u << 3, // firmware signature but system_table_low 0
    opt_no_config_table = 1u << 4, // system table with ConfigurationTable 0
    opt_system_table_high = 1u << 5,
    opt_preset_encryption = 1u << 6,  // extended_load_flags bit 7 already set by the loader
    opt_damage_header = 1u << 7,      // LZMA properties byte above 224
    opt_damage_stream = 1u << 8,      // bytes in the middle of the range-coded data changed
    opt_preset_acpi = 1u << 9,
    opt_mono = 1u << 10,
    opt_large_model = 1u << 11,  // properties byte lc 4, lp 2, pb 2: a probability model beyond the stage heap
    // A window tighter than the header's, so that the upward self-move overlaps its own source. The image's
    // window carries the assembly tool's margin over what decoding in place needs, and with that margin the
    // move never overlaps; a third of the part overlapping stays within what the small probe image needs.
    opt_overlapping_move = 1u << 12,
    // The second module (QEMU's -initrd "IMAGE,INITRD") placed by the loader at initrd_place and named in
    // the block, as a loader places the initrd it was asked to load.
    opt_initrd = 1u << 13,
    // The image's own window, which must already move the part onto itself (fails the scenario otherwise).
    opt_own_window_overlaps = 1u << 24,
    // A window that puts the whole moved part, and with it the stage heap, above 0x37ffffff, while the
    // output address stays below that bound.
    opt_part_above_heap_bound = 1u << 25,
};

constexpr uint32_t initrd_place = 0x6000000;  // above every window, below the loader and initrd_highest_address

struct scenario {
    const char* name;
    uint32_t run_address;
    uint32_t load_alignment;  // 0: the image's own value
    uint32_t options;
    const char* command_line;  // null: none
    firmware_setup firmware;
    config_layout tables;
    const char* halt;  // the message the stage must halt with; null: it boots the kernel
};

constexpr const char* msg_misaligned = "Destination physical address inappropriately aligned";
constexpr uint32_t heap_highest_address = 0x37ffffff;

const scenario scenarios[] = {
    {"run_100000", 0x100000, 0, 0, nullptr, fw_none, tables_empty, nullptr},
    {"run_1000000_overlap", 0x1000000, 0, 0, nullptr, fw_none, tables_empty, nullptr},
    {"move_overlaps_source", 0x1000000, 0, opt_overlapping_move, nullptr, fw_none, tables_empty, nullptr},
    {"run_1234000_align_2m", 0x1234000, 0x200000, 0, nullptr, fw_none, tables_empty, nullptr},
    {"run_aligned_above_16m", 0x1800000, 0x200000, 0, nullptr, fw_none, tables_empty, nullptr},
    // A block alignment below the 8 KiB the stage needs, from a run address that is 8 KiB aligned all the same:
    // the kernel runs at the run address.
    {"align_4k_run_8k_aligned", 0x1002000, 0x1000, 0, nullptr, fw_none, tables_empty, nullptr},
    {"misaligned_output", 0x1001000, 0x1000, 0, nullptr, fw_none, tables_empty, msg_misaligned},
    {"misaligned_output_silent", 0x1001000, 0x1000, opt_zero_geometry, nullptr, fw_none, tables_empty,
     msg_misaligned},
    {"cleanup_marker", 0x100000, 0, opt_cleanup | opt_presets, "mem_encrypt=on", fw_none, tables_empty, nullptr},
    {"no_cleanup_presets", 0x100000, 0, opt_presets, nullptr, fw_none, tables_empty, nullptr},
    {"acpi_preset", 0x100000, 0, opt_preset_acpi, nullptr, fw_none, tables_empty, nullptr},
    {"acpi_preset_dropped_by_cleanup", 0x100000, 0, opt_preset_acpi | opt_cleanup, nullptr, fw_none,
     tables_empty, nullptr},
    {"el32_acpi20_first", 0x100000, 0, 0, nullptr, fw_el32, tables_acpi20_then_acpi10, nullptr},
    {"el32_acpi10_first", 0x100000, 0, 0, nullptr, fw_el32, tables_acpi10_then_acpi20, nullptr},
    {"el32_acpi10_only", 0x100000, 0, 0, nullptr, fw_el32, tables_acpi10_only, nullptr},
    {"el32_no_acpi_entry", 0x100000, 0, 0, nullptr, fw_el32, tables_none_of_them, nullptr},
    {"el32_empty_table", 0x100000, 0, 0, nullptr, fw_el32, tables_empty, nullptr},
    {"el64_acpi20_first", 0x100000, 0, 0, nullptr, fw_el64, tables_acpi20_then_acpi10, nullptr},
    {"el64_acpi10_first", 0x100000, 0, 0, nullptr, fw_el64, tables_acpi10_then_acpi20, nullptr},
    {"el64_entry_above_4g", 0x100000, 0, 0, nullptr, fw_el64, tables_first_above_4g, nullptr},
    {"el64_system_table_high", 0x100000, 0, opt_system_table_high, nullptr, fw_el64, tables_acpi20_then_acpi10,
     nullptr},
    {"el32_no_system_table", 0x100000, 0, opt_no_system_table, nullptr, fw_el32, tables_empty,
     "EFI support advertised, but unable to locate system table."},
    {"el32_no_config_table", 0x100000, 0, opt_no_config_table, nullptr, fw_el32, tables_empty,
     "EFI config table not found."},
    {"mem_encrypt_on", 0x100000, 0, 0, "quiet mem_encrypt=on", fw_none, tables_empty, nullptr},
    // A line that starts with the loader's own words, and an initrd the loader placed.
    {"initrd_and_loader_command_line", 0x100000, 0, opt_initrd,
     "BOOT_IMAGE=/boot/tarno.efi console=ttyS0 mem_encrypt=on loader.peer=1", fw_none, tables_empty, nullptr},
    {"mem_encrypt_off", 0x100000, 0, 0, "mem_encrypt=off", fw_none, tables_empty, nullptr},
    {"mem_encrypt_off_then_on", 0x100000, 0, 0, "mem_encrypt=off mem_encrypt=on", fw_none, tables_empty, nullptr},
    {"mem_encrypt_on_off_on", 0x100000, 0, 0, "mem_encrypt=on mem_encrypt=off mem_encrypt=on", fw_none,
     tables_empty, nullptr},
    {"mem_encrypt_not_whole_word", 0x100000, 0, 0, "xmem_encrypt=on mem_encrypt=onx", fw_none, tables_empty,
     nullptr},
    {"mem_encrypt_preset_survives_off", 0x100000, 0, opt_preset_encryption, "mem_encrypt=off", fw_none,
     tables_empty, nullptr},
    {"zero_text_geometry", 0x100000, 0, opt_zero_geometry, nullptr, fw_none, tables_empty, nullptr},
    {"damaged_payload_header", 0x100000, 0, opt_damage_header, nullptr, fw_none, tables_empty, "bad header"},
    {"non_elf_kernel", 0x100000, 0, 0, nullptr, fw_none, tables_empty, "Kernel is not a valid ELF file"},
    {"stage_heap_too_small", 0x100000, 0, opt_large_model, nullptr, fw_none, tables_empty,
     "Not enough stage heap to unpack the kernel"},
    {"damaged_payload_stream", 0x100000, 0, opt_damage_stream, nullptr, fw_none, tables_empty, "*decoder*"},
    {"own_window_move_overlaps", 0x1000000, 0, opt_own_window_overlaps, nullptr, fw_none, tables_empty, nullptr},
    // output_base 0x37e00000 passes the bound; the heap near the top of the window does not.
    {"heap_above_limit", 0x37e00000, 0, opt_part_above_heap_bound, nullptr, fw_none, tables_empty,
     "Destination address too large"},
};

const scenario* find_scenario(const char* cmdline) {
    for (const char* p = cmdline; *p; ++p) {
        if ((p == cmdline || p[-1] == ' ') && starts_with(p, "scenario=")) {
            const char* name = p + 9;
            size_t n = 0;
            while (name[n] && name[n] != ' ') ++n;
            for (const auto& s : scenarios)
                if (same_word(name, n, s.name)) return &s;
            fail("unknown scenario");
        }
    }
    fail("no scenario= on the command line");
}

// ---- the loader's own memory (at 128 MiB, apart from every window) -------------------------------------------

extern "C" char loader_end[];
constexpr uint32_t loader_start = 0x8000000;  // where loader.ld links the loader

alignas(16) boot_parameter_block block;
alignas(16) char command_line[256];
alignas(16) uint8_t system_table[0x80];
alignas(16) uint8_t config_table[4 * 24];
alignas(16) uint8_t acpi20_table[64];  // what the ACPI entries name; never looked at by the stage
alignas(16) uint8_t acpi10_table[64];
alignas(16) uint8_t other_table[64];

const uint8_t guid_acpi20[16] = {0x71, 0xe8, 0x68, 0x88, 0xf1, 0xe4, 0xd3, 0x11,
                                 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81};
const uint8_t guid_acpi10[16] = {0x30, 0x2d, 0x9d, 0xeb, 0x88, 0x2d, 0xd3, 0x11,
                                 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d};
const uint8_t guid_other[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};

uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// A pointer to physical memory that the compiler must not reason about (low addresses are real memory here).
template <typename T>
T* phys(uint32_t a) {
    uintptr_t p = a;
    asm volatile("" : "+r"(p));
    return reinterpret_cast<T*>(p);
}

void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Writes the configuration table and returns what the stage must find in it (0: fall back to the scan).
uint32_t build_config_table(const scenario& s, uint32_t& count) {
    const bool wide = s.firmware == fw_el64;
    const uint32_t entry = wide ? 24 : 20;
    struct row {
        const uint8_t* guid;
        uint32_t low, high;
    };
    row rows[4];
    count = 0;
    uint32_t expect = 0;
    switch (s.tables) {
    case tables_acpi20_then_acpi10:
        rows[count++] = {guid_acpi20, addr(acpi20_table), 0};
        rows[count++] = {guid_acpi10, addr(acpi10_table), 0};
        expect = addr(acpi20_table);
        break;
    case tables_acpi10_then_acpi20:
        rows[count++] = {guid_other, addr(other_table), 0};
        rows[count++] = {guid_acpi10, addr(acpi10_table), 0};
        rows[count++] = {guid_acpi20, addr(acpi20_table), 0};
        expect = addr(acpi20_table);
        break;
    case tables_acpi10_only:
        rows[count++] = {guid_other, addr(other_table), 0};
        rows[count++] = {guid_acpi10, addr(acpi10_table), 0};
        expect = addr(acpi10_table);
        break;
    case tables_none_of_them:
        rows[count++] = {guid_other, addr(other_table), 0};
        break;
    case tables_first_above_4g:
        rows[count++] = {guid_other, addr(other_table), 1};
        rows[count++] = {guid_acpi20, addr(acpi20_table), 0};
        rows[count++] = {guid_acpi10, addr(acpi10_table), 0};
        break;
    case tables_empty:
        break;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = config_table + i * entry;
        memcpy(e, rows[i].guid, 16);
        put32(e + 16, rows[i].low);
        if (wide) put32(e + 20, rows[i].high);
    }
    return expect;
}

// The classic search, done here independently so that the checker knows what the stage must report when
// it falls back to it: the first KiB of the extended BIOS data area (segment above 0x40), then
// 0xe0000-0xfffff, in 16-byte steps.
bool root_pointer_at(uint32_t a) {
    const auto* p = phys<const uint8_t>(a);
    const char sig[] = "RSD PTR ";
    for (int i = 0; i < 8; ++i)
        if (p[i] != uint8_t(sig[i])) return false;
    uint8_t sum = 0;
    for (int i = 0; i < 20; ++i) sum = uint8_t(sum + p[i]);
    if (sum) return false;
    if (p[15] > 1) {
        sum = 0;
        for (int i = 0; i < 36; ++i) sum = uint8_t(sum + p[i]);
        if (sum) return false;
    }
    return true;
}
uint32_t scan_for_root_pointer() {
    const uint16_t segment = *phys<const volatile uint16_t>(0x40e);
    if (segment > 0x40)
        for (uint32_t k = 0; k < 64; ++k)
            if (root_pointer_at(uint32_t(segment) * 16 + 16 * k)) return uint32_t(segment) * 16 + 16 * k;
    for (uint32_t a = 0xe0000; a < 0x100000; a += 16)
        if (root_pointer_at(a)) return a;
    return 0;
}

// The VGA text screen as a BIOS would leave it for a loader: cleared, a line of text, the cursor after it.
constexpr uint32_t text_columns = 80, text_rows = 25;
constexpr uint8_t cursor_row = 3;
void prepare_screen(const char* name) {
    auto* cells = phys<volatile uint8_t>(0xb8000);
    for (uint32_t i = 0; i < text_columns * text_rows; ++i) {
        cells[2 * i] = ' ';
        cells[2 * i + 1] = 0x07;
    }
    const char* lines[] = {"tarno 32-bit test loader", name, "", "boot:"};
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; lines[r][c]; ++c) cells[2 * (r * text_columns + c)] = uint8_t(lines[r][c]);
}

}  // namespace

void loader_main(uint32_t info_address, uint32_t magic) {
    if (magic != multiboot_loader_magic) fail("not started by a multiboot loader");
    const auto* info = reinterpret_cast<const multiboot_info*>(uintptr_t(info_address));
    if (!(info->flags & (1u << 2))) fail("no command line");
    if (!(info->flags & (1u << 3)) || info->mods_count < 1) fail("no module (the image) given with -initrd");
    const scenario& s = *find_scenario(reinterpret_cast<const char*>(uintptr_t(info->cmdline)));
    const auto* mod = reinterpret_cast<const multiboot_module*>(uintptr_t(info->mods_addr));
    const auto* image = reinterpret_cast<uint8_t*>(uintptr_t(mod->mod_start));
    const uint32_t image_bytes = mod->mod_end - mod->mod_start;
    if (image_bytes <= 0x4000 || image[0x202] != 'H' || image[0x203] != 'd') fail("module is not a boot image");

    const auto& header = *reinterpret_cast<const tarno::boot_protocol_header*>(image + BOOT_HEADER_START);
    const uint32_t part_bytes = image_bytes - 0x4000;
    const uint32_t alignment = s.load_alignment ? s.load_alignment : header.load_alignment;
    uint32_t size_of_image;
    memcpy(&size_of_image, image + 0x90, 4);
    uint32_t window = header.runtime_memory_size;
    if (s.options & opt_own_window_overlaps) {
        if (window - (size_of_image - 0x4000) >= part_bytes) fail("the image's own window gives no overlapping move");
        report("move_distance", window - (size_of_image - 0x4000));
    }
    if (s.options & opt_part_above_heap_bound) {
        // The moved part starts at output_base + window - (SizeOfImage - 0x4000); output_base is the run
        // address here (already aligned).
        if (s.run_address > heap_highest_address) fail("the run address is above the bound itself");
        const uint32_t needed = (heap_highest_address + 1 - s.run_address) + size_of_image;
        if (window < needed) window = (needed + 0xfff) & ~0xfffu;
    }
    if (s.options & opt_overlapping_move) {
        // The moved part ends at the window's top: it moves by window - (SizeOfImage - 0x4000) from a run
        // address that equals output_base, so a distance below part_bytes overlaps.
        window = (size_of_image - 0x4000 + part_bytes - part_bytes / 3) & ~0xfffu;
        if (window >= header.runtime_memory_size || window - (size_of_image - 0x4000) >= part_bytes)
            fail("the image gives no overlapping move");
        report("move_distance", window - (size_of_image - 0x4000));
    }

    report_text("scenario", s.name);
    report("image_bytes", image_bytes);

    // The block: zeroed, the image's header copied in, the rest as the scenario says.
    memset(&block, 0, sizeof block);
    if (s.options & opt_cleanup)
        memcpy(reinterpret_cast<uint8_t*>(&block) + 0x1ef, image + 0x1ef, BOOT_HEADER_END - 0x1ef);
    else
        memcpy(&block.header_copy, image + BOOT_HEADER_START, sizeof block.header_copy);
    block.header_copy.load_alignment = alignment;
    block.header_copy.runtime_memory_size = window;
    block.header_copy.loader_id = 0xff;
    // Bit 1 must reach the kernel clear; bits 0 and 7 pass as the loader left them.
    block.header_copy.load_option_flags = 0x83;
    block.header_copy.protected_entry_address = s.run_address;

    if (!(s.options & opt_zero_geometry)) {
        block.display.video_mode_number = (s.options & opt_mono) ? 7 : 3;
        block.display.text_columns = text_columns;
        block.display.text_rows = text_rows;
        block.display.display_type = tarno::display_type_vga_text;
        block.display.char_cell_height = 16;
    }
    block.display.cursor_column = 5;
    block.display.cursor_row = cursor_row;

    if (s.command_line) {
        if (length(s.command_line) >= sizeof command_line) fail("command line too long");
        memcpy(command_line, s.command_line, length(s.command_line) + 1);
        block.header_copy.command_line_address = addr(command_line);
    }
    if (s.options & opt_preset_encryption) block.header_copy.extended_load_flags |= tarno::memory_encryption_requested;
    uint32_t initrd_bytes = 0;
    if (s.options & opt_initrd) {
        if (info->mods_count < 2) fail("no initrd module given (-initrd IMAGE,INITRD)");
        const auto& initrd = mod[1];
        initrd_bytes = initrd.mod_end - initrd.mod_start;
        if (initrd_bytes == 0 || initrd_place + initrd_bytes > addr(&block) ||
            initrd_place + initrd_bytes - 1 > header.initrd_highest_address)
            fail("the initrd does not fit where the loader places it");
        memmove(phys<void>(initrd_place), phys<const void>(initrd.mod_start), initrd_bytes);
        block.header_copy.initrd_load_address = initrd_place;
        block.header_copy.initrd_byte_size = initrd_bytes;
    }

    if (s.options & opt_presets) {
        // Kept ranges: recognisable patterns. Dropped ones: nonzero values that must vanish in a cleanup.
        auto* raw = reinterpret_cast<uint8_t*>(&block);
        for (uint32_t i = 0x40; i < 0x54; ++i) raw[i] = uint8_t(0xa0 + i);
        for (uint32_t i = 0x54; i < 0x58; ++i) raw[i] = 0x54;          // reserved
        for (uint32_t i = 0x60; i < 0x70; ++i) raw[i] = uint8_t(i);    // e980_result
        for (uint32_t i = 0x78; i < 0x80; ++i) raw[i] = 0x78;          // reserved
        for (uint32_t i = 0x80; i < 0xc0; ++i) raw[i] = uint8_t(~i);   // pass-through
        for (uint32_t i = 0xcc; i < 0x13c; ++i) raw[i] = 0xcc;         // reserved
        for (uint32_t i = 0x13c; i < 0x140; ++i) raw[i] = 0x3c;
        for (uint32_t i = 0x140; i < 0x1c0; ++i) raw[i] = 0x40;        // reserved
        for (uint32_t i = 0x290; i < 0x2d0; ++i) raw[i] = uint8_t(i);
        for (uint32_t i = 0xcd0; i < 0xd00; ++i) raw[i] = 0xcd;        // reserved
        for (uint32_t i = 0xd00; i < 0xeec; ++i) raw[i] = uint8_t(i * 3);
        for (uint32_t i = 0xeec; i < 0x1000; ++i) raw[i] = 0xee;       // reserved
        block.initrd_load_address_high = 0x11111111;
        block.initrd_byte_size_high = 0x22222222;
        block.command_line_address_high = 0x33333333;
        block.keyboard_shift_state = 0x5a;
        block.ext_memory_kib_e801 = 0x3c00;
        block.address_range_count = 2;
        block.pass_through_1e9 = 0xe9;
        block.pass_through_1ea = 0xea;
        block.secure_boot_state = tarno::secure_boot_disabled;
        block.reserved_1ed[0] = 0xed;
        block.reserved_1f0 = 0xf0;
        block.address_range_table[0] = {0, 0x9fc00, tarno::range_type_usable};
        block.address_range_table[1] = {0x100000, 0x1ff00000, tarno::range_type_usable};
        block.cleanup_marker = (s.options & opt_cleanup) ? 0xff : 0;
    }
    if (s.options & opt_preset_acpi) block.acpi_root_pointer = 0x000012345678abcdull;

    uint64_t expect_acpi = 0;
    bool acpi_found = false;
    if (s.firmware != fw_none) {
        memcpy(block.firmware_info.loader_signature, s.firmware == fw_el64 ? "EL64" : "EL32", 4);
        uint32_t count = 0;
        const uint32_t from_tables = build_config_table(s, count);
        memset(system_table, 0, sizeof system_table);
        memcpy(system_table, "IBI SYST", 8);
        const uint32_t count_at = s.firmware == fw_el64 ? 0x68 : 0x40;
        const uint32_t table_at = s.firmware == fw_el64 ? 0x70 : 0x44;
        put32(system_table + count_at, count);
        put32(system_table + table_at, (s.options & opt_no_config_table) ? 0 : addr(config_table));
        block.firmware_info.system_table_low = (s.options & opt_no_system_table) ? 0 : addr(system_table);
        if (s.options & opt_system_table_high) {
            block.firmware_info.system_table_high = 1;
        } else if (from_tables) {
            expect_acpi = from_tables;
            acpi_found = true;
        }
    }
    const bool dropped_by_cleanup = (s.options & opt_cleanup) != 0;
    if ((s.options & opt_preset_acpi) && !dropped_by_cleanup) {
        expect_acpi = block.acpi_root_pointer;
        acpi_found = true;
    }

    // Where the stage must unpack the kernel.
    uint32_t output_base = (s.run_address + alignment - 1) & ~(alignment - 1);
    if (output_base < 0x1000000) output_base = 0x1000000;

    // The loader, the multiboot information and the module (the image) that QEMU placed right after it.
    uint32_t loader_top = addr(loader_end);
    if (mod->mod_end > loader_top) loader_top = mod->mod_end;
    if (info_address + sizeof(multiboot_info) > loader_top) loader_top = info_address + sizeof(multiboot_info);
    const auto reaches_loader = [&](uint32_t start, uint32_t bytes) {
        return start < loader_top && start + bytes > loader_start;
    };
    if (reaches_loader(s.run_address, part_bytes) || reaches_loader(output_base, window))
        fail("scenario reaches the loader's memory");

    // The window holds no zeros the stage could rely on; then the 32-bit part at the run address.
    memset(phys<void>(output_base), 0xcc, window);
    memmove(phys<void>(s.run_address), image + 0x4000, part_bytes);
    if (s.options & (opt_damage_header | opt_damage_stream | opt_large_model)) {
        auto* payload = phys<uint8_t>(s.run_address + header.payload_start);
        if (s.options & opt_damage_header) payload[0] = 0xff;
        if (s.options & opt_large_model) payload[0] = 4 + 9 * (2 + 5 * 2);
        if (s.options & opt_damage_stream)
            for (uint32_t i = 0; i < 64; ++i) payload[header.payload_size / 2 + i] ^= 0x5a;
    }

    if (!acpi_found) expect_acpi = scan_for_root_pointer();

    prepare_screen(s.name);

    // What the checker compares the kernel's report with.
    report("run_address", s.run_address);
    report("load_alignment", alignment);
    report("runtime_memory_size", window);
    report("output_base", output_base);
    report("block", addr(&block));
    report("command_line", block.header_copy.command_line_address);
    report("initrd_address", block.header_copy.initrd_load_address);
    report("initrd_size", initrd_bytes);
    report("expect_acpi_root_pointer", expect_acpi);
    report("expect_cleanup", block.cleanup_marker != 0);
    report("text_columns", block.display.text_columns);
    report("text_rows", block.display.text_rows);
    report_text("expect_halt", s.halt ? s.halt : "");
    loader_report::report_block(block);
    if (s.command_line) report_text("kernel_command_line", s.command_line);
    put("loader: jump\n");

    loader_jump(s.run_address, addr(&block));
}
