// Kernel unpacking: small ELF kernels built here, packed by liblzma into a payload container, unpacked into
// buffers mapped at fixed addresses (so that the relocation distance is known).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "decompressor/elf32_kernel.h"
#include "decompressor/image_payload.h"
#include "decompressor/stage_heap.h"
#include "decompressor/unpack_kernel.h"
#include "image_records.h"
#include "tests/unit/lzma_test_support.h"

using namespace tarno;
using namespace tarno_test;

namespace {

// Sites are written as virtual addresses, and subtracting this base gives the offset in the output
// buffer: site 0xC1002341 means the word at offset 0x2341.
constexpr uint32_t site_base = 0xC1000000u;

struct segment {
    uint32_t type, offset, paddr, filesz, memsz;
};

// Describes a kernel to build. The defaults are consistent with each other, and a test changes
// single members to break one property at a time. Bad values are written into the headers as they
// are, since refusing them is the unpacker's task.
struct kernel_fixture {
    uint32_t entry = kernel_link_base + 0x10;
    uint32_t phoff = 0x34;
    uint32_t phnum_override = 0xFFFFFFFFu;  // e_phnum other than the number of rows written
    std::vector<segment> segments;
    // 0x5800 is where the second segment of typical_kernel ends in the file: 0x4000 + 0x1800.
    uint32_t file_bytes = 0x5800;
    std::vector<uint32_t> sites;
    bool elf_magic = true;

    std::vector<uint8_t> file() const {
        std::vector<uint8_t> f(file_bytes);
        // The i >> 8 term keeps the pattern from repeating every 256 bytes. Moving data by 0x1000
        // changes the expected byte at each place by 0x10, so a segment that was not moved cannot
        // look correct.
        for (uint32_t i = 0; i < file_bytes; ++i) f[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + 1);
        elf32_file_header h{};
        std::memcpy(h.e_ident, "\x7f" "ELF", 4);
        if (!elf_magic) h.e_ident[3] = 'G';
        h.e_type = 2;
        h.e_machine = 3;
        h.e_entry = entry;
        h.e_phoff = phoff;
        h.e_phnum = static_cast<uint16_t>(phnum_override != 0xFFFFFFFFu ? phnum_override : segments.size());
        std::memcpy(f.data(), &h, sizeof h);
        for (size_t i = 0; i < segments.size(); ++i) {
            elf32_program_header p{};
            p.p_type = segments[i].type;
            p.p_offset = segments[i].offset;
            p.p_paddr = segments[i].paddr;
            p.p_vaddr = segments[i].paddr + kernel_virtual_base;
            p.p_filesz = segments[i].filesz;
            p.p_memsz = segments[i].memsz;
            // The sum is done in 64 bits because phoff may be close to 2^32. With phoff 0xFFFFFFF0
            // the first row would end at 0x100000010, so it is not written, whereas a 32-bit sum
            // would wrap to 0x10 and let the copy go far outside the vector.
            if (uint64_t{phoff} + (i + 1) * 32 <= f.size()) std::memcpy(f.data() + phoff + i * 32, &p, 32);
        }
        return f;
    }

