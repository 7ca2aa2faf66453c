/*
 * Emulates the UEFI graphics output and UGA draw protocols for tests, answering from mode lists
 * and flags held in ordinary C++ objects. The constructors point a protocol table at the static
 * entries, and each entry casts the protocol pointer it receives back to the owning object. Calls
 * to the modelled members first pass through the live firmware double, so one must exist by then.
 * Mode changes go through select, which rewrites the published mode data in place.
 */
#include "tests/fake_firmware/fake_graphics.h"

#include <gtest/gtest.h>

namespace tarno::fake {

namespace {

// Returns from the enclosing entry when a failure is injected, so the rest of its body, including
// the recording of the mode number, never runs for that call.
#define ENTER_MEMBER(name)                                                                 \
    do {                                                                                   \
        if (auto injected = firmware::current()->enter(service::ProtocolMember, name)) \
            return *injected;                                                              \
    } while (0)

efi_status EFIAPI gop_query_mode(efi_graphics_output_protocol* self, uint32_t number, efi_uintn* size,
                                 efi_graphics_output_mode_information** info) {
    ENTER_MEMBER("GOP.QueryMode");
    auto* gop = reinterpret_cast<graphics_output*>(self);
    // Recorded before the checks, so rejected and failing queries appear in the list too.
    gop->queried.push_back(number);
    if (!size || !info) return EFI_INVALID_PARAMETER;
    if (number >= gop->modes.size()) return EFI_INVALID_PARAMETER;
    if (gop->modes[number].query_fails) return EFI_DEVICE_ERROR;
    void* pool = nullptr;
    // The record comes from the double's pool, so it counts as a live pool until the caller
    // releases it with FreePool.
    efi_status s = firmware::current()->allocate_pool(EfiBootServicesData, sizeof(**info), &pool);
    if (s != EFI_SUCCESS) return s;
    auto* record = static_cast<efi_graphics_output_mode_information*>(pool);
    *record = graphics_output::info_of(gop->modes[number]);
    *size = sizeof(*record);
    *info = record;
    return EFI_SUCCESS;
}

efi_status EFIAPI gop_set_mode(efi_graphics_output_protocol* self, uint32_t number) {
    ENTER_MEMBER("GOP.SetMode");
    auto* gop = reinterpret_cast<graphics_output*>(self);
    gop->set_calls.push_back(number);
    if (number >= gop->modes.size()) return EFI_UNSUPPORTED;
    if (gop->set_mode_fails) return EFI_DEVICE_ERROR;
    // Reached only for a listed mode that may be set; on either error above, the current mode
    // stays as it was.
    gop->select(number);
    return EFI_SUCCESS;
}

efi_status EFIAPI gop_blt(efi_graphics_output_protocol*, efi_graphics_output_blt_pixel*,
                          efi_graphics_output_blt_operation, efi_uintn, efi_uintn, efi_uintn, efi_uintn,
                          efi_uintn, efi_uintn, efi_uintn) {
    // Fails the running test as well as returning an error, so a caller that tolerates the status
    // is still noticed.
    ADD_FAILURE() << "GOP.Blt is not modelled";
    return EFI_UNSUPPORTED;
}

efi_status EFIAPI uga_get_mode(efi_uga_draw_protocol* self, uint32_t* w, uint32_t* h, uint32_t* depth,
                               uint32_t* refresh) {
    ENTER_MEMBER("UGA.GetMode");
    auto* uga = reinterpret_cast<uga_draw*>(self);
    if (uga->get_mode_fails) return EFI_DEVICE_ERROR;
    *w = uga->width;
    *h = uga->height;
    *depth = 32;
    *refresh = 60;
    return EFI_SUCCESS;
}

efi_status EFIAPI uga_set_mode(efi_uga_draw_protocol*, uint32_t, uint32_t, uint32_t, uint32_t) {
    ADD_FAILURE() << "UGA.SetMode is not modelled";
    return EFI_UNSUPPORTED;
}

}  // namespace

efi_graphics_output_mode_information graphics_output::info_of(const graphics_mode& m) {
    efi_graphics_output_mode_information info{};
    info.Version = 0;
    info.HorizontalResolution = m.width;
    info.VerticalResolution = m.height;
    info.PixelFormat = static_cast<efi_graphics_pixel_format>(m.pixel_format);
    info.PixelInformation = m.masks;
    // Zero means no padding: width 1024 with 0 gives a scan line of 1024 pixels, while an explicit
    // 1056 is kept.
    info.PixelsPerScanLine = m.pixels_per_scan_line ? m.pixels_per_scan_line : m.width;
    return info;
}

graphics_output::graphics_output(std::vector<graphics_mode> list, uint32_t current, uint64_t framebuffer_base)
    : modes(std::move(list)) {
    // The entries cast the protocol pointer straight to the object, which holds only while the
    // protocol is the first member.
    static_assert(offsetof(graphics_output, protocol) == 0);
    protocol.QueryMode = gop_query_mode;
    protocol.SetMode = gop_set_mode;
    protocol.Blt = gop_blt;
    // This pointer and mode.Info refer to members of this same object, so it must stay at one
    // address while the protocol is in use.
    protocol.Mode = &mode;
    mode.MaxMode = static_cast<uint32_t>(modes.size());
    mode.Info = &current_info;
    mode.SizeOfInfo = sizeof(current_info);
    mode.FrameBufferBase = framebuffer_base;
    select(current);
}

void graphics_output::select(uint32_t number) {
    mode.Mode = number;
    // An out-of-range number is still stored as the current mode, but the previous details remain.
    if (number < modes.size()) current_info = info_of(modes[number]);
    // Four bytes per pixel, counted over the full scan line: 768 rows of 1024 pixels give 3145728
    // bytes.
    mode.FrameBufferSize = current_info.VerticalResolution * current_info.PixelsPerScanLine * 4;
}

uga_draw::uga_draw(uint32_t w, uint32_t h) : width(w), height(h) {
    static_assert(offsetof(uga_draw, protocol) == 0);
    protocol.GetMode = uga_get_mode;
    protocol.SetMode = uga_set_mode;
}

}  // namespace tarno::fake
