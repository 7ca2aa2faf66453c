// The assembled probe images read back through the shared records: the boot-protocol header, the MZ and PE
// headers, image_size_record and image_info_block. The images are those of the build directory
// (build/image/*.efi, found next to this test binary, or in TARNO_IMAGE_DIR).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot_protocol_header.h"
#include "image/pe_image_headers.h"
#include "image_records.h"

using namespace tarno;

namespace {

// Reads built EFI images from disk and checks them through the shared header and record structs.
// The directory comes from the environment or, failing that, from where the running test binary
// lies, and the fixture loads the image named by the test parameter whole before the test body
// runs. One test follows offsets from the boot header to the payload, the size record and the info
// block. The other ties the MZ, PE and section headers to the file's length, filler and checksum.
// An image that cannot be opened skips its tests instead of failing them.
std::string image_dir() {
    if (const char* d = std::getenv("TARNO_IMAGE_DIR")) return d;
    char self[4096];
    // readlink writes no terminating NUL, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "image";
    std::string p(self, size_t(n));
    return p.substr(0, p.rfind('/')) + "/image";
}

// The standard CRC-32 (reflected polynomial 0xEDB88320), bit by bit: not the tool's table-driven routine that
// wrote the check word.
uint32_t bitwise_crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Copies the record out rather than casting a pointer, so the offset need not meet T's alignment.
template <typename T>
T record_at(const std::vector<uint8_t>& f, size_t off) {
    T r;
    EXPECT_LE(off + sizeof r, f.size());
    std::memcpy(&r, f.data() + off, sizeof r);
    return r;
}

class ImageLayout : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::ifstream in(image_dir() + "/" + GetParam(), std::ios::binary);
        // Every probe image is part of every build: a missing one is a fault of the build, not a reason to skip.
        ASSERT_TRUE(in) << "no image " << image_dir() << "/" << GetParam();
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GT(file.size(), size_t(0x5000));
    }
    std::vector<uint8_t> file;
};

// Every field of the image's boot-protocol header, at its image offset, with the value that does not depend on
// the kernel carried. The kernel-dependent fields (marked) are checked against the file itself below.
struct header_field {
    const char* name;
    uint32_t offset, width;
    uint64_t value;
    bool kernel_dependent;
};
constexpr header_field header_fields[] = {
    {"setup_sector_count", 0x1f1, 1, 31, false},
    {"header_word_1f2", 0x1f2, 2, 1, false},
    {"protected_code_paragraphs", 0x1f4, 4, 0, true},
    {"header_word_1f8", 0x1f8, 2, 0, false},
    {"video_mode_request", 0x1fa, 2, 0xffff, false},
    {"header_word_1fc", 0x1fc, 2, 0, false},
    {"boot_sector_signature", 0x1fe, 2, 0xaa55, false},
    {"setup_entry_jump", 0x200, 2, 0x6aeb, false},
    {"protocol_magic", 0x202, 4, 0x53726448, false},  // "HdrS"
    {"protocol_version", 0x206, 2, 0x020f, false},
    {"realmode_exit_hook", 0x208, 4, 0, false},
    {"header_word_20c", 0x20c, 2, 0x1000, false},
    {"version_string_offset", 0x20e, 2, 0x3880, false},
    {"loader_id", 0x210, 1, 0, false},
    {"load_option_flags", 0x211, 1, 0x01, false},
    {"legacy_setup_span", 0x212, 2, 0x8000, false},
    {"protected_entry_address", 0x214, 4, 0x100000, false},
    {"initrd_load_address", 0x218, 4, 0, false},
    {"initrd_byte_size", 0x21c, 4, 0, false},
    {"header_dword_220", 0x220, 4, 0, false},
    {"heap_limit_offset", 0x224, 2, 0x5180, false},
    {"header_byte_226", 0x226, 1, 0, false},
    {"header_byte_227", 0x227, 1, 0, false},
    {"command_line_address", 0x228, 4, 0, false},
    {"initrd_highest_address", 0x22c, 4, 0x7fffffff, false},
    {"load_alignment", 0x230, 4, 0x200000, false},
    {"is_relocatable", 0x234, 1, 1, false},
    {"alignment_floor_log2", 0x235, 1, 13, false},
    {"extended_load_flags", 0x236, 2, 0, false},
    {"command_line_max", 0x238, 4, 0x7ff, false},
    {"header_dword_23c", 0x23c, 4, 0, false},
    {"header_qword_240", 0x240, 8, 0, false},
    {"payload_start", 0x248, 4, 0, true},
    {"payload_size", 0x24c, 4, 0, true},
    {"extra_data_list", 0x250, 8, 0, false},
    {"preferred_load_address", 0x258, 8, 0x1000000, false},
    {"runtime_memory_size", 0x260, 4, 0, true},
    {"header_dword_264", 0x264, 4, 0, false},
    {"info_block_offset", 0x268, 4, 0, true},
};

uint64_t read_le(const std::vector<uint8_t>& f, size_t off, uint32_t width) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= uint64_t(f.at(off + i)) << (8 * i);
    return v;
}

TEST(HeaderTable, CoversEveryByteOfTheHeaderOnce) {
    uint32_t next = BOOT_HEADER_START;
    for (const auto& f : header_fields) {
        EXPECT_EQ(f.offset, next) << f.name;
        next = f.offset + f.width;
    }
    EXPECT_EQ(next, uint32_t(BOOT_HEADER_END));
}

