#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decompressor/acpi_root.h"
#include "decompressor/block_pointer.h"
#include "decompressor/console.h"
#include "phys_memory_fixture.h"

using namespace tarno;
using tarno_test::test_phys_memory;

namespace {

// Kept as the 16 raw bytes that put_firmware_tables copies into an entry, so no byte swapping
// takes place anywhere in the test.
const firmware_guid acpi_20 = {
    {0x71, 0xe8, 0x68, 0x88, 0xf1, 0xe4, 0xd3, 0x11, 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
const firmware_guid acpi_10 = {
    {0x30, 0x2d, 0x9d, 0xeb, 0x88, 0x2d, 0xd3, 0x11, 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
const firmware_guid other_guid = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
                                   0xee, 0xff, 0x00}};

// Both tables lie above 1 MiB, outside the EBDA and BIOS areas, so the memory search cannot
// stumble on their contents.
constexpr uint32_t system_table = 0x150000;
constexpr uint32_t config_table = 0x160000;
// On a 16-byte boundary inside the BIOS area, as the memory search requires. Getting this address
// back means that the earlier stages yielded nothing.
constexpr uint32_t bios_candidate = 0xf5a40;

// Drops the byte and the port, so this slot of the port table does no real port output in the host
// process.
void ignore_port(uint8_t, uint16_t) {}

// The table address is held in 64 bits for both layouts; put_firmware_tables cuts it to 32 bits
// when it writes an EL32 entry.
struct config_entry {
    firmware_guid guid;
    uint64_t table;
};

// The low 2 MiB of physical memory (BIOS data area, extended BIOS data area, text memory, BIOS area and the
// firmware tables) and an 80x25 console, so that the halts can be read off the screen.
class AcpiRoot : public ::testing::Test {
protected:
    test_phys_memory memory{0, 0x200000};
    // GoogleTest builds a new fixture object for each test, so each one starts with a zeroed
    // block: no preset pointer, no loader signature and no system table.
    boot_parameter_block block{};

    void SetUp() override {
        boot_parameter_block_ptr = &block;
        screen_columns = 80;
        screen_lines = 25;
        video_memory = video_memory_colour;
        video_port = video_port_colour;
        port_io_table = {port_read_byte, ignore_port, port_write_word};
    }
    // The block dies with the fixture, so the global pointer must not outlive it.
    void TearDown() override {
        screen_columns = screen_lines = 0;
        boot_parameter_block_ptr = nullptr;
    }

    // The word at 0x40e holds a real-mode segment, that is the address divided by 16: 0x9fc0
    // stands for 0x9fc00.
    void set_ebda_segment(uint16_t segment) { memory.put<uint16_t>(0x40e, segment); }

    // A root pointer with a correct 20-byte sum and, when extended_sum_ok, a correct 36-byte sum.
    void put_root_pointer(uint32_t address, uint8_t revision, bool extended_sum_ok = true) {
        uint8_t* p = memory.at(address);
        std::memcpy(p, "RSD PTR ", 8);
        std::memcpy(p + 9, "OEMID ", 6);
        p[15] = revision;
        p[16] = 0x78;  // table address, length, ...
        p[20] = 36;
        p[24] = 0x9a;
        // The checksum byte has to be zero while the sum is taken, or an old value left at this
        // address would be counted in it.
        p[8] = 0;
        // The negated sum brings the 20 bytes to 0 modulo 256; a sum of 0x34, for example, gives
        // 0xcc. This must come before the 36-byte sum, which includes this byte.
        p[8] = uint8_t(-sum(p, 20));
        p[32] = 0;
        // Offset 32 lies outside the first 20 bytes, so the first sum stays correct. Adding 1
        // leaves a 36-byte total of 1, which spoils the extended check alone.
        p[32] = uint8_t(-sum(p, 36) + (extended_sum_ok ? 0 : 1));
    }
    static uint8_t sum(const uint8_t* p, unsigned n) {
        uint8_t s = 0;
        for (unsigned i = 0; i < n; ++i) s = uint8_t(s + p[i]);
        return s;
    }

    // Copies exactly four bytes without a terminator, so the argument needs at least four; this
    // also lets a test pass four zero bytes.
    void set_signature(const char* signature) { std::memcpy(block.firmware_info.loader_signature, signature, 4); }

    // System table and configuration table in the layout of the signature.
    void put_firmware_tables(const char* signature, const std::vector<config_entry>& entries,
                             uint32_t table_address = config_table) {
        set_signature(signature);
        block.firmware_info.system_table_low = system_table;
        // Anything but EL64 gets the 32-bit layout. The entry count then sits at 0x40 instead of
        // 0x68 and the table address at 0x44 instead of 0x70.
        bool wide = std::strncmp(signature, "EL64", 4) == 0;
        memory.put<uint32_t>(system_table + (wide ? 0x68 : 0x40), uint32_t(entries.size()));
        if (wide)
            memory.put<uint64_t>(system_table + 0x70, table_address);
        else
            memory.put<uint32_t>(system_table + 0x44, table_address);
        uint32_t at = table_address;
        for (const auto& e : entries) {
            memory.write(at, e.guid.bytes, 16);
            if (wide)
                memory.put<uint64_t>(at + 16, e.table);
            else
                memory.put<uint32_t>(at + 16, uint32_t(e.table));
            // An entry is the 16-byte GUID plus a pointer of 8 or 4 bytes, packed without padding.
            at += wide ? 24 : 20;
        }
    }

    std::string screen_row(uint32_t row) {
        std::string s;
        // A text cell is a character byte followed by an attribute byte, hence the factor 2; row 2
        // starts at byte 320.
        for (uint32_t c = 0; c < 80; ++c) s += char(memory.at(video_memory_colour + 2 * (row * 80 + c))[0]);
        // The explicit length 2 keeps the zero byte in the set of trimmed characters. On a blank
        // row the search gives npos, and adding 1 wraps to 0, so the result is empty.
        return s.substr(0, s.find_last_not_of(std::string("\0 ", 2)) + 1);
    }
    std::string halt_message() {
        try {
            find_acpi_root_pointer();
        } catch (const processor_halted&) {
            // Rows count from 0, so this is the third line. It holds the message only if the
            // console started from a cleared display state.
            return screen_row(2);
        }
        return "(no halt)";
    }
};

TEST_F(AcpiRoot, PresetValueIsReturnedUnchecked) {
    // A valid candidate and a valid table are both present, so ignoring the preset would return
    // one of their addresses. The preset 0x100000000 has a zero low half and shows that the test
    // for "set" covers all 64 bits.
    put_root_pointer(bios_candidate, 0);
    put_firmware_tables("EL32", {{acpi_20, 0x7000}});
    for (uint64_t preset : {uint64_t(1), uint64_t(0x100000000), uint64_t(0xdeadbeef00001234)}) {
        block.acpi_root_pointer = preset;
        EXPECT_EQ(find_acpi_root_pointer(), preset);
    }
}

struct kind_case {
    const char* signature;
    uint32_t system_table_high, memory_map_high;
    uint32_t kind;
};

TEST_F(AcpiRoot, FirmwareKind) {
    const kind_case cases[] = {
        {"EL64", 0, 0, firmware_tables_64}, {"EL32", 0, 0, firmware_tables_32}, {"EL16", 0, 0, firmware_tables_none},
        {"el32", 0, 0, firmware_tables_none}, {"\0\0\0\0", 0, 0, firmware_tables_none},
        {"EL32", 1, 0, firmware_tables_none}, {"EL64", 0, 1, firmware_tables_none},
        {"XXXX", 1, 1, firmware_tables_none},
    };
    for (const auto& c : cases) {
        set_signature(c.signature);
        block.firmware_info.system_table_high = c.system_table_high;
        block.firmware_info.memory_map_high = c.memory_map_high;
        EXPECT_EQ(firmware_kind(&block), c.kind)
            << c.signature << ' ' << c.system_table_high << ' ' << c.memory_map_high;
    }
}

TEST_F(AcpiRoot, ConfigTableReadsTheLayoutOfTheKind) {
    uint32_t table = 0, count = 0;
    put_firmware_tables("EL32", {{acpi_10, 0x1000}, {acpi_20, 0x2000}}, 0x170000);
    EXPECT_EQ(firmware_system_table(&block), system_table);
    EXPECT_EQ(firmware_config_table(&block, &table, &count), 0);
    EXPECT_EQ(table, 0x170000u);
    EXPECT_EQ(count, 2u);

    // The EL32 count and address from above are still in the system table at 0x40 and 0x44, so
    // reading the wrong layout would give 2 and 0x170000.
    put_firmware_tables("EL64", {{acpi_10, 0x1000}}, 0x180000);
    EXPECT_EQ(firmware_config_table(&block, &table, &count), 0);
    EXPECT_EQ(table, 0x180000u);
    EXPECT_EQ(count, 1u);

    EXPECT_EQ(firmware_config_table(&block, nullptr, &count), -22);
    EXPECT_EQ(firmware_config_table(&block, &table, nullptr), -22);
    set_signature("NONE");
    EXPECT_EQ(firmware_config_table(&block, &table, &count), -22);
    // A known signature is restored first, so the zero system table address is the sole reason
    // left for the error.
    set_signature("EL64");
    block.firmware_info.system_table_low = 0;
    EXPECT_EQ(firmware_config_table(&block, &table, &count), -22);
}

struct lookup_case {
    const char* name;
    const char* signature;
    std::vector<config_entry> entries;
    uint64_t expected;  // bios_candidate when the memory search must run
};

// The configuration table wins over the memory search, ACPI 2.0 over 1.0 whatever the order; a 64-bit
// entry above 4 GiB hides everything after it.
TEST_F(AcpiRoot, FirmwareTableLookupOrder) {
    // The entry at 0x100007000 would become 0x7000 if its high half were dropped; instead the walk
    // ends there, and even the usable 1.0 entry behind it is not taken. A 1.0 entry found before
    // such an entry is kept.
    const lookup_case cases[] = {
        {"32, 1.0 only", "EL32", {{other_guid, 0x5000}, {acpi_10, 0x6000}}, 0x6000},
        {"32, 2.0 then 1.0", "EL32", {{acpi_20, 0x7000}, {acpi_10, 0x6000}}, 0x7000},
        {"32, 1.0 then 2.0", "EL32", {{acpi_10, 0x6000}, {acpi_20, 0x7000}}, 0x7000},
        {"32, first match wins", "EL32", {{acpi_10, 0x6000}, {acpi_10, 0x6100}}, 0x6000},
        {"32, no entries", "EL32", {}, bios_candidate},
        {"32, no ACPI entry", "EL32", {{other_guid, 0x5000}}, bios_candidate},
        {"64, 1.0 then 2.0", "EL64", {{acpi_10, 0x6000}, {acpi_20, 0x7000}}, 0x7000},
        {"64, 2.0 only", "EL64", {{other_guid, 0x5000}, {acpi_20, 0x7000}}, 0x7000},
        {"64, first entry above 4 GiB", "EL64", {{other_guid, 0x100000000}, {acpi_20, 0x7000}, {acpi_10, 0x6000}},
         bios_candidate},
        {"64, ACPI entry above 4 GiB", "EL64", {{acpi_20, 0x100007000}, {acpi_10, 0x6000}}, bios_candidate},
        {"64, 1.0 before an entry above 4 GiB", "EL64", {{acpi_10, 0x6000}, {other_guid, 0x100000000}}, 0x6000},
    };
    put_root_pointer(bios_candidate, 0);
    for (const auto& c : cases) {
        // Clears the entries of the previous case, which may have been longer or in the other
        // layout.
        std::memset(memory.at(config_table), 0, 0x1000);
        put_firmware_tables(c.signature, c.entries);
        EXPECT_EQ(find_acpi_root_pointer(), c.expected) << c.name;
    }
}

TEST_F(AcpiRoot, HighHalvesDisableTheFirmwareTables) {
    put_root_pointer(bios_candidate, 0);
    put_firmware_tables("EL64", {{acpi_20, 0x7000}});
    block.firmware_info.system_table_high = 1;
    EXPECT_EQ(find_acpi_root_pointer(), bios_candidate);
    block.firmware_info.system_table_high = 0;
    block.firmware_info.memory_map_high = 1;
    EXPECT_EQ(find_acpi_root_pointer(), bios_candidate);
    // Both high halves are zero again by the next call, so the unknown signature alone sends the
    // search to memory.
    set_signature("EL33");
    block.firmware_info.memory_map_high = 0;
    EXPECT_EQ(find_acpi_root_pointer(), bios_candidate);
}

TEST_F(AcpiRoot, AnnouncedTablesThatCannotBeReadHalt) {
    set_signature("EL32");
    EXPECT_EQ(halt_message(), "EFI support advertised, but unable to locate system table.");

    // Blanks the 80 x 25 cells of 2 bytes and resets the display state, so that the second message
    // lands on the same row as the first.
    std::memset(memory.at(video_memory_colour), 0, 4000);
    block.display = {};
    put_firmware_tables("EL64", {{acpi_20, 0x7000}}, 0);
    EXPECT_EQ(halt_message(), "EFI config table not found.");
}

TEST_F(AcpiRoot, EbdaIsSearchedBeforeTheBiosArea) {
    put_root_pointer(bios_candidate, 2);
    set_ebda_segment(0x9fc0);
    put_root_pointer(0x9fc00 + 0x3f0, 2);  // the last candidate of the area's first KiB
    EXPECT_EQ(find_acpi_root_pointer(), 0x9fc00u + 0x3f0);

    // With the first candidate erased, the one at 0xa0000 is outside both searched areas, so the
    // BIOS candidate is returned.
    std::memset(memory.at(0x9fc00 + 0x3f0), 0, 36);
    put_root_pointer(0x9fc00 + 0x400, 2);  // just past the area's first KiB
    EXPECT_EQ(find_acpi_root_pointer(), uint64_t(bios_candidate));
}

TEST_F(AcpiRoot, EbdaSegmentOf0x40IsSkipped) {
    put_root_pointer(0x400, 0);
    put_root_pointer(0x410, 0);
    put_root_pointer(bios_candidate, 0);
    set_ebda_segment(0x40);
    EXPECT_EQ(find_acpi_root_pointer(), uint64_t(bios_candidate));
    // Segment 0x41 starts right at the candidate at 0x410. That candidate also lay within the KiB
    // after 0x400, yet was not returned for segment 0x40.
    set_ebda_segment(0x41);
    EXPECT_EQ(find_acpi_root_pointer(), 0x410u);
}

TEST_F(AcpiRoot, CandidatesMustPassTheirChecksums) {
    // A bad 20-byte sum is skipped and the search goes on 16 bytes further.
    put_root_pointer(0xe0010, 0);
    std::memcpy(memory.at(0xe0000), "RSD PTR ", 8);
    // Bytes 16 to 19 of this candidate are the start of the one at 0xe0010, which therefore has to
    // be in place before the sum. With offset 8 still zero, the total becomes 1.
    memory.at(0xe0008)[0] = uint8_t(1 - sum(memory.at(0xe0000), 20));
    EXPECT_EQ(find_acpi_root_pointer(), 0xe0010u);

    // Revision 0 needs only the 20-byte sum; revision 2 also the 36-byte one.
    std::memset(memory.at(0xe0000), 0, 0x40);
    put_root_pointer(0xe0000, 0, false);
    EXPECT_EQ(find_acpi_root_pointer(), 0xe0000u);
    put_root_pointer(0xe0000, 1, false);
    EXPECT_EQ(find_acpi_root_pointer(), 0xe0000u);
    put_root_pointer(0xe0000, 2, false);
    put_root_pointer(0xe0040, 2, true);
    EXPECT_EQ(find_acpi_root_pointer(), 0xe0040u);

    // Only 16-byte-aligned candidates count; a wrong signature byte is no candidate.
    std::memset(memory.at(0xe0000), 0, 0x80);
    put_root_pointer(0xe0008, 0);
    put_root_pointer(0xe0050, 0);
    memory.at(0xe0057)[0] = 'x';
    // Takes the change from blank to 'x' back out of the checksum byte, so the sum stays 0 and the
    // signature is the only ground for rejection.
    memory.at(0xe0050)[8] = uint8_t(memory.at(0xe0050)[8] + ' ' - 'x');
    EXPECT_EQ(find_acpi_root_pointer(), 0u);
}

TEST_F(AcpiRoot, LastCandidateIsCheckedPastTheBiosArea) {
    put_root_pointer(0xffff0, 2);  // its 36 bytes reach 0x100014
    EXPECT_EQ(find_acpi_root_pointer(), 0xffff0u);
    // This is offset 32 of the candidate, beyond its first 20 bytes, so only the 36-byte sum
    // breaks.
    memory.at(0x100010)[0] ^= 0x55;
    EXPECT_EQ(find_acpi_root_pointer(), 0u);
}

// With no tables announced and no candidate, the result is 0 and not a halt.
TEST_F(AcpiRoot, NothingFound) { EXPECT_EQ(find_acpi_root_pointer(), 0u); }

}  // namespace
