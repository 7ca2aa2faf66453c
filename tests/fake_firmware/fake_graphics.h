// Graphics doubles for the firmware double: an EFI_GRAPHICS_OUTPUT_PROTOCOL instance with a list of modes,
// and an EFI_UGA_DRAW_PROTOCOL instance with one resolution. Their members go through firmware::enter
// (service::ProtocolMember, names "GOP.QueryMode", "GOP.SetMode", "UGA.GetMode"), so they are counted and
// can be made to fail like any service. See README.md next to this file.
#pragma once

#include <cstdint>
#include <vector>

#include "efi_stub/efi/efi.h"
#include "efi_stub/efi/efi_graphics.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace tarno::fake {

// One mode as the instance offers it.
struct graphics_mode {
    uint32_t width;
    uint32_t height;
    uint32_t pixel_format;        // the UEFI PixelFormat (any value, also unusable ones)
    efi_pixel_bitmask masks{};    // PixelInformation
    uint32_t pixels_per_scan_line = 0;  // 0: the width
    bool query_fails = false;     // QueryMode of this mode answers EFI_DEVICE_ERROR
};

// A graphics-output instance. `protocol` is the interface to install; it must stay where it is (the object
// is neither copied nor moved). QueryMode hands out a firmware pool (AllocatePool of the double, not counted
// as a call) that the caller must FreePool; SetMode switches Mode->Mode and Mode->Info.
struct graphics_output {
    efi_graphics_output_protocol protocol{};  // first, so that This leads back to the object
    efi_graphics_output_protocol_mode mode{};
    efi_graphics_output_mode_information current_info{};
    std::vector<graphics_mode> modes;
    bool set_mode_fails = false;       // SetMode answers EFI_DEVICE_ERROR and changes nothing
    std::vector<uint32_t> queried;     // mode numbers handed to QueryMode, in order
    std::vector<uint32_t> set_calls;   // mode numbers handed to SetMode, in order

    graphics_output(std::vector<graphics_mode> list, uint32_t current, uint64_t framebuffer_base);
    graphics_output(const graphics_output&) = delete;
    graphics_output& operator=(const graphics_output&) = delete;

    // Makes the instance's current mode the given one (as SetMode would), without a call.
    void select(uint32_t number);
    static efi_graphics_output_mode_information info_of(const graphics_mode& m);
};

// A UGA instance that answers GetMode with one resolution (or fails).
struct uga_draw {
    efi_uga_draw_protocol protocol{};
    uint32_t width;
    uint32_t height;
    bool get_mode_fails = false;
    uga_draw(uint32_t w, uint32_t h);
    uga_draw(const uga_draw&) = delete;
    uga_draw& operator=(const uga_draw&) = delete;
};

}  // namespace tarno::fake