TEST_P(ImageLayout, HeaderThroughTheRecord) {
    const auto h = record_at<boot_protocol_header>(file, BOOT_HEADER_START);
    for (const auto& f : header_fields)
        if (!f.kernel_dependent) EXPECT_EQ(read_le(file, f.offset, f.width), f.value) << f.name;
    // The kernel-dependent fields as the layout fixes them.
    EXPECT_EQ(h.protected_code_paragraphs * 16u + 0x4000u, file.size());
    EXPECT_EQ(file[0x4000 + h.payload_start], 0x5d) << "payload_start names the LZMA properties byte";
    uint32_t trailer;
    std::memcpy(&trailer, &file[0x4000 + h.payload_start + h.payload_size - 4], 4);
    // The version text lies at version_string_offset + 0x200.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[0x3a80])).substr(0, 5), "Tarno");

    // image_size_record: the read-only record whose lengths match the header and the container.
    bool found = false;
    const size_t after_payload = (0x4000 + h.payload_start + h.payload_size + 3) & ~size_t(3);
    for (size_t off = after_payload; off + 16 <= file.size(); off += 4) {
        const auto r = record_at<image_size_record>(file, off);
        if (r.window_bytes == h.runtime_memory_size && r.payload_bytes == h.payload_size &&
            r.unpacked_bytes == trailer) {
            found = true;
            EXPECT_EQ(r.kernel_code_bytes % 0x1000, 0u);
            EXPECT_GT(r.kernel_code_bytes, 0u);
            break;
        }
    }
    EXPECT_TRUE(found) << "no image_size_record matching the header";

    const auto info = record_at<image_info_block>(file, 0x4000 + h.info_block_offset);
    EXPECT_EQ(std::memcmp(info.info_block_magic, "TToP", 4), 0);
    EXPECT_EQ(info.info_header_length, 16u);
    EXPECT_EQ(info.info_total_length, 16u);
    EXPECT_EQ(info.info_extra_word, 0x80000009u);
}

TEST_P(ImageLayout, PeHeadersThroughTheRecords) {
    const auto mz = record_at<mz_header>(file, 0);
    EXPECT_EQ(std::memcmp(mz.e_magic, "MZ", 2), 0);
    EXPECT_EQ(mz.legacy_cmdline_magic, 0);
    EXPECT_EQ(mz.legacy_cmdline_offset, 0);
    EXPECT_EQ(mz.mz_reserved_38, 0x818223CDu);
    EXPECT_EQ(mz.e_lfanew, 0x40u);
    const auto pe = record_at<pe_image_headers>(file, 0x40);
    EXPECT_EQ(std::memcmp(pe.signature, "PE\0\0", 4), 0);
    EXPECT_EQ(pe.coff.Machine, 0x14c);
    EXPECT_EQ(pe.coff.NumberOfSections, 3);
    EXPECT_EQ(pe.coff.Characteristics, 0x306);
    EXPECT_EQ(pe.coff.SizeOfOptionalHeader, 0x90);
    EXPECT_EQ(pe.coff.NumberOfSymbols, 1u);
    const auto& op = pe.optional;
    EXPECT_EQ(op.Magic, 0x10b);
    EXPECT_EQ(op.BaseOfCode, 0x4000u);
    EXPECT_EQ(op.SectionAlignment, 0x1000u);
    EXPECT_EQ(op.FileAlignment, 0x200u);
    EXPECT_EQ(op.SizeOfHeaders, 0x1000u);
    EXPECT_EQ(op.Subsystem, 10);
    EXPECT_EQ(op.DllCharacteristics, 0x100);
    EXPECT_EQ(op.NumberOfRvaAndSizes, 6u);
    const struct {
        const char* name;
        uint32_t characteristics;
    } sections[] = {{".setup", 0x42000040}, {".text", 0x60000020}, {".data", 0xc0000040}};
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(pe.sections[i].Name, strnlen(pe.sections[i].Name, 8)), sections[i].name);
        EXPECT_EQ(pe.sections[i].Characteristics, sections[i].characteristics) << sections[i].name;
    }
    EXPECT_EQ(pe.sections[0].VirtualAddress, 0x1000u);
    EXPECT_EQ(pe.sections[0].VirtualSize, 0x3000u);
    EXPECT_EQ(pe.sections[1].VirtualAddress, 0x4000u);
    EXPECT_EQ(op.SizeOfImage % 0x1000, 0u);
    const auto& data = pe.sections[2];
    EXPECT_EQ(op.SizeOfCode, data.VirtualAddress - 0x4000);
    EXPECT_EQ(op.SizeOfInitializedData, op.SizeOfImage - data.VirtualAddress);
    EXPECT_EQ(data.VirtualAddress + data.SizeOfRawData, file.size());
    EXPECT_GE(op.AddressOfEntryPoint, 0x4000u);
    EXPECT_LT(op.AddressOfEntryPoint, data.VirtualAddress);
    for (const auto& s : pe.sections) {
        EXPECT_EQ(s.PointerToRawData, s.VirtualAddress) << s.Name;
        EXPECT_LE(s.PointerToRawData + s.SizeOfRawData, file.size()) << s.Name;
    }
    for (uint32_t i = 0x160; i < 0x1f1; ++i) ASSERT_EQ(file[i], 0xff) << i;
    EXPECT_EQ(bitwise_crc32(file), 0xFFFFFFFFu);
    EXPECT_EQ(bitwise_crc32({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u) << "the standard check value";
}

INSTANTIATE_TEST_SUITE_P(Probes, ImageLayout, ::testing::Values("probe.efi", "probe-large.efi", "probe-plain.efi"));

}  // namespace