    // The kernel file, the zero word, the sites.
    std::vector<uint8_t> unpacked() const {
        std::vector<uint8_t> u = file();
        // The zero word separates the kernel's bytes from the sites, and with no sites it is the
        // last word of the data. Each site follows as four bytes, lowest first.
        for (int i = 0; i < 4; ++i) u.push_back(0);
        for (uint32_t s : sites)
            for (int i = 0; i < 4; ++i) u.push_back(static_cast<uint8_t>(s >> (8 * i)));
        return u;
    }
};

// Like this image's kernel: two PT_LOAD segments moved down by 0x1000, a PT_NOTE, sites up to the extent.
kernel_fixture typical_kernel() {
    kernel_fixture k;
    // The first segment is longer than the distance it moves, so its old and new places overlap.
    // The second takes 0x3000 bytes in memory but has 0x1800 in the file, and the note's address
    // lies far outside the buffer, which does no harm as long as it is skipped.
    k.segments = {{1, 0x1000, kernel_link_base, 0x2345, 0x2345},
                  {1, 0x4000, kernel_link_base + 0x3000, 0x1800, 0x3000},
                  {4, 0x200, 0x5000000, 0x40, 0x40}};
    // 0x2341 is unaligned and covers the last four bytes of the first segment, which ends at
    // 0x2345. 0x47FC is the last whole word of the second segment's file bytes, which end at
    // 0x3000 + 0x1800 = 0x4800, the offset of the final site.
    k.sites = {site_base + 0x0, site_base + 0x10, site_base + 0x2341, site_base + 0x3004, site_base + 0x47FC,
               site_base + 0x4800};
    return k;
}

// What the buffer must hold after unpacking `k` with the given distance.
std::vector<uint8_t> expected_placement(const kernel_fixture& k, uint32_t delta) {
    // Begins with the complete decoded data because unpacking moves segments within the output
    // buffer; bytes that no segment covers keep what decoding put there. Placement must come
    // before relocation, since the sites refer to the final positions.
    std::vector<uint8_t> b = k.unpacked();
    for (const segment& s : k.segments)
        if (s.type == 1) std::memmove(b.data() + (s.paddr - kernel_link_base), b.data() + s.offset, s.filesz);
    if (delta != 0) {
        for (uint32_t s : k.sites) {
            uint32_t w;
            std::memcpy(&w, b.data() + (s - site_base), 4);
            // The addition wraps at 32 bits, which is what makes a distance below the link base
            // work as well.
            w += delta;
            std::memcpy(b.data() + (s - site_base), &w, 4);
        }
    }
    return b;
}

// Owns a mapping at one exact address. If that address cannot be had, base stays null and the
// destructor does nothing, so users must check base first.
struct mapped_buffer {
    uint8_t* base = nullptr;
    size_t length = 0;
    mapped_buffer(uint32_t address, size_t bytes) : length(bytes) {
        void* p = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may map
        // elsewhere. Such a mapping is useless here, as the relocation distance would be wrong,
        // and is given back.
        if (p != MAP_FAILED && p == reinterpret_cast<void*>(static_cast<uintptr_t>(address)))
            base = static_cast<uint8_t*>(p);
        else if (p != MAP_FAILED)
            munmap(p, bytes);
    }
    ~mapped_buffer() {
        if (base) munmap(base, length);
    }
};

struct unpack_outcome {
    uint32_t result = 0;
    std::vector<std::string> reports;
};

// Lives outside install_payload because the installed payload refers to these bytes and does not
// copy them: DecodingFailures changes single bytes after installing and expects the next unpack to
// notice.
std::vector<uint8_t> container;

// Installs `data` packed by liblzma as the image's payload; the record's unpacked_bytes may differ.
void install_payload(const std::vector<uint8_t>& data, int64_t unpacked_override = -1) {
    // The alone format is the older .lzma layout, a 13-byte header followed directly by the
    // compressed data.
    container = liblzma_stream(data, "alone", "1");
    ASSERT_FALSE(container.empty());
    const uint32_t stream_bytes = static_cast<uint32_t>(container.size());
    // The parameter is a signed 64-bit number so that -1 can mean "use the real size" while every
    // 32-bit size remains possible.
    const uint32_t unpacked = unpacked_override >= 0 ? static_cast<uint32_t>(unpacked_override)
                                                     : static_cast<uint32_t>(data.size());
    // The container ends with the data's length in four bytes, lowest first, and the record counts
    // them as part of the payload. They hold the true length even when the record is told another.
    for (int i = 0; i < 4; ++i) container.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
    set_image_payload(container.data(), image_size_record{0x100000, 0x1000, stream_bytes + 4, unpacked});
}

unpack_outcome unpack_at(uint8_t* output) {
    reset_stage_heap();
    // The heap is 64 KB, the same size unpack_kernel gives itself when none is set. The limits
    // that ProgramHeaderCounts and DecodingFailures run into come from this size.
    alignas(8) static uint8_t heap[0x10000];
    stage_heap_base = reinterpret_cast<uintptr_t>(heap);
    stage_heap_limit = stage_heap_base + sizeof heap;
    reports().clear();
    unpack_outcome r;
    r.result = unpack_kernel(output, kernel_link_base, record_report, nullptr);
    r.reports = reports();
    // Checked here so that failing runs are covered as well: an error exit must release its blocks
    // just like a successful one.
    EXPECT_EQ(stage_heap_live_blocks, 0u) << "every block released";
    // The cursor is 0 if nothing was ever allocated; otherwise releasing the last block must have
    // brought it back to the start of the heap.
    EXPECT_TRUE(stage_heap_cursor == 0 || stage_heap_cursor == stage_heap_base);
    return r;
}

class UnpackKernel : public testing::Test {
protected:
    // The buffer 0x200000 above the link base, and one at the link base itself.
    mapped_buffer above{kernel_link_base + 0x200000, 0x100000};
    mapped_buffer at_link{kernel_link_base, 0x100000};
    void SetUp() override {
        // Without these buffers the tests would check nothing: a failure, not a skip that counts as a pass.
        ASSERT_TRUE(above.base && at_link.base) << "the fixed addresses are taken in this process";
    }
    void TearDown() override { reset_stage_heap(); }
};

TEST_F(UnpackKernel, PlacesRelocatesAndReturnsTheEntryOffset) {
    const kernel_fixture k = typical_kernel();
    install_payload(k.unpacked());
    unpack_outcome r = unpack_at(above.base);
    // The result is the entry's distance from the link base, 0x10, and not an address in the
    // buffer, so it is the same wherever the kernel is placed.
    EXPECT_EQ(r.result, 0x10u);
    EXPECT_TRUE(r.reports.empty());
    const std::vector<uint8_t> want = expected_placement(k, 0x200000);
    EXPECT_EQ(std::memcmp(above.base, want.data(), want.size()), 0);
    // Spot checks in the buffer's own terms: the first segment's first word grew by the distance; the tail
    // beyond the second segment's file bytes is left as it was.
    uint32_t w;
    std::memcpy(&w, above.base, 4);
    const std::vector<uint8_t> file = k.file();
    uint32_t original;
    // The first segment comes from file offset 0x1000 and lands at offset 0, so this is the word
    // that the site at offset 0 refers to.
    std::memcpy(&original, file.data() + 0x1000, 4);
    EXPECT_EQ(w, original + 0x200000);
    EXPECT_EQ(above.base[0x4800 + 4], file[0x4800 + 4]);
}

TEST_F(UnpackKernel, AtTheLinkBaseNoRelocationIsRead) {
    kernel_fixture k = typical_kernel();
    k.sites = {0x12345678, site_base + 0x100000};  // would be refused if they were read
    install_payload(k.unpacked());
    unpack_outcome r = unpack_at(at_link.base);
    EXPECT_EQ(r.result, 0x10u);
    EXPECT_TRUE(r.reports.empty());
    const std::vector<uint8_t> want = expected_placement(k, 0);
    EXPECT_EQ(std::memcmp(at_link.base, want.data(), want.size()), 0);
}

TEST_F(UnpackKernel, EmptyListAppliesNothing) {
    kernel_fixture k = typical_kernel();
    k.sites.clear();
    install_payload(k.unpacked());
    unpack_outcome r = unpack_at(above.base);
    EXPECT_EQ(r.result, 0x10u);
    // The distance passed is 0 although the buffer lies 0x200000 above the link base: with no
    // sites listed, not one word may change.
    const std::vector<uint8_t> want = expected_placement(k, 0);
    EXPECT_EQ(std::memcmp(above.base, want.data(), want.size()), 0);
}

TEST_F(UnpackKernel, ProgramHeaderCounts) {
    struct row {
        uint32_t phnum;
        const char* message;
    };
    // Program headers are 32 bytes each. 2047 of them take 65504 bytes and fit in the heap, while
    // 2048 take 65536, the whole size of the heap, and are refused.
    const row table[] = {{0, nullptr}, {2047, nullptr}, {2048, "Failed to allocate space for phdrs"}};
    for (const row& t : table) {
        SCOPED_TRACE(t.phnum);
        kernel_fixture k;
        k.file_bytes = 0x34 + 2048 * 32 + 0x100;
        k.phnum_override = t.phnum;
        k.segments = {{1, 0x34 + 2048 * 32, kernel_link_base, 0x100, 0x100}};  // one PT_LOAD, then PT_NULL rows
        k.sites.clear();
        std::vector<uint8_t> data = k.unpacked();
        // The rows after the first would otherwise hold the fill pattern, which could be read as
        // segments of any type. Zeroed, they have type 0, PT_NULL, and are passed over.
        std::memset(data.data() + 0x34 + 32, 0, 2047 * 32);
        install_payload(data);
        unpack_outcome r = unpack_at(above.base);
        if (t.message) {
            EXPECT_EQ(r.result, unpack_failed);
            EXPECT_EQ(r.reports, std::vector<std::string>{t.message});
        } else {
            EXPECT_EQ(r.result, 0x10u);
            EXPECT_TRUE(r.reports.empty());
            // With e_phnum 0 nothing moves; otherwise the one segment lands at the buffer's start.
            EXPECT_EQ(above.base[0], t.phnum ? data[0x34 + 2048 * 32] : data[0]);
        }
    }
}

TEST_F(UnpackKernel, SkippedAndEmptySegments) {
    kernel_fixture k;
    k.segments = {{4, 0x1000, kernel_link_base, 0x800, 0x800},          // PT_NOTE over the buffer start: skipped
                  {1, 0x5000000, kernel_link_base + 0x100000, 0, 0x1000},  // p_filesz 0: nothing moves
                  {1, 0x2000, kernel_link_base + 0x1000, 0x400, 0x2000}};
    // The one site is the first word of the segment placed at 0x1000, so that word changes. The
    // comparison at the end therefore starts at 0x1004 and covers 0x400 - 4 = 0x3FC bytes.
    k.sites = {site_base + 0x1000};
    install_payload(k.unpacked());
    unpack_outcome r = unpack_at(above.base);
    EXPECT_EQ(r.result, 0x10u);
    EXPECT_TRUE(r.reports.empty());
    const std::vector<uint8_t> file = k.file();
    EXPECT_EQ(std::memcmp(above.base, file.data(), 0x1000), 0) << "nothing was placed at the start";
    EXPECT_EQ(std::memcmp(above.base + 0x1004, file.data() + 0x2004, 0x3FC), 0);
}

TEST_F(UnpackKernel, Failures) {
    struct row {
        const char* name;
        void (*change)(kernel_fixture&);
        const char* message;
    };
    const row table[] = {
        {"not ELF", [](kernel_fixture& k) { k.elf_magic = false; }, "Kernel is not a valid ELF file"},
        {"site one byte beyond the extent", [](kernel_fixture& k) { k.sites.push_back(site_base + 0x4801); },
         "32-bit relocation outside of kernel!\n"},
        {"site below the kernel", [](kernel_fixture& k) { k.sites.insert(k.sites.begin() + 2, site_base - 4); },
         "32-bit relocation outside of kernel!\n"},
        {"site at virtual 0", [](kernel_fixture& k) { k.sites.push_back(0x10); },
         "32-bit relocation outside of kernel!\n"},
        {"table beyond the data", [](kernel_fixture& k) { k.phoff = 0x5800 - 0x40; },
         "Kernel program headers lie outside the decoded data"},
        {"table offset wraps", [](kernel_fixture& k) { k.phoff = 0xFFFFFFF0u; },
         "Kernel program headers lie outside the decoded data"},
        {"source beyond the data", [](kernel_fixture& k) { k.segments[1].filesz = 0x100000; },
         "Kernel segment lies outside the decoded data"},
        {"source wraps", [](kernel_fixture& k) { k.segments[1].offset = 0xFFFFFF00u; },
         "Kernel segment lies outside the decoded data"},
        {"destination beyond the data", [](kernel_fixture& k) { k.segments[0].paddr = kernel_link_base + 0x5700; },
         "Kernel segment lies outside the decoded data"},
        {"destination below the link base", [](kernel_fixture& k) { k.segments[0].paddr = kernel_link_base - 0x10; },
         "Kernel segment lies outside the decoded data"},
        // An entry one byte below the link base would give the offset that means failure.
        {"entry offset equal to the failure value", [](kernel_fixture& k) { k.entry = kernel_link_base - 1; },
         "Kernel entry point lies outside the kernel"},
    };
    for (const row& t : table) {
        SCOPED_TRACE(t.name);
        kernel_fixture k = typical_kernel();
        t.change(k);
        install_payload(k.unpacked());
        unpack_outcome r = unpack_at(above.base);
        EXPECT_EQ(r.result, unpack_failed);
        EXPECT_EQ(r.reports, std::vector<std::string>{t.message});
    }
}

TEST_F(UnpackKernel, DecodedDataShorterThanItMustBe) {
    // Fewer bytes than an ELF file header, the magic included.
    install_payload(std::vector<uint8_t>{0x7f, 'E', 'L', 'F', 1, 1, 1, 0});
    unpack_outcome r = unpack_at(above.base);
    EXPECT_EQ(r.result, unpack_failed);
    EXPECT_EQ(r.reports, std::vector<std::string>{"Kernel is not a valid ELF file"});

    // A record that promises more than the stream holds: the list would end in bytes never decoded.
    const kernel_fixture k = typical_kernel();
    // The record claims 8 bytes more than the stream yields, while the stream itself is intact.
    // Decoding succeeds, and the mismatch has to be noticed before the list is read.
    install_payload(k.unpacked(), k.unpacked().size() + 8);
    r = unpack_at(above.base);
    EXPECT_EQ(r.result, unpack_failed);
    EXPECT_EQ(r.reports, std::vector<std::string>{"Kernel relocation list lies outside the decoded data"});
}

TEST_F(UnpackKernel, DecodingFailures) {
    const kernel_fixture k = typical_kernel();
    install_payload(k.unpacked());
    // The first byte of the stream packs three LZMA parameters as (pb * 5 + lp) * 9 + lc. Its
    // largest valid value is (4 * 5 + 4) * 9 + 8 = 224, so 225 is refused as a header error.
    container[0] = 225;
    unpack_outcome r = unpack_at(above.base);
    EXPECT_EQ(r.result, unpack_failed);
    EXPECT_EQ(r.reports, std::vector<std::string>{"bad header"});

    // 224 is valid but means lc 8 and lp 4, for which the decoder needs a probability model of
    // about 6 MB, far more than the 64 KB heap.
    container[0] = 224;
    r = unpack_at(above.base);
    EXPECT_EQ(r.result, unpack_failed);
    EXPECT_TRUE(r.reports.empty()) << "a model too large for the heap has no message";

    // 0x5d is 93 = (2 * 5 + 0) * 9 + 3, the usual parameters, so the header is valid again. Byte
    // 20 lies behind the 13-byte header, and flipping one bit there damages the compressed data
    // alone. The check asks for some message and not a certain one, because the text depends on
    // where decoding breaks down.
    container[0] = 0x5d;
    container[20] ^= 0x40;
    r = unpack_at(above.base);
    EXPECT_EQ(r.result, unpack_failed);
    ASSERT_FALSE(r.reports.empty());
}

TEST_F(UnpackKernel, ArmsTheHeapOnTheFirmwareRoad) {
    const kernel_fixture k = typical_kernel();
    install_payload(k.unpacked());
    // Unlike unpack_at, this test leaves the heap unset, so unpack_kernel has to set base and
    // limit to its own area before it allocates.
    reset_stage_heap();
    reports().clear();
    EXPECT_EQ(unpack_kernel(above.base, kernel_link_base, record_report, nullptr), 0x10u);
    EXPECT_EQ(stage_heap_base, reinterpret_cast<uintptr_t>(stage_heap_area));
    EXPECT_EQ(stage_heap_limit, stage_heap_base + 0x10000);
    EXPECT_EQ(stage_heap_live_blocks, 0u);
    // Narrowing the pointer to 32 bits loses nothing, since the buffer was mapped at an address
    // below 4 GB.
    EXPECT_EQ(unpack_kernel(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(above.base)), kernel_link_base,
                            record_report, nullptr),
              0x10u)
        << "the 32-bit address form";
}

