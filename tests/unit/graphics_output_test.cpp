// The display step against the firmware double: pixel arithmetic, the framebuffer description, instance and
// mode choice, the mode list with its key wait, the UGA fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/display/display_step.h"
#include "efi_stub/display/graphics_mode_choice.h"
#include "efi_stub/display/graphics_output.h"
#include "efi_stub/display/graphics_pixels.h"
#include "efi_stub/console/key_wait.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/display/uga_display.h"
#include "efi_stub/display/video_option.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_graphics.h"

using namespace tarno;
using fake::graphics_mode;
using fake::service;

namespace {

constexpr uint32_t rgb = PixelRedGreenBlueReserved8BitPerColor;
constexpr uint32_t bgr = PixelBlueGreenRedReserved8BitPerColor;
constexpr uint32_t bitmask = PixelBitMask;
constexpr uint32_t blt = PixelBltOnly;
// Red takes bits 11 to 15, green 5 to 10 and blue 0 to 4; there is no reserved field.
constexpr efi_pixel_bitmask masks_565{0xF800, 0x07E0, 0x001F, 0};

// ---------------------------------------------------------------- pixel arithmetic

TEST(GraphicsPixels, BitsPerPixelIsTheSpanOfAllMasks) {
    struct row {
        uint32_t format;
        efi_pixel_bitmask masks;
        uint8_t bits;
    };
    // Formats other than the bit mask count as 32 bits whatever their masks say, even the unknown
    // 7. For a bit mask the width runs from the lowest to the highest set bit of all masks
    // together: 0xF000 with 0xF spans bits 0 to 15 and gives 16, while a single bit 31 gives 1 and
    // empty masks give 0.
    const row rows[] = {
        {rgb, {0, 0, 0, 0}, 32},
        {bgr, {0xF, 0, 0, 0}, 32},
        {blt, {0, 0, 0, 0}, 32},
        {7, {0, 0, 0, 0}, 32},
        {bitmask, {0, 0, 0, 0}, 0},
        {bitmask, masks_565, 16},
        {bitmask, {0xF000, 0, 0, 0xF}, 16},
        {bitmask, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 32},
        {bitmask, {0, 0x80000000u, 0, 0}, 1},
        {bitmask, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, 30},
        {bitmask, {0x0F0, 0, 0, 0}, 4},
    };
    for (const row& r : rows)
        EXPECT_EQ(mode_bits_per_pixel(r.format, r.masks.RedMask, r.masks.GreenMask, r.masks.BlueMask,
                                      r.masks.ReservedMask),
                  r.bits)
            << "format " << r.format << " red " << std::hex << r.masks.RedMask;
}

TEST(GraphicsPixels, MaskToFieldIsASpanFromTheLowestBit) {
    struct row {
        uint32_t mask;
        uint8_t position, size;
    };
    // Each row is mask, position, size. Holes count towards the size: 0x8001 starts at bit 0 and
    // ends at bit 15, so its size is 16.
    const row rows[] = {{0, 0, 0},       {1, 0, 1},         {0xF800, 11, 5},   {0x07E0, 5, 6},
                        {0x001F, 0, 5},  {0x8001, 0, 16},   {0xFF000000, 24, 8}, {0x80000000u, 31, 1},
                        {0xFFFFFFFFu, 0, 32}};
    for (const row& r : rows) {
        // The odd starting values show that both outputs are written even for mask 0, where
        // position and size must become 0.
        uint8_t position = 0xee, size = 0xee;
        mask_to_field(r.mask, &position, &size);
        EXPECT_EQ(position, r.position) << std::hex << r.mask;
        EXPECT_EQ(size, r.size) << std::hex << r.mask;
    }
}

// ---------------------------------------------------------------- fixture

std::string without_cr(std::string s) {
    // Carriage returns are dropped so that the expected console texts can end their lines with a
    // plain newline.
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

// Connects the code under test with a fake firmware through the stub's globals and offers helpers
// to install display protocols and run the routines. GoogleTest builds a new fixture for each
// test, so handles, call counts and the display block start fresh. The firmware is declared first
// and therefore destroyed last, after the protocol doubles.
struct GraphicsOutput : ::testing::Test {
    fake::firmware fw;
    display_info_block display{};
    // Held by pointer because the firmware stores the address of each double's protocol member,
    // and the add functions hand out references; growth of the vector must not move the objects.
    std::vector<std::unique_ptr<fake::graphics_output>> gops;
    std::vector<std::unique_ptr<fake::uga_draw>> ugas;

    GraphicsOutput() {
        stub_system_table = fw.system_table();
        graphics_request = {};
        // High enough for error lines to reach the console. Tests that lower it need not restore
        // it, since the next fixture sets it again.
        log_threshold = 7;
    }
    // Each test also passes through these checks: a pool still allocated, or a free the firmware
    // did not accept, fails it even when its own expectations hold.
    ~GraphicsOutput() override {
        EXPECT_TRUE(fw.live_pools().empty()) << "pools left behind";
        EXPECT_EQ(fw.bad_frees(), 0u);
        stub_system_table = nullptr;
        graphics_request = {};
    }

    // An instance on a handle of its own (marked as the console output when asked).
    fake::graphics_output& add_gop(std::vector<graphics_mode> modes, uint32_t current, bool console = false,
                                   uint64_t base = 0x80000000) {
        gops.push_back(std::make_unique<fake::graphics_output>(std::move(modes), current, base));
        efi_handle h = fw.new_handle();
        fw.install_protocol(h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gops.back()->protocol);
        // The marker has no interface, so only its presence on the handle can tell the console's
        // instance from the others.
        if (console) fw.install_protocol(h, console_output_marker_guid, nullptr);
        return *gops.back();
    }
    fake::uga_draw& add_uga(uint32_t w, uint32_t h, bool pci) {
        ugas.push_back(std::make_unique<fake::uga_draw>(w, h));
        efi_handle handle = fw.new_handle();
        fw.install_protocol(handle, EFI_UGA_DRAW_PROTOCOL_GUID, &ugas.back()->protocol);
        // Puts the PCI protocol on the same handle as the UGA one, which is what the fallback's
        // preference depends on. The UGA pointer merely fills the interface argument.
        if (pci) fw.install_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID, &ugas.back()->protocol);
        return *ugas.back();
    }

    // The usual sizing call: with no buffer and size 0 the firmware reports the bytes it needs
    // through size. The status is dropped because an error is the normal answer here. This call
    // counts as a LocateHandle call, which matters to tests that fail a call by its number.
    uint32_t handle_bytes() {
        efi_uintn size = 0;
        (void)fw.boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                                               nullptr);
        return size;
    }
    // Does the sizing call first and then the routine's own filling call, so a run that gets that
    // far makes two LocateHandle calls.
    efi_status configure() {
        return configure_graphics_output(&display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_bytes());
    }
    // Parses a "video=efifb:" text and runs the graphics-output routine.
    efi_status configure_with(const char* option) {
        // Parsing leaves its result in the global graphics_request, so it must come before the
        // routine that reads it.
        parse_video_option(option);
        return configure();
    }
    std::string console() const { return without_cr(fw.console_text()); }
    // Compares raw bytes, so a stray write to any field of the block is noticed, not just to those
    // a test names.
    bool display_is_zero() const {
        static const display_info_block zero{};
        return memcmp(&display, &zero, sizeof display) == 0;
    }
    unsigned member_calls(const char* name) const {
        unsigned n = 0;
        for (const auto& c : fw.calls())
            if (c.what == service::ProtocolMember && std::string(c.name) == name) ++n;
        return n;
    }
};

