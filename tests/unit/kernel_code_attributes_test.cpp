// Kernel code attributes on the firmware double's EFI_MEMORY_ATTRIBUTE_PROTOCOL: the page-widened range the
// firmware sees, the order of the two calls, the warnings and statuses of a refusal, the missing protocol;
// and the code-and-data variant that locates the protocol itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/memory/kernel_code_attributes.h"
#include "efi_stub/boot/stub_globals.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_memory_attribute.h"

namespace tarno::fake {
// Runs make_range_executable and protect_image_regions against a firmware double and compares the
// protocol calls it recorded, the returned status and the console text. The fixture publishes its
// doubles through the stub's globals and withdraws them afterwards. make_range_executable takes
// the protocol from memory_attribute_protocol, whereas protect_image_regions looks it up through
// the firmware, so the plain ImageRegions tests need only the system table. Calls are compared as
// ordered lists, and this stream operator makes a mismatch readable in hex.
std::ostream& operator<<(std::ostream& os, const attribute_call& c) {
    return os << c.member << "(0x" << std::hex << c.base << ", 0x" << c.length << ", 0x" << c.attributes << ")";
}
}  // namespace tarno::fake

namespace tarno {
namespace {

using fake::attribute_call;

const std::string warn_ro = "EFI stub: WARNING: Failed to set EFI_MEMORY_RO attribute\r\n";
const std::string warn_xp = "EFI stub: WARNING: Failed to clear EFI_MEMORY_XP attribute\r\n";

struct KernelCodeAttributes : ::testing::Test {
    fake::firmware fw;
    fake::memory_attribute protocol;
    // Member initialisers run before the constructor body, so this holds the global threshold as
    // it was before the test; the destructor puts it back because one test lowers it.
    int32_t saved_threshold = log_threshold;
    KernelCodeAttributes() {
        stub_system_table = fw.system_table();
        // install lets the firmware lookup find the protocol; the assignment after it serves the
        // function that reads the global instead.
        protocol.install(fw);
        memory_attribute_protocol = protocol.protocol();
    }
    ~KernelCodeAttributes() override {
        // Both globals point into members of this fixture and would dangle once it is destroyed.
        memory_attribute_protocol = nullptr;
        stub_system_table = nullptr;
        log_threshold = saved_threshold;
    }
};

TEST_F(KernelCodeAttributes, RangeIsWidenedToWholePages) {
    struct widening {
        const char* name;
        uint32_t start, bytes;
        uint32_t base, length;
    };
    // The start rounds down and the end rounds up to 0x1000. For 32 bytes at 0x1000ff0 the end is
    // 0x1001010, which becomes 0x1002000, so the length is 0x2000 from 0x1000000. In the last row
    // start plus bytes is 2^32, which does not fit in 32 bits, yet the length must still come out
    // as 0x1000.
    const widening cases[] = {
        {"the boot road's kernel code", 0x1000000, 0x4fc000, 0x1000000, 0x4fc000},
        {"16 bytes, 16 bytes into a page", 0x1000010, 16, 0x1000000, 0x1000},
        {"32 bytes across a page end", 0x1000ff0, 32, 0x1000000, 0x2000},
        {"an unaligned length from a page start", 0x2000000, 0x1001, 0x2000000, 0x2000},
        {"zero bytes at a page start: zero length, no special case", 0x3000000, 0, 0x3000000, 0},
        {"range ending at the top of 32-bit memory", 0xfffff000, 0x1000, 0xfffff000, 0x1000},
    };
    for (const widening& c : cases) {
        SCOPED_TRACE(c.name);
        // A new protocol double for each row starts with an empty call list, so the comparison
        // sees that row's two calls alone.
        fake::memory_attribute m;
        memory_attribute_protocol = m.protocol();
        EXPECT_EQ(make_range_executable(c.start, c.bytes), EFI_SUCCESS);
        // Read-only is set before execute-never is cleared, so the range is at no point both
        // writable and executable.
        const std::vector<attribute_call> want = {{"Set", c.base, c.length, EFI_MEMORY_RO},
                                                  {"Clear", c.base, c.length, EFI_MEMORY_XP}};
        EXPECT_EQ(m.calls(), want);
    }
    EXPECT_EQ(fw.console_text(), "");
}

TEST_F(KernelCodeAttributes, RefusedReadOnlyWarnsAndStops) {
    // The refusal hits the first of the two calls, so its status is returned and the execute-never
    // attribute is left as it was.
    protocol.set_status = EFI_UNSUPPORTED;
    EXPECT_EQ(make_range_executable(0x1000000, 0x4fc000), EFI_UNSUPPORTED);
    ASSERT_EQ(protocol.calls().size(), 1u);  // Clear never tried
    EXPECT_EQ(protocol.calls()[0].member, "Set");
    EXPECT_EQ(fw.console_text(), warn_ro);
}

TEST_F(KernelCodeAttributes, RefusedClearWarnsAndKeepsReadOnly) {
    protocol.clear_status = EFI_ACCESS_DENIED;
    EXPECT_EQ(make_range_executable(0x1000000, 0x4fc000), EFI_ACCESS_DENIED);
    ASSERT_EQ(protocol.calls().size(), 2u);
    EXPECT_EQ(protocol.calls()[1].member, "Clear");  // nothing undone after it
    EXPECT_EQ(fw.console_text(), warn_xp);
}

TEST_F(KernelCodeAttributes, QuietHidesTheWarningButNotTheStatus) {
    // At this threshold warnings are no longer printed; the caller must still learn of the refusal
    // from the status.
    log_threshold = 4;
    protocol.set_status = EFI_DEVICE_ERROR;
    EXPECT_EQ(make_range_executable(0x1000000, 0x1000), EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.console_text(), "");
}

TEST_F(KernelCodeAttributes, NoProtocolChangesNothing) {
    memory_attribute_protocol = nullptr;
    // Comparing the count before and after shows that a null global does not even lead to a
    // firmware lookup, and that the missing protocol counts as success.
    const unsigned before = fw.call_count();
    EXPECT_EQ(make_range_executable(0x1000000, 0x4fc000), EFI_SUCCESS);
    EXPECT_EQ(fw.call_count(), before);
    EXPECT_TRUE(protocol.calls().empty());
    EXPECT_EQ(fw.console_text(), "");
}

// ---- Code followed by data ----

TEST_F(KernelCodeAttributes, ImageRegionsWithoutXpMakeTheDataNonExecutable) {
    // The arguments are base, region size and code size. Code takes 0x3000 of the 0x5000 bytes, so
    // data starts at 0x2003000 and is 0x2000 long. Get reports no execute-never attribute, so the
    // code can already run and the data is what needs changing.
    protect_image_regions(0x2000000, 0x5000, 0x3000);
    const std::vector<attribute_call> want = {{"Get", 0x2000000, 0x5000, 0},
                                              {"Set", 0x2000000, 0x3000, EFI_MEMORY_RO},
                                              {"Set", 0x2003000, 0x2000, EFI_MEMORY_XP}};
    EXPECT_EQ(protocol.calls(), want);
    EXPECT_EQ(fw.console_text(), "");
}

TEST_F(KernelCodeAttributes, ImageRegionsWithXpMakeTheCodeExecutableAndStop) {
    // With execute-never reported for the region, the data already has it and only the code is
    // cleared. The second bit shows that the choice tests for EFI_MEMORY_XP and not for equality.
    protocol.reported_attributes = EFI_MEMORY_XP | EFI_MEMORY_WB;
    protect_image_regions(0x2000000, 0x5000, 0x3000);
    const std::vector<attribute_call> want = {{"Get", 0x2000000, 0x5000, 0},
                                              {"Set", 0x2000000, 0x3000, EFI_MEMORY_RO},
                                              {"Clear", 0x2000000, 0x3000, EFI_MEMORY_XP}};
    EXPECT_EQ(protocol.calls(), want);
}

TEST(ImageRegions, FirstRefusalWarnsOnce) {
    struct refusal {
        const char* name;
        uint64_t reported;
        // Points at the status field of the double that this row makes fail.
        efi_status fake::memory_attribute::*member;
        // Counts the refused call too: Get is the first, the read-only Set the second and the
        // Clear the third, with nothing tried after the refusal.
        unsigned calls;
        std::string message;
    };
    const refusal cases[] = {
        {"get", 0, &fake::memory_attribute::get_status, 1,
         "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000003\r\n"},
        {"read-only", 0, &fake::memory_attribute::set_status, 2,
         "EFI stub: WARNING: Failed to remap code region read-only\r\n"},
        {"clear on code", EFI_MEMORY_XP, &fake::memory_attribute::clear_status, 3,
         "EFI stub: WARNING: Failed to remap code region executable\r\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware f;
        stub_system_table = f.system_table();
        fake::memory_attribute m;
        m.install(f);
        m.reported_attributes = c.reported;
        m.*c.member = EFI_UNSUPPORTED;
        protect_image_regions(0x2000000, 0x5000, 0x3000);
        EXPECT_EQ(m.calls().size(), c.calls);
        EXPECT_EQ(f.console_text(), c.message);
    }
    // The data half: a Set that is refused only on its second call.
    fake::firmware f;
    stub_system_table = f.system_table();
    fake::memory_attribute m;
    m.install(f);
    // set_status would already refuse the read-only Set, so the failure is placed on the third
    // protocol call: Get, Set on code, Set on data.
    f.fail_service(fake::service::ProtocolMember, 3, EFI_UNSUPPORTED);
    protect_image_regions(0x2000000, 0x5000, 0x3000);
    EXPECT_EQ(m.calls().size(), 3u);
    EXPECT_EQ(f.console_text(), "EFI stub: WARNING: Failed to remap data region non-executable\r\n");
    stub_system_table = nullptr;
}

TEST(ImageRegions, WithoutTheProtocolNothingHappens) {
    fake::firmware f;
    stub_system_table = f.system_table();
    protect_image_regions(0x2000000, 0x5000, 0x3000);
    EXPECT_EQ(f.calls_of(fake::service::LocateProtocol), 1u);
    // The lookup is the only firmware call made, so the function gives up silently once it fails.
    EXPECT_EQ(f.call_count(), 1u);
    EXPECT_EQ(f.console_text(), "");
    stub_system_table = nullptr;
}

// Code longer than the region: no data half, rather than a length that wrapped to nearly 4 GiB.
TEST_F(KernelCodeAttributes, ImageRegionsCodeLongerThanTheRegionLeavesNoData) {
    // In 32 bits 0x2000 - 0x3000 would be 0xfffff000. The length is held at 0 instead, and the Set
    // for the data is still issued, just past the code.
    protect_image_regions(0x2000000, 0x2000, 0x3000);
    ASSERT_EQ(protocol.calls().size(), 3u);
    EXPECT_EQ(protocol.calls()[2], (attribute_call{"Set", 0x2003000, 0, EFI_MEMORY_XP}));
}

}  // namespace
}  // namespace tarno
