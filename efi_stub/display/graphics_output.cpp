// Graphics output: instance choice, mode set and the framebuffer description.
#include "efi_stub/display/graphics_output.h"

#include "efi_stub/console/console_log.h"
#include "efi_stub/display/graphics_mode_choice.h"
#include "efi_stub/display/graphics_pixels.h"
#include "efi_stub/boot/protocol_handles.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/display/video_option.h"

namespace tarno {

namespace {

bool current_mode_usable(const efi_graphics_output_protocol* gop) {
    return pixel_format_usable(gop->Mode->Info->PixelFormat);
}

// The instance on the console-output handle if one is usable, else the first usable one, else NULL.
efi_graphics_output_protocol* choose_instance(const efi_guid* protocol, const efi_handle* handles,
                                              uint32_t handle_count) {
    efi_boot_services* bs = stub_boot_services();
    efi_graphics_output_protocol* first_usable = nullptr;
    for (uint32_t i = 0; i < handle_count; ++i) {
        void* interface = nullptr;
        if (bs->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS) continue;
        auto* gop = static_cast<efi_graphics_output_protocol*>(interface);
        if (!current_mode_usable(gop)) continue;
        void* marker = nullptr;
        if (bs->HandleProtocol(handles[i], &console_output_marker_guid, &marker) == EFI_SUCCESS) return gop;
        if (!first_usable) first_usable = gop;
    }
    return first_usable;
}

}  // namespace

void describe_graphics_mode(display_info_block* display, const efi_graphics_output_protocol* gop) {
    const efi_graphics_output_protocol_mode* mode = gop->Mode;
    const efi_graphics_output_mode_information* info = mode->Info;
    uint8_t* layout = display->color_layout;

    display->display_type = display_type_firmware_framebuffer;
    display->framebuffer_width = static_cast<uint16_t>(info->HorizontalResolution);
    display->framebuffer_height = static_cast<uint16_t>(info->VerticalResolution);
    display->framebuffer_base = static_cast<uint32_t>(mode->FrameBufferBase);
    display->framebuffer_base_high = static_cast<uint32_t>(mode->FrameBufferBase >> 32);
    display->framebuffer_capability_bits =
        framebuffer_capability_uefi | (display->framebuffer_base_high ? framebuffer_capability_above_4g : 0);
    display->framebuffer_page_count = 1;

    if (info->PixelFormat == PixelBitMask) {
        const efi_pixel_bitmask& masks = info->PixelInformation;
        mask_to_field(masks.RedMask, &layout[1], &layout[0]);
        mask_to_field(masks.GreenMask, &layout[3], &layout[2]);
        mask_to_field(masks.BlueMask, &layout[5], &layout[4]);
        mask_to_field(masks.ReservedMask, &layout[7], &layout[6]);
        const uint16_t depth = static_cast<uint16_t>(layout[0] + layout[2] + layout[4] + layout[6]);
        display->framebuffer_depth = depth;
        display->framebuffer_stride = static_cast<uint16_t>((uint64_t(depth) * info->PixelsPerScanLine) >> 3);
    } else {
        display->framebuffer_depth = 32;
        display->framebuffer_stride = static_cast<uint16_t>(info->PixelsPerScanLine * 4);
        set_byte_colour_layout(layout, info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor);
    }
    display->framebuffer_memory_size = uint32_t(display->framebuffer_height) * display->framebuffer_stride;
}

efi_status configure_graphics_output(display_info_block* display, const efi_guid* protocol,
                                     uint32_t handle_buffer_bytes) {
    protocol_handle_list list;
    if (!fetch_protocol_handles_sized(protocol, handle_buffer_bytes, &list)) {
        release_protocol_handles(&list);
        return list.status;
    }

    efi_graphics_output_protocol* gop = choose_instance(protocol, list.handles, list.count);
    if (!gop) {
        release_protocol_handles(&list);
        return EFI_NOT_FOUND;
    }

    const uint32_t chosen = choose_graphics_mode(gop, graphics_request);
    if (chosen != gop->Mode->Mode && gop->SetMode(gop, chosen) != EFI_SUCCESS)
        stub_log("\0013ERROR: Failed to set requested mode\n");

    describe_graphics_mode(display, gop);
    release_protocol_handles(&list);
    return EFI_SUCCESS;
}

}  // namespace tarno