// The index in this list is the mode number, and many tests name modes by it, so the order must
// stay. Mode 4 repeats the size of 2 with red first, mode 5 repeats that of 1 at 16 bits, and mode
// 6 repeats that of 3 but is unusable.
std::vector<graphics_mode> ovmf_like_modes() {
    return {
        {640, 480, bgr},   // 0
        {800, 600, bgr},   // 1
        {1024, 768, bgr},  // 2
        {1280, 1024, bgr}, // 3
        {1024, 768, rgb},  // 4
        {800, 600, bitmask, masks_565},  // 5
        {1280, 1024, blt}, // 6
    };
}

// ---------------------------------------------------------------- the framebuffer description

TEST_F(GraphicsOutput, DescribesAFramebufferByteForByte) {
    // The scan line is 1056 pixels for a width of 1024, so a stride wrongly taken from the width
    // would show.
    add_gop({{1024, 768, bgr, {}, 1056}}, 0, true, 0xc0000000);
    memset(&display, 0x5a, sizeof display);  // bytes the description does not own stay as they were
    ASSERT_EQ(configure(), EFI_SUCCESS);
    display_info_block expected;
    memset(&expected, 0x5a, sizeof expected);
    expected.display_type = 0x70;
    expected.framebuffer_width = 1024;
    expected.framebuffer_height = 768;
    expected.framebuffer_depth = 32;
    expected.framebuffer_base = 0xc0000000;
    // 1056 pixels of 4 bytes give 4224 bytes per line; times 768 lines this makes a memory size of
    // 3244032 bytes.
    expected.framebuffer_stride = 1056 * 4;
    expected.framebuffer_memory_size = 768 * 1056 * 4;
    // Pairs of size and position for red, green, blue and reserved: red is 8 bits at bit 16, blue
    // 8 bits at bit 0.
    const uint8_t layout[8] = {8, 16, 8, 8, 8, 0, 8, 24};
    memcpy(expected.color_layout, layout, 8);
    expected.framebuffer_page_count = 1;
    expected.framebuffer_capability_bits = 1;
    expected.framebuffer_base_high = 0;
    EXPECT_EQ(memcmp(&display, &expected, sizeof display), 0);
    EXPECT_EQ(fw.calls_of(service::FreePool), 1u);  // the handle buffer
}

