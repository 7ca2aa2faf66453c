// The UGA fallback of the display step.
#include "efi_stub/display/uga_display.h"

#include "efi_stub/efi/efi.h"
#include "efi_stub/efi/efi_graphics.h"
#include "efi_stub/boot/protocol_handles.h"
#include "efi_stub/display/graphics_pixels.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

void uga_display_fallback(display_info_block* display) {
    efi_boot_services* bs = stub_boot_services();
    protocol_handle_list list;
    if (!fetch_protocol_handles(&EFI_UGA_DRAW_PROTOCOL_GUID, &list)) {
        release_protocol_handles(&list);
        return;
    }
    const efi_handle* handles = list.handles;

    uint32_t width = 0, height = 0;
    efi_uga_draw_protocol* first = nullptr;
    for (uint32_t i = 0; i < list.count; ++i) {
        void* interface = nullptr;
        if (bs->HandleProtocol(handles[i], &EFI_UGA_DRAW_PROTOCOL_GUID, &interface) != EFI_SUCCESS) continue;
        auto* uga = static_cast<efi_uga_draw_protocol*>(interface);
        void* pci = nullptr;
        (void)bs->HandleProtocol(handles[i], &EFI_PCI_IO_PROTOCOL_GUID, &pci);
        uint32_t w = 0, h = 0, depth = 0, refresh = 0;
        if (uga->GetMode(uga, &w, &h, &depth, &refresh) != EFI_SUCCESS) continue;
        if (first && !pci) continue;
        width = w;
        height = h;
        if (pci) break;
        first = uga;
    }

    if (width || height) {
        display->display_type = display_type_firmware_framebuffer;
        display->framebuffer_width = static_cast<uint16_t>(width);
        display->framebuffer_height = static_cast<uint16_t>(height);
        display->framebuffer_depth = 32;
        set_byte_colour_layout(display->color_layout, false);
    }
    release_protocol_handles(&list);
}

}  // namespace tarno