TEST(UnpackKernelReal, MachineCodeKernelWithManySites) {
    // About 1 MB of real code as two segments, a site every 64 bytes; into an ordinary buffer.
    kernel_fixture k;
    k.file_bytes = 0x101000;
    k.segments = {{1, 0x1000, kernel_link_base, 0x80000, 0x80000},
                  {1, 0x81000, kernel_link_base + 0x80000, 0x80000, 0x90000}};
    for (uint32_t s = 0; s < 0x100000; s += 64) k.sites.push_back(site_base + s);
    std::vector<uint8_t> data = k.unpacked();
    const std::vector<uint8_t> code = machine_code(0, 0x100000);
    std::memcpy(data.data() + 0x1000, code.data(), std::min<size_t>(code.size(), 0x100000));
    install_payload(data);
    std::vector<uint8_t> buffer(data.size());
    unpack_outcome r = unpack_at(buffer.data());
    EXPECT_EQ(r.result, 0x10u);
    EXPECT_TRUE(r.reports.empty());
    const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer.data())) - kernel_link_base;
    for (uint32_t s = 0; s < 0x100000; s += 0x10000) {
        uint32_t got, was;
        std::memcpy(&got, buffer.data() + s, 4);
        std::memcpy(&was, data.data() + 0x1000 + s, 4);
        EXPECT_EQ(got, was + delta);
    }
    reset_stage_heap();
}

}  // namespace