TEST_F(GraphicsOutput, ColourLayoutsAndDepths) {
    struct row {
        graphics_mode mode;
        uint8_t layout[8];
        uint16_t depth, stride;
    };
    // The stride follows from the described depth times the pixels per scan line, over 8. The 565
    // row gives 16 * 808 / 8 = 1616; the row with the gap has depth 4 + 4 = 8 and so 800 bytes,
    // although its masks span 16 bits.
    const row rows[] = {
        {{800, 600, rgb, {}, 800}, {8, 0, 8, 8, 8, 16, 8, 24}, 32, 3200},
        {{800, 600, bgr, {}, 800}, {8, 16, 8, 8, 8, 0, 8, 24}, 32, 3200},
        {{800, 600, bitmask, masks_565, 808}, {5, 11, 6, 5, 5, 0, 0, 0}, 16, 2 * 808},
        // The described depth sums the four sizes; the gap between the masks does not count.
        {{800, 600, bitmask, {0xF000, 0, 0, 0xF}, 800}, {4, 12, 0, 0, 0, 0, 4, 0}, 8, 800},
        {{640, 480, bitmask, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, 641},
         {10, 20, 10, 10, 10, 0, 2, 30}, 32, 641 * 4},
        // 24 bits per pixel: the stride is in bytes, rounded down.
        {{640, 480, bitmask, {0xFF0000, 0xFF00, 0xFF, 0}, 643}, {8, 16, 8, 8, 8, 0, 0, 0}, 24, (24 * 643) >> 3},
    };
    for (const row& r : rows) {
        // The double stands alone here with no handle installed, because describe_graphics_mode
        // takes the protocol directly.
        fake::graphics_output gop({r.mode}, 0, 0x90000000);
        memset(&display, 0, sizeof display);
        describe_graphics_mode(&display, &gop.protocol);
        EXPECT_EQ(memcmp(display.color_layout, r.layout, 8), 0) << r.mode.width << " format " << r.mode.pixel_format;
        EXPECT_EQ(display.framebuffer_depth, r.depth);
        EXPECT_EQ(display.framebuffer_stride, r.stride);
        EXPECT_EQ(display.framebuffer_memory_size, uint32_t(r.mode.height) * r.stride);
    }
}

TEST_F(GraphicsOutput, FramebufferAbove4GiBAndTruncatedFields) {
    // Widths, heights and the stride keep their low 16 bits; the memory size is computed from the stored
    // values.
    fake::graphics_output gop({{0x10320, 0x10258, rgb, {}, 0x4100}}, 0, 0x1234567890ull);
    describe_graphics_mode(&display, &gop.protocol);
    EXPECT_EQ(display.framebuffer_base, 0x34567890u);
    EXPECT_EQ(display.framebuffer_base_high, 0x12u);
    // A base with a nonzero high half adds bit 1 to the bit 0 that a framebuffer below 4 GiB has
    // as well.
    EXPECT_EQ(display.framebuffer_capability_bits, 3u);
    EXPECT_EQ(display.framebuffer_width, 0x320);
    EXPECT_EQ(display.framebuffer_height, 0x258);
    // 0x4100 pixels of 4 bytes make 0x10400, of which 0x400 = 1024 is stored. The memory size is
    // then 600 * 1024 and not the product of the full values.
    EXPECT_EQ(display.framebuffer_stride, uint16_t(0x4100 * 4));
    EXPECT_EQ(display.framebuffer_memory_size, 0x258u * uint16_t(0x4100 * 4));
}

// ---------------------------------------------------------------- instance choice

TEST_F(GraphicsOutput, ConsoleInstanceWinsElseFirstUsable) {
    add_gop({{640, 480, bgr}}, 0);                       // usable, first
    add_gop({{800, 600, blt}}, 0, true);                 // marked, but its current mode is blt
    add_gop({{1024, 768, bgr}}, 0);                      // usable, second
    ASSERT_EQ(configure(), EFI_SUCCESS);
    // The marked instance is out because of its current mode, so the choice falls back to the
    // first usable one in handle order, not the last.
    EXPECT_EQ(display.framebuffer_width, 640);

    // Installed last, yet it must win over two usable instances found before it, so the walk may
    // not stop at the first usable one.
    add_gop({{1280, 1024, bgr}}, 0, true);               // usable and marked
    memset(&display, 0, sizeof display);
    ASSERT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(display.framebuffer_width, 1280);
}

TEST_F(GraphicsOutput, BltOnlyCurrentModeIsNeverChosenWhateverItsOtherModes) {
    // Its mode 1 would be usable, but the choice looks at the current mode alone, so even the
    // console mark does not help.
    add_gop({{640, 480, blt}, {800, 600, bgr}}, 0, true);
    add_gop({{1024, 768, 4}}, 0);  // above PixelBltOnly
    add_gop({{1024, 768, 0xFFFFFFFFu}}, 0);  // negative as a signed number: usable
    ASSERT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(display.framebuffer_width, 1024);
    EXPECT_EQ(display.framebuffer_depth, 32);
    // An accepted format that is neither red-first nor a bit mask is described as blue-first with
    // 32 bits.
    const uint8_t blue_first[8] = {8, 16, 8, 8, 8, 0, 8, 24};
    EXPECT_EQ(memcmp(display.color_layout, blue_first, 8), 0);
}

