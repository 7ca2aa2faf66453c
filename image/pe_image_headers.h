// The MZ header and the PE32 headers at the start of the image file, as packed records. The image-assembly
// tool writes them from here and the tests read the finished image back through them. Little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tarno {

struct __attribute__((packed)) mz_header {
    uint8_t e_magic[2];          // 0x00: "MZ"
    uint8_t zero_02[0x1e];       // 0x02: no real-mode program
    uint16_t legacy_cmdline_magic;   // 0x20: 0 in the image (old loaders write 0xA33F here)
    uint16_t legacy_cmdline_offset;  // 0x22: 0 in the image
    uint8_t zero_24[0x14];       // 0x24
    uint32_t mz_reserved_38;     // 0x38: 0x818223CD
    uint32_t e_lfanew;           // 0x3c: 0x40
};

struct __attribute__((packed)) coff_file_header {
    uint16_t Machine;               // 0x00
    uint16_t NumberOfSections;      // 0x02
    uint32_t TimeDateStamp;         // 0x04
    uint32_t PointerToSymbolTable;  // 0x08
    uint32_t NumberOfSymbols;       // 0x0c
    uint16_t SizeOfOptionalHeader;  // 0x10
    uint16_t Characteristics;       // 0x12
};

struct __attribute__((packed)) pe_data_directory {
    uint32_t VirtualAddress;
    uint32_t Size;
};

inline constexpr unsigned pe_image_directory_count = 6;

struct __attribute__((packed)) pe32_optional_header {
    uint16_t Magic;                    // 0x00
    uint8_t MajorLinkerVersion;        // 0x02
    uint8_t MinorLinkerVersion;        // 0x03
    uint32_t SizeOfCode;               // 0x04
    uint32_t SizeOfInitializedData;    // 0x08
    uint32_t SizeOfUninitializedData;  // 0x0c
    uint32_t AddressOfEntryPoint;      // 0x10
    uint32_t BaseOfCode;               // 0x14
    uint32_t BaseOfData;               // 0x18
    uint32_t ImageBase;                // 0x1c
    uint32_t SectionAlignment;         // 0x20
    uint32_t FileAlignment;            // 0x24
    uint16_t MajorOperatingSystemVersion;  // 0x28
    uint16_t MinorOperatingSystemVersion;  // 0x2a
    uint16_t MajorImageVersion;        // 0x2c
    uint16_t MinorImageVersion;        // 0x2e
    uint16_t MajorSubsystemVersion;    // 0x30
    uint16_t MinorSubsystemVersion;    // 0x32
    uint32_t Win32VersionValue;        // 0x34
    uint32_t SizeOfImage;              // 0x38
    uint32_t SizeOfHeaders;            // 0x3c
    uint32_t CheckSum;                 // 0x40
    uint16_t Subsystem;                // 0x44
    uint16_t DllCharacteristics;       // 0x46
    uint32_t SizeOfStackReserve;       // 0x48
    uint32_t SizeOfStackCommit;        // 0x4c
    uint32_t SizeOfHeapReserve;        // 0x50
    uint32_t SizeOfHeapCommit;         // 0x54
    uint32_t LoaderFlags;              // 0x58
    uint32_t NumberOfRvaAndSizes;      // 0x5c
    pe_data_directory DataDirectory[pe_image_directory_count];  // 0x60
};

struct __attribute__((packed)) pe_section_header {
    char Name[8];                   // 0x00
    uint32_t VirtualSize;           // 0x08
    uint32_t VirtualAddress;        // 0x0c
    uint32_t SizeOfRawData;         // 0x10
    uint32_t PointerToRawData;      // 0x14
    uint32_t PointerToRelocations;  // 0x18
    uint32_t PointerToLinenumbers;  // 0x1c
    uint16_t NumberOfRelocations;   // 0x20
    uint16_t NumberOfLinenumbers;   // 0x22
    uint32_t Characteristics;       // 0x24
};

inline constexpr unsigned pe_image_section_count = 3;

// Everything from the "PE" signature to the end of the section table, at image offset 0x40.
struct __attribute__((packed)) pe_image_headers {
    uint8_t signature[4];            // 0x40: "PE", 0, 0
    coff_file_header coff;           // 0x44
    pe32_optional_header optional;   // 0x58
    pe_section_header sections[pe_image_section_count];  // 0xe8
};

// Image offsets of the records and of the filler that follows the section table.
inline constexpr uint32_t pe_headers_offset = 0x40;
inline constexpr uint32_t pe_filler_start = 0x160;
inline constexpr uint32_t pe_filler_end = 0x1f1;  // exclusive: the boot-protocol header follows
inline constexpr uint32_t mz_reserved_value = 0x818223CD;

static_assert(sizeof(mz_header) == 0x40);
static_assert(offsetof(mz_header, legacy_cmdline_magic) == 0x20);
static_assert(offsetof(mz_header, legacy_cmdline_offset) == 0x22);
static_assert(offsetof(mz_header, mz_reserved_38) == 0x38);
static_assert(offsetof(mz_header, e_lfanew) == 0x3c);
static_assert(sizeof(coff_file_header) == 20);
static_assert(sizeof(pe_data_directory) == 8);
static_assert(sizeof(pe32_optional_header) == 0x90);
static_assert(offsetof(pe32_optional_header, SizeOfCode) == 0x5c - 0x58);
static_assert(offsetof(pe32_optional_header, AddressOfEntryPoint) == 0x68 - 0x58);
static_assert(offsetof(pe32_optional_header, BaseOfCode) == 0x6c - 0x58);
static_assert(offsetof(pe32_optional_header, ImageBase) == 0x74 - 0x58);
static_assert(offsetof(pe32_optional_header, SectionAlignment) == 0x78 - 0x58);
static_assert(offsetof(pe32_optional_header, MajorImageVersion) == 0x84 - 0x58);
static_assert(offsetof(pe32_optional_header, SizeOfImage) == 0x90 - 0x58);
static_assert(offsetof(pe32_optional_header, SizeOfHeaders) == 0x94 - 0x58);
static_assert(offsetof(pe32_optional_header, CheckSum) == 0x98 - 0x58);
static_assert(offsetof(pe32_optional_header, Subsystem) == 0x9c - 0x58);
static_assert(offsetof(pe32_optional_header, DllCharacteristics) == 0x9e - 0x58);
static_assert(offsetof(pe32_optional_header, SizeOfStackReserve) == 0xa0 - 0x58);
static_assert(offsetof(pe32_optional_header, NumberOfRvaAndSizes) == 0xb4 - 0x58);
static_assert(offsetof(pe32_optional_header, DataDirectory) == 0xb8 - 0x58);
static_assert(sizeof(pe_section_header) == 40);
static_assert(offsetof(pe_section_header, VirtualSize) == 8);
static_assert(offsetof(pe_section_header, VirtualAddress) == 12);
static_assert(offsetof(pe_section_header, SizeOfRawData) == 16);
static_assert(offsetof(pe_section_header, PointerToRawData) == 20);
static_assert(offsetof(pe_section_header, Characteristics) == 36);
static_assert(offsetof(pe_image_headers, coff) == 0x44 - pe_headers_offset);
static_assert(offsetof(pe_image_headers, optional) == 0x58 - pe_headers_offset);
static_assert(offsetof(pe_image_headers, sections) == 0xe8 - pe_headers_offset);
static_assert(pe_headers_offset + sizeof(pe_image_headers) == pe_filler_start);

}  // namespace tarno
