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
#include "image/crc32.h"
#include "image/pe_image_headers.h"
#include "image/real_mode_area.h"
#include "image_header_values.h"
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
        if (!in) GTEST_SKIP() << "no image " << GetParam();
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A fatal failure or a skip in SetUp keeps the test body from running on a short or empty
        // buffer.
        ASSERT_GT(file.size(), size_t(0x5000));
    }
    std::vector<uint8_t> file;
};

TEST_P(ImageLayout, HeaderThroughTheRecord) {
    const auto h = record_at<boot_protocol_header>(file, BOOT_HEADER_START);
    boot_protocol_header fixed;
    fill_fixed_header_fields(fixed);
    // Kernel-dependent fields as the layout fixes them; all others exactly the fixed values.
    EXPECT_EQ(h.protected_code_paragraphs * 16u + image_protected_part_offset, file.size());
    EXPECT_EQ(file[image_protected_part_offset + h.payload_start], 0x5d);
    // The payload's last four bytes repeat the unpacked length; the search below matches them
    // against unpacked_bytes.
    uint32_t trailer;
    std::memcpy(&trailer, &file[image_protected_part_offset + h.payload_start + h.payload_size - 4], 4);
    // Zeroing the five image-dependent fields lets one memcmp cover the whole header, which holds
    // only while fill_fixed_header_fields leaves those fields zero.
    boot_protocol_header rest = h;
    rest.protected_code_paragraphs = 0;
    rest.payload_start = 0;
    rest.payload_size = 0;
    rest.runtime_memory_size = 0;
    rest.info_block_offset = 0;
    EXPECT_EQ(std::memcmp(&rest, &fixed, sizeof rest), 0);
    EXPECT_EQ(h.version_string_offset + 0x200u, version_text_offset);

    // image_size_record: the read-only record whose lengths match the header and the container.
    bool found = false;
    // Rounds the payload's end up to a multiple of four: an end of 0x4321 gives 0x4324.
    const size_t after_payload = (image_protected_part_offset + h.payload_start + h.payload_size + 3) & ~size_t(3);
    for (size_t off = after_payload; off + 16 <= file.size(); off += 4) {
        const auto r = record_at<image_size_record>(file, off);
        // The record's offset is not stored in the header, so it is recognised by all three
        // lengths agreeing at once.
        if (r.window_bytes == h.runtime_memory_size && r.payload_bytes == h.payload_size && r.unpacked_bytes == trailer) {
            found = true;
            EXPECT_EQ(r.kernel_code_bytes % 0x1000, 0u);
            EXPECT_GT(r.kernel_code_bytes, 0u);
            break;
        }
    }
    EXPECT_TRUE(found) << "no image_size_record matching the header";

    const auto info = record_at<image_info_block>(file, image_protected_part_offset + h.info_block_offset);
    EXPECT_EQ(std::memcmp(info.info_block_magic, "TToP", 4), 0);
    EXPECT_EQ(info.info_header_length, 16u);
    EXPECT_EQ(info.info_total_length, 16u);
    EXPECT_EQ(info.info_extra_word, image_info_extra_word);
}

TEST_P(ImageLayout, PeHeadersThroughTheRecords) {
    const auto mz = record_at<mz_header>(file, 0);
    EXPECT_EQ(std::memcmp(mz.e_magic, "MZ", 2), 0);
    EXPECT_EQ(mz.legacy_cmdline_magic, 0);
    EXPECT_EQ(mz.legacy_cmdline_offset, 0);
    EXPECT_EQ(mz.mz_reserved_38, mz_reserved_value);
    EXPECT_EQ(mz.e_lfanew, pe_headers_offset);
    const auto pe = record_at<pe_image_headers>(file, pe_headers_offset);
    EXPECT_EQ(std::memcmp(pe.signature, "PE\0\0", 4), 0);
    EXPECT_EQ(pe.coff.Machine, 0x14c);
    EXPECT_EQ(pe.coff.NumberOfSections, 3);
    EXPECT_EQ(pe.coff.Characteristics, 0x306);
    const auto& op = pe.optional;
    EXPECT_EQ(op.Magic, 0x10b);
    EXPECT_EQ(op.SizeOfImage % 0x1000, 0u);
    const auto& data = pe.sections[2];
    EXPECT_EQ(op.SizeOfCode, data.VirtualAddress - image_protected_part_offset);
    // Counts up to the end of the image in memory, while the section's raw data stops at the end
    // of the file.
    EXPECT_EQ(op.SizeOfInitializedData, op.SizeOfImage - data.VirtualAddress);
    EXPECT_EQ(data.VirtualAddress + data.SizeOfRawData, file.size());
    EXPECT_GE(op.AddressOfEntryPoint, image_protected_part_offset);
    EXPECT_LT(op.AddressOfEntryPoint, data.VirtualAddress);
    for (const auto& s : pe.sections) {
        // File offsets equal virtual addresses, so an address from these headers can index the
        // file directly.
        EXPECT_EQ(s.PointerToRawData, s.VirtualAddress) << s.Name;
        EXPECT_LE(s.PointerToRawData + s.SizeOfRawData, file.size()) << s.Name;
    }
    for (uint32_t i = pe_filler_start; i < pe_filler_end; ++i) ASSERT_EQ(file[i], 0xff) << i;
    // The sum runs over every byte of the file, so a single byte changed after the image was
    // finished fails here.
    EXPECT_EQ(crc32_standard(file.data(), file.size()), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Probes, ImageLayout, ::testing::Values("probe.efi", "probe-large.efi"));

}  // namespace
