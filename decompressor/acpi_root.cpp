#include "decompressor/acpi_root.h"

#include "decompressor/block_pointer.h"
#include "decompressor/console.h"
#include "lib/string_routines.h"
#include "decompressor/phys_memory.h"

namespace tarno {

namespace {

// EFI_ACPI_20_TABLE_GUID 8868E871-E4F1-11D3-BC22-0080C73C8881 and ACPI_TABLE_GUID
// EB9D2D30-2D88-11D3-9A16-0090273FC14D, in their standard byte order.
const firmware_guid acpi_20_table_guid = {
    {0x71, 0xe8, 0x68, 0x88, 0xf1, 0xe4, 0xd3, 0x11, 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
// The first three GUID fields are stored low byte first, so EB9D2D30 becomes 30 2d 9d eb; the last
// eight bytes stand as written.
const firmware_guid acpi_10_table_guid = {
    {0x30, 0x2d, 0x9d, 0xeb, 0x88, 0x2d, 0xd3, 0x11, 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// Fields of the EFI system table and of a configuration-table entry, by layout.
constexpr uint32_t system_table_entry_count_64 = 0x68;
constexpr uint32_t system_table_config_table_64 = 0x70;
constexpr uint32_t system_table_entry_count_32 = 0x40;
constexpr uint32_t system_table_config_table_32 = 0x44;
// A 16-byte GUID followed by a pointer: 16 + 8 bytes here, 16 + 4 in the 32-bit layout. The
// pointer therefore starts at 16 in both.
constexpr uint32_t config_entry_size_64 = 24;
constexpr uint32_t config_entry_size_32 = 20;
constexpr uint32_t config_entry_vendor_table = 16;

// The root pointer: signature at 0, revision at 15; the first 20 bytes sum to 0, and from revision 2 on
// also the first 36.
constexpr uint32_t root_pointer_revision = 15;
constexpr uint32_t root_pointer_v1_length = 20;
constexpr uint32_t root_pointer_v2_length = 36;

// Segment of the extended BIOS data area in the BIOS data area; the BIOS area searched after it.
constexpr uint32_t ebda_segment_address = 0x40e;
constexpr uint32_t ebda_search_length = 0x400;
constexpr uint32_t bios_area_start = 0xe0000;
constexpr uint32_t bios_area_end = 0x100000;
constexpr uint32_t candidate_step = 16;

// Sum modulo 256, the ACPI checksum rule: a structure is valid when its bytes, checksum byte
// included, wrap to 0, as 0xff + 0x01 does.
uint8_t byte_sum(uint32_t address, uint32_t length) {
    const uint8_t* bytes = phys_pointer<const uint8_t>(address, length);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = uint8_t(sum + bytes[i]);
    return sum;
}

// Tests the signature first, so that the checksums run only on likely candidates. The signature
// has no terminator in memory; exactly 8 bytes are compared, the trailing space included.
bool root_pointer_at(uint32_t address) {
    if (tarno::strncmp(phys_pointer<const char>(address, 8), "RSD PTR ", 8) != 0) return false;
    if (byte_sum(address, root_pointer_v1_length) != 0) return false;
    // The revision byte lies within the 20 bytes just summed. For revisions 0 and 1 the structure
    // ends there, so the bytes after it must not count.
    if (phys_read<uint8_t>(address + root_pointer_revision) > 1 && byte_sum(address, root_pointer_v2_length) != 0)
        return false;
    return true;
}

// First accepted candidate in [start, end), 16 bytes apart; 0 when none.
uint32_t scan_for_root_pointer(uint32_t start, uint32_t end) {
    // Candidates are 16-byte aligned only if start is; both callers pass a multiple of 16.
    for (uint32_t address = start; address < end; address += candidate_step)
        if (root_pointer_at(address)) return address;
    return 0;
}

}  // namespace

// Classifies the loader's 4-byte signature, compared by length because no terminator is assumed.
uint32_t firmware_kind(const boot_parameter_block* block) {
    const firmware_info_block& info = block->firmware_info;
    const char* signature = reinterpret_cast<const char*>(info.loader_signature);
    uint32_t kind = firmware_tables_none;
    if (tarno::strncmp(signature, "EL64", 4) == 0)
        kind = firmware_tables_64;
    else if (tarno::strncmp(signature, "EL32", 4) == 0)
        kind = firmware_tables_32;
    // The addresses are handled as 32-bit values, so a nonzero high half makes the tables count as
    // absent, whatever the signature says.
    if (info.system_table_high != 0 || info.memory_map_high != 0) kind = firmware_tables_none;
    return kind;
}

uint32_t firmware_system_table(const boot_parameter_block* block) { return block->firmware_info.system_table_low; }

// On -22 the out arguments are left untouched.
int32_t firmware_config_table(const boot_parameter_block* block, uint32_t* table_address, uint32_t* entry_count) {
    uint32_t system_table = firmware_system_table(block);
    if (!table_address || !entry_count || system_table == 0) return -22;
    switch (firmware_kind(block)) {
    case firmware_tables_64:
        *table_address = phys_read<uint32_t>(system_table + system_table_config_table_64);
        *entry_count = phys_read<uint32_t>(system_table + system_table_entry_count_64);
        return 0;
    case firmware_tables_32:
        *entry_count = phys_read<uint32_t>(system_table + system_table_entry_count_32);
        *table_address = phys_read<uint32_t>(system_table + system_table_config_table_32);
        return 0;
    default:
        return -22;
    }
}

// Walks the entries in table order and returns the first match. The GUID is compared as four
// 32-bit words.
uint32_t firmware_table_by_guid(const boot_parameter_block* block, uint32_t table_address, uint32_t entry_count,
                                firmware_guid guid) {
    uint32_t kind = firmware_kind(block);
    if (kind == firmware_tables_none || entry_count == 0) return 0;
    uint32_t entry_size = kind == firmware_tables_64 ? config_entry_size_64 : config_entry_size_32;
    // Copied with memcpy because the byte array need not be aligned for 32-bit access.
    uint32_t sought[4];
    __builtin_memcpy(sought, guid.bytes, sizeof(sought));
    // The stride follows the layout: entry 2 of a table at 0x1000 is at 0x1030 with 24-byte
    // entries and at 0x1028 with 20-byte ones.
    for (uint32_t i = 0, entry = table_address; i < entry_count; ++i, entry += entry_size) {
        // A 64-bit entry whose table lies above 4 GiB ends the search, whatever its GUID.
        if (kind == firmware_tables_64 && phys_read<uint32_t>(entry + config_entry_vendor_table + 4) != 0) return 0;
        bool equal = true;
        for (uint32_t w = 0; w < 4; ++w)
            if (phys_read<uint32_t>(entry + 4 * w) != sought[w]) equal = false;
        if (equal) return phys_read<uint32_t>(entry + config_entry_vendor_table);
    }
    return 0;
}

uint64_t find_acpi_root_pointer() {
    const boot_parameter_block* block = boot_parameter_block_ptr;
    // A preset address is taken without checking signature or checksum.
    if (block->acpi_root_pointer != 0) return block->acpi_root_pointer;

    // Announced firmware tables that cannot be located halt the stage, but a configuration table
    // without an ACPI entry merely falls through to the memory scan.
    if (firmware_kind(block) != firmware_tables_none) {
        if (firmware_system_table(block) == 0)
            halt_with_message("EFI support advertised, but unable to locate system table.");
        uint32_t table = 0;
        uint32_t count = 0;
        if (firmware_config_table(block, &table, &count) != 0 || table == 0)
            halt_with_message("EFI config table not found.");
        // The whole table is searched for the ACPI 2.0 GUID first, so that entry wins even when a
        // 1.0 entry stands before it.
        uint32_t found = firmware_table_by_guid(block, table, count, acpi_20_table_guid);
        if (found == 0) found = firmware_table_by_guid(block, table, count, acpi_10_table_guid);
        if (found != 0) return found;
    }

    uint32_t ebda_segment = phys_read<uint16_t>(ebda_segment_address);
    // Segment 0x40 is the BIOS data area itself, so a value up to that names no extended area.
    // Segment 0x9fc0 gives 0x9fc00, scanned up to 0xa0000.
    if (ebda_segment > 0x40) {
        uint32_t ebda = ebda_segment * 16;
        uint32_t found = scan_for_root_pointer(ebda, ebda + ebda_search_length);
        if (found != 0) return found;
    }
    // The last source: its 0 becomes the result when nothing was found, and no halt follows here.
    return scan_for_root_pointer(bios_area_start, bios_area_end);
}

}  // namespace tarno