TEST_F(GraphicsOutput, NoUsableInstanceLeavesTheBlockAlone) {
    add_gop({{640, 480, blt}}, 0, true);
    add_gop({{640, 480, 9}}, 0);
    EXPECT_EQ(configure(), EFI_NOT_FOUND);
    EXPECT_TRUE(display_is_zero());
    EXPECT_EQ(fw.pools_allocated(), fw.pools_freed());
}

TEST_F(GraphicsOutput, FirmwareFailuresReturnTheirStatusAndReleaseTheBuffer) {
    add_gop({{640, 480, bgr}}, 0, true);
    // Taken once, ahead of the faults, so that the failures below hit the calls of the routine and
    // not the sizing call.
    const uint32_t bytes = handle_bytes();
    fw.fail_service(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(configure_graphics_output(&display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, bytes),
              EFI_OUT_OF_RESOURCES);
    fw.clear_faults();
    // Call numbers count from the start of the test. The run above ended at AllocatePool, before
    // it reached its filling LocateHandle, so the filling call of this run is number 2.
    fw.fail_service(service::LocateHandle, 2, EFI_DEVICE_ERROR);  // the first was handle_bytes()
    EXPECT_EQ(configure_graphics_output(&display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, bytes), EFI_DEVICE_ERROR);
    EXPECT_TRUE(display_is_zero());
    EXPECT_EQ(fw.pools_allocated(), fw.pools_freed());
    // A HandleProtocol refusal skips the handle.
    fw.clear_faults();
    fw.fail_service_always(service::HandleProtocol, EFI_UNSUPPORTED);
    EXPECT_EQ(configure_graphics_output(&display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, bytes), EFI_NOT_FOUND);
}

TEST_F(GraphicsOutput, ASizeLargerThanTheHandlesWalksOnlyWhatTheFirmwareReturned) {
    add_gop({{640, 480, bgr}}, 0);
    // Room for three handles, one reported: the other two slots hold pool filler and are never used.
    ASSERT_EQ(configure_graphics_output(&display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, 3 * 4 + 2), EFI_SUCCESS);
    EXPECT_EQ(display.framebuffer_width, 640);
    // Both calls belong to the single reported handle; a walk over the filler slots would raise
    // the count.
    EXPECT_EQ(fw.calls_of(service::HandleProtocol), 2u);
}

// A firmware whose filling LocateHandle reports more bytes than the buffer holds: the walk stays inside the
// buffer (the sanitizer sees any read past the pool), for graphics output and UGA alike.
decltype(efi_boot_services::LocateHandle) original_locate_handle;
// A plain function is needed to fit the service table, so the original pointer is kept in a
// variable outside it. Only a successful call with a buffer is overstated, by 64 bytes or 16
// four-byte handles; the sizing call stays truthful, so the buffer is allocated at its real size.
efi_status EFIAPI overstating_locate_handle(efi_locate_search_type type, const efi_guid* guid, void* key,
                                            efi_uintn* size, efi_handle* buffer) {
    const efi_status s = original_locate_handle(type, guid, key, size, buffer);
    if (buffer && s == EFI_SUCCESS) *size += 64;
    return s;
}

TEST_F(GraphicsOutput, AnOverstatedHandleListIsWalkedOnlyInsideTheBuffer) {
    add_gop({{640, 480, bgr}}, 0);  // not on the console: the walk goes on to the end
    add_uga(800, 600, false);
    // Must be saved before the table entry is replaced, since the replacement calls through it.
    original_locate_handle = fw.boot_services()->LocateHandle;
    fw.boot_services()->LocateHandle = overstating_locate_handle;
    EXPECT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(display.framebuffer_width, 640);
    // Cleared so that the width checked below can only come from the UGA routine.
    memset(&display, 0, sizeof display);
    uga_display_fallback(&display);
    EXPECT_EQ(display.framebuffer_width, 800);
    fw.boot_services()->LocateHandle = original_locate_handle;
}

// ---------------------------------------------------------------- mode choice: numbers

TEST_F(GraphicsOutput, ModeNumberRequests) {
    struct row {
        const char* option;
        uint32_t described_width;
        std::vector<uint32_t> set_calls;
        const char* message;
    };
    std::vector<graphics_mode> modes = ovmf_like_modes();
    modes[3].query_fails = true;
    // Modes run from 0 to 6, so 7 is the first invalid number and 4294967295 the largest that 32
    // bits hold. Each refusal prints its own message and makes no SetMode call, and the current
    // mode, 640 wide, is described.
    const row rows[] = {
        {"mode=2", 1024, {2}, nullptr},
        {"mode=0x1", 800, {1}, nullptr},
        {"mode=0", 640, {}, nullptr},  // the current mode: no query, no SetMode
        {"mode=7", 640, {}, "EFI stub: ERROR: Requested mode is invalid\n"},
        {"mode=4294967295", 640, {}, "EFI stub: ERROR: Requested mode is invalid\n"},
        {"mode=3", 640, {}, "EFI stub: ERROR: Couldn't get mode information\n"},
        {"mode=6", 640, {}, "EFI stub: ERROR: Invalid PixelFormat\n"},
        {"mode=5", 800, {5}, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.option);
        fw.clear_console();
        graphics_request = {};
        // Destroys the previous row's double. Its protocol was uninstalled at the end of that row,
        // so the firmware no longer hands out its address.
        gops.clear();
        fake::graphics_output& gop = add_gop(modes, 0, true);
        memset(&display, 0, sizeof display);
        // A request that cannot be met is not an error for the caller: the status is success in
        // all rows, and only the message and the described width differ.
        ASSERT_EQ(configure_with(r.option), EFI_SUCCESS);
        EXPECT_EQ(gop.set_calls, r.set_calls);
        EXPECT_EQ(display.framebuffer_width, r.described_width);
        EXPECT_EQ(console(), r.message ? r.message : "");
        if (std::string(r.option) == "mode=0") {
            EXPECT_TRUE(gop.queried.empty());
        }
        // Each handle installed by an earlier row is stale now; keep only this instance's handle.
        fw.uninstall_protocol(fw.handles().back(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
    }
}

TEST_F(GraphicsOutput, ErrorMessagesFollowTheLogThreshold) {
    add_gop(ovmf_like_modes(), 0, true);
    // A message is printed only when its level is below the threshold, and errors have level 3.
    // The invalid request is still refused, just silently.
    log_threshold = 3;
    ASSERT_EQ(configure_with("mode=9"), EFI_SUCCESS);
    EXPECT_EQ(console(), "");
}

TEST_F(GraphicsOutput, FailedSetModeDescribesWhatTheInstanceReports) {
    fake::graphics_output& gop = add_gop(ovmf_like_modes(), 1, true);
    gop.set_mode_fails = true;
    ASSERT_EQ(configure_with("mode=2"), EFI_SUCCESS);
    EXPECT_EQ(gop.set_calls, std::vector<uint32_t>{2});
    EXPECT_EQ(console(), "EFI stub: ERROR: Failed to set requested mode\n");
    // The instance stayed in mode 1, so 800 is described and not the requested 1024; a failed
    // switch must not leave a description of a mode that is not on.
    EXPECT_EQ(display.framebuffer_width, 800);
}

// ---------------------------------------------------------------- mode choice: resolutions and auto

TEST_F(GraphicsOutput, ResolutionRequests) {
    struct row {
        const char* option;
        uint32_t current;
        std::vector<uint32_t> set_calls;
        bool not_found;
        // Rows that give no list of their own use the common one; the last three rows replace it.
        std::vector<graphics_mode> modes = ovmf_like_modes();
    };
    // Matching sizes ahead of the usable match: a blt-only mode, then one whose query fails.
    std::vector<graphics_mode> skipped = {{640, 480, bgr}, {1280, 1024, blt}, {1280, 1024, bgr}, {1280, 1024, bgr}};
    skipped[2].query_fails = true;
    const row rows[] = {
        {"1024x768", 0, {2}, false},       // the first match in ascending order
        {"1024x768-rgb", 0, {4}, false},   // a blue-first mode of the same size does not match
        {"1024x768-bgr", 4, {2}, false},
        {"1024x768-rgb", 2, {4}, false},   // the blue-first current mode of that size does not match
        {"1024x768-32", 0, {2}, false},
        {"1024x768", 2, {}, false},        // the current mode matches: no SetMode
        {"1024x768", 4, {}, false},
        {"800x600-16", 0, {5}, false},     // only a bit-mask mode has another depth
        {"800x600-rgb", 0, {}, true},
        {"1280x1024-bgr", 0, {3}, false},  // mode 6 (blt) would be second
        {"1280x1024-32", 1, {3}, false},
        {"1600x1200", 0, {}, true},
        {"800x600-24", 0, {}, true},
        {"1280x1024", 0, {3}, false, skipped},
        {"1280x1024-32", 0, {3}, false, skipped},
        {"1280x1024-bgr", 0, {3}, false, skipped},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.option);
        fw.clear_console();
        graphics_request = {};
        fake::graphics_output gop(r.modes, r.current, 0x80000000);
        parse_video_option(r.option);
        const uint32_t chosen = choose_graphics_mode(&gop.protocol, graphics_request);
        // choose_graphics_mode only returns a number. A result equal to the current mode means no
        // SetMode, which the rows write as an empty list.
        EXPECT_EQ(chosen == r.current ? std::vector<uint32_t>{} : std::vector<uint32_t>{chosen}, r.set_calls);
        EXPECT_EQ(console(), r.not_found ? "EFI stub: ERROR: Couldn't find requested mode\n" : "");
    }
}

TEST_F(GraphicsOutput, ResolutionMatchingTheCurrentModeQueriesNothing) {
    fake::graphics_output& gop = add_gop(ovmf_like_modes(), 2, true);
    ASSERT_EQ(configure_with("1024x768-bgr"), EFI_SUCCESS);
    // The current mode's data is read from what the instance already reports, so a match there
    // needs neither a query nor a mode switch.
    EXPECT_TRUE(gop.queried.empty());
    EXPECT_TRUE(gop.set_calls.empty());
    EXPECT_EQ(member_calls("GOP.SetMode"), 0u);
}

TEST_F(GraphicsOutput, AutoPicksTheLargestThenDeepestAndKeepsTies) {
    struct row {
        std::vector<graphics_mode> modes;
        uint32_t current;
        uint32_t chosen;
    };
    const graphics_mode small{640, 480, bgr};
    const graphics_mode big{1280, 1024, bgr};
    const graphics_mode big_16{1280, 1024, bitmask, masks_565};
    // This mode and the next have larger areas than 1280 x 1024, so either would win if unusable
    // or unqueryable modes were counted.
    const graphics_mode big_blt{1920, 1080, blt};
    graphics_mode big_broken{1920, 1200, bgr};
    big_broken.query_fails = true;
    // Area is compared first, then bits per pixel. The current mode is kept on a full tie, as in
    // the second row, but gives way when only its depth is lower: in the fourth row the 16-bit
    // mode 1 loses to mode 0.
    const row rows[] = {
        {{small, big, big}, 0, 1},          // two of the largest area: the lower number
        {{big, small, big}, 2, 2},          // the current mode has that area and depth: it stays
        {{small, big_16, big}, 0, 2},       // equal area, more bits per pixel
        {{big, big_16, small}, 1, 0},
        {{small, big_blt, big_broken}, 0, 0},  // unusable and unqueryable modes take no part
        {{big_16, small}, 0, 0},
        {{small}, 0, 0},
    };
    for (const row& r : rows) {
        graphics_request = {};
        fake::graphics_output gop(r.modes, r.current, 0x80000000);
        parse_video_option("auto");
        EXPECT_EQ(choose_graphics_mode(&gop.protocol, graphics_request), r.chosen);
    }
    EXPECT_EQ(console(), "");
    // Every queried record went back to the firmware.
    EXPECT_TRUE(fw.live_pools().empty());
}

// ---------------------------------------------------------------- the mode list

TEST_F(GraphicsOutput, ListPrintsEveryModeThenWaitsForAKey) {
    std::vector<graphics_mode> modes = ovmf_like_modes();
    modes[3].query_fails = true;
    // An unknown pixel format: it is listed as "xxx" and marked unusable.
    modes.push_back({320, 200, 5});
    fake::graphics_output& gop = add_gop(modes, 1, true);
    // Queued before the run, so the key is already there when the wait begins.
    fw.queue_key(0, u'x');
    ASSERT_EQ(configure_with("list"), EFI_SUCCESS);
    // Mode 3 has no line because its query fails, but the heading still counts it in 0-7. The
    // bit-mask mode shows its depth, 16, where the others show a colour order.
    EXPECT_EQ(console(),
              "Available graphics modes are 0-7\n"
              "  * = current mode\n"
              "  - = unusable mode\n"
              "Mode   0   : Resolution 640x480-bgr\n"
              "Mode   1 * : Resolution 800x600-bgr\n"
              "Mode   2   : Resolution 1024x768-bgr\n"
              "Mode   4   : Resolution 1024x768-rgb\n"
              "Mode   5   : Resolution 800x600-16\n"
              "Mode   6  -: Resolution 1280x1024-blt\n"
              "Mode   7  -: Resolution 320x200-xxx\n"
              "\n"
              "Press any key to continue (or wait 10 seconds)\n");
    EXPECT_EQ(fw.elapsed_microseconds(), 0u);  // the key ended the wait at once
    EXPECT_TRUE(gop.set_calls.empty());
    // The list changes nothing: mode 1, current before the call, is the one described.
    EXPECT_EQ(display.framebuffer_width, 800);
}

TEST_F(GraphicsOutput, ListWithoutAKeyWaitsTenSeconds) {
    add_gop({{640, 480, bitmask, {0, 0, 0, 0}}}, 0, true);
    ASSERT_EQ(configure_with("list"), EFI_SUCCESS);
    EXPECT_NE(console().find("Mode   0 * : Resolution 640x480-\n"), std::string::npos);  // depth 0 prints nothing
    EXPECT_EQ(console().find("Unable to read key"), std::string::npos);
    // The ten seconds come from the timer event, so the clock moves on although Stall is never
    // called. Running out of time is not a failed key read and prints no error.
    EXPECT_EQ(fw.elapsed_microseconds(), 10000000u);
    EXPECT_EQ(fw.calls_of(service::Stall), 0u);
}

TEST_F(GraphicsOutput, ListWithoutConsoleInputStallsTenSeconds) {
    add_gop({{640, 480, bgr}}, 0, true);
    // Without console input there is nothing to wait on, so the code reports an error and spends
    // the ten seconds in Stall.
    fw.system_table()->ConIn = nullptr;
    ASSERT_EQ(configure_with("list"), EFI_SUCCESS);
    const std::string text = console();
    const std::string tail =
        "Press any key to continue (or wait 10 seconds)\n"
        "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n";
    // Guards the subtraction below, which would wrap to a huge offset if the text were shorter
    // than the tail.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(fw.calls_of(service::Stall), 1u);
    EXPECT_EQ(fw.elapsed_microseconds(), 10000000u);
}

TEST_F(GraphicsOutput, ListLinesIgnoreTheLogThresholdButItsErrorDoesNot) {
    add_gop({{640, 480, bgr}}, 0, true);
    fw.system_table()->ConIn = nullptr;
    log_threshold = 3;  // level 3 is no longer printed
    ASSERT_EQ(configure_with("list"), EFI_SUCCESS);
    EXPECT_EQ(console(),
              "Available graphics modes are 0-0\n"
              "  * = current mode\n"
              "  - = unusable mode\n"
              "Mode   0 * : Resolution 640x480-bgr\n"
              "\n"
              "Press any key to continue (or wait 10 seconds)\n");
    EXPECT_EQ(fw.calls_of(service::Stall), 1u);  // the silent error still waits
    EXPECT_EQ(fw.elapsed_microseconds(), 10000000u);
}

TEST_F(GraphicsOutput, ListThenAutoIsAutoAlone) {
    fake::graphics_output& gop = add_gop(ovmf_like_modes(), 0, true);
    // Only parsed, not run: the second option must replace this one, so no list is printed and no
    // key is awaited.
    parse_video_option("list");
    ASSERT_EQ(configure_with("auto"), EFI_SUCCESS);
    EXPECT_EQ(console(), "");
    // Mode 6 has the same area but is unusable, which leaves mode 3 as the largest.
    EXPECT_EQ(gop.set_calls, std::vector<uint32_t>{3});
    EXPECT_EQ(display.framebuffer_width, 1280);
}

// ---------------------------------------------------------------- key wait

TEST_F(GraphicsOutput, KeyWaitResultsAndTheTimerAlwaysClosed) {
    efi_input_key key{};
    EXPECT_EQ(wait_for_key_or_timeout(250, &key), EFI_TIMEOUT);
    EXPECT_EQ(fw.elapsed_microseconds(), 250u);
    fw.queue_key(0x17, 0);
    EXPECT_EQ(wait_for_key_or_timeout(250, &key), EFI_SUCCESS);
    EXPECT_EQ(key.ScanCode, 0x17);
    // Both the timeout and the key press closed their timer event, one each.
    EXPECT_EQ(fw.calls_of(service::CloseEvent), 2u);

    // Fault numbers count the calls made so far in this test. Two waits have created one event
    // each, so the next creation is the third.
    fw.fail_service(service::CreateEvent, 3, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(wait_for_key_or_timeout(250, &key), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.calls_of(service::CloseEvent), 2u);  // nothing to close
    // The wait that failed in CreateEvent never reached SetTimer, so this is the third SetTimer
    // call, and by the same reasoning the third WaitForEvent below.
    fw.fail_service(service::SetTimer, 3, EFI_DEVICE_ERROR);
    EXPECT_EQ(wait_for_key_or_timeout(250, &key), EFI_DEVICE_ERROR);
    fw.fail_service(service::WaitForEvent, 3, EFI_INVALID_PARAMETER);
    EXPECT_EQ(wait_for_key_or_timeout(250, &key), EFI_INVALID_PARAMETER);
    // Only the wait that got a key has read one, as a timeout reads nothing; the next read is
    // therefore the second.
    fw.fail_service(service::ReadKeyStroke, 2, EFI_DEVICE_ERROR);
    fw.queue_key(0, u'a');
    EXPECT_EQ(wait_for_key_or_timeout(250, &key), EFI_DEVICE_ERROR);
    // The failures in SetTimer, WaitForEvent and ReadKeyStroke each add one close to the earlier
    // two, so an event once created is closed on these paths too.
    EXPECT_EQ(fw.calls_of(service::CloseEvent), 5u);
}

TEST_F(GraphicsOutput, KeyWaitTimerCountsIn100NanosecondUnits) {
    efi_input_key key{};
    // 4294967295 microseconds do not fit 32 bits once in 100-ns units.
    EXPECT_EQ(wait_for_key_or_timeout(0xFFFFFFFFu, &key), EFI_TIMEOUT);
    // In timer units this is 42949672950. Cut to 32 bits it would be 4294967286 and the wait would
    // end after about a tenth of the time.
    EXPECT_EQ(fw.elapsed_microseconds(), 0xFFFFFFFFull);
}

// ---------------------------------------------------------------- UGA fallback and the display step

TEST_F(GraphicsOutput, UgaWalk) {
    struct uga_spec {
        uint32_t w, h;
        bool pci, fails;
    };
    struct row {
        std::vector<uga_spec> ugas;
        uint16_t width, height;  // 0 x 0: the block stays zero
    };
    // The first instance that answers GetMode is taken, and a later one replaces it only if it has
    // PCI. Once a PCI one is taken the walk ends. In the last row the width keeps its low 16 bits,
    // 0x500, and a height of 0 alone does not stop the block from being described.
    const row rows[] = {
        {{}, 0, 0},
        {{{800, 600, false, false}}, 800, 600},
        {{{800, 600, false, false}, {1024, 768, false, false}}, 800, 600},    // later non-PCI ones are skipped
        {{{800, 600, false, false}, {1024, 768, true, false}}, 1024, 768},    // a later PCI one overrides
        {{{800, 600, true, false}, {1024, 768, true, false}}, 800, 600},      // a PCI one ends the walk
        {{{800, 600, false, true}, {640, 480, false, false}}, 640, 480},      // a failed GetMode is skipped
        {{{0, 0, false, false}}, 0, 0},
        {{{0x10500, 0, false, false}}, 0x500, 0},
    };
    for (const row& r : rows) {
        fake::firmware& f = fw;
        // Takes the earlier rows' instances off their handles; otherwise the walk would find them
        // first. The doubles themselves live on in the fixture's vector.
        for (efi_handle h : f.handles()) f.uninstall_protocol(h, EFI_UGA_DRAW_PROTOCOL_GUID);
        for (const uga_spec& u : r.ugas) add_uga(u.w, u.h, u.pci).get_mode_fails = u.fails;
        memset(&display, 0, sizeof display);
        uga_display_fallback(&display);
        if (r.width == 0 && r.height == 0) {
            EXPECT_TRUE(display_is_zero());
            continue;
        }
        // The fallback fills in only type, size, depth and colour layout; framebuffer base, stride
        // and memory size must stay zero.
        display_info_block expected{};
        expected.display_type = 0x70;
        expected.framebuffer_width = r.width;
        expected.framebuffer_height = r.height;
        expected.framebuffer_depth = 32;
        const uint8_t layout[8] = {0x08, 0x10, 0x08, 0x08, 0x08, 0x00, 0x08, 0x18};
        memcpy(expected.color_layout, layout, 8);
        EXPECT_EQ(memcmp(&display, &expected, sizeof display), 0) << r.width << "x" << r.height;
    }
    EXPECT_EQ(console(), "");
}

TEST_F(GraphicsOutput, UgaFailuresLeaveTheBlockZero) {
    add_uga(800, 600, false);
    // Covers a refused sizing call and a refused allocation; the filling call needs a fault of its
    // own below.
    for (service s : {service::LocateHandle, service::AllocatePool}) {
        fw.clear_faults();
        fw.fail_service_always(s, EFI_DEVICE_ERROR);
        uga_display_fallback(&display);
        EXPECT_TRUE(display_is_zero());
    }
    fw.clear_faults();
    // Counted from the calls made so far: the next LocateHandle is the sizing call, the one after
    // it fills the buffer.
    fw.fail_service(service::LocateHandle, fw.calls_of(service::LocateHandle) + 2, EFI_DEVICE_ERROR);
    uga_display_fallback(&display);
    EXPECT_TRUE(display_is_zero());
}

TEST_F(GraphicsOutput, DisplayStepPrefersGraphicsOutputThenUga) {
    add_uga(1600, 1200, true);
    // The filler shows that describe_display clears the block itself: fields the UGA path does not
    // set, such as the base, must read 0 and not 0x33.
    memset(&display, 0x33, sizeof display);
    describe_display(&display);  // no graphics output at all
    EXPECT_EQ(display.framebuffer_width, 1600);
    EXPECT_EQ(display.framebuffer_base, 0u);
    EXPECT_EQ(display.cursor_column, 0);

    add_gop({{640, 480, blt}}, 0, true);  // nothing usable
    describe_display(&display);
    EXPECT_EQ(display.framebuffer_width, 1600);

    // Not marked as the console's instance, yet a usable graphics output still goes before UGA,
    // even one on a PCI handle.
    add_gop({{1024, 768, rgb}}, 0);
    describe_display(&display);
    EXPECT_EQ(display.framebuffer_width, 1024);
    EXPECT_EQ(display.framebuffer_base, 0x80000000u);
}

TEST_F(GraphicsOutput, DisplayStepWithNothingUsableAndUgaAtZeroLeavesTheBlockZero) {
    add_gop({{640, 480, blt}}, 0, true);
    // The UGA instance answers, but with size 0 x 0, which counts as nothing found; the type and
    // layout must stay zero too.
    add_uga(0, 0, true);
    memset(&display, 0x33, sizeof display);
    describe_display(&display);
    EXPECT_TRUE(display_is_zero());
}

TEST_F(GraphicsOutput, DisplayStepSizingAnswers) {
    add_uga(1600, 1200, false);
    add_gop({{1024, 768, rgb}}, 0, true);
    // Sizing answers success: nothing is described, no fallback.
    fw.fail_service(service::LocateHandle, 1, EFI_SUCCESS);
    memset(&display, 0x33, sizeof display);
    describe_display(&display);
    EXPECT_TRUE(display_is_zero());
    // Any other answer: the UGA fallback.
    fw.clear_faults();
    // Clearing the faults does not reset the call counts, so the number is taken relative to the
    // calls already made.
    fw.fail_service(service::LocateHandle, fw.calls_of(service::LocateHandle) + 1, EFI_DEVICE_ERROR);
    describe_display(&display);
    EXPECT_EQ(display.framebuffer_width, 1600);
    // An error inside the graphics-output routine: the UGA fallback.
    fw.clear_faults();
    // The fault hits this one allocation only, so the one the UGA fallback makes afterwards
    // succeeds and 1600 is described.
    fw.fail_service(service::AllocatePool, fw.calls_of(service::AllocatePool) + 1, EFI_OUT_OF_RESOURCES);
    describe_display(&display);
    EXPECT_EQ(display.framebuffer_width, 1600);
}

}  // namespace
