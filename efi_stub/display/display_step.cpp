// The display step: graphics output first, UGA as the fallback.
#include "efi_stub/display/display_step.h"

#include "lib/string_routines.h"
#include "efi_stub/display/graphics_output.h"
#include "efi_stub/boot/protocol_handles.h"
#include "efi_stub/display/uga_display.h"

namespace tarno {

void describe_display(display_info_block* display) {
    memset(display, 0, sizeof(*display));
    efi_uintn size = 0;
    const efi_status status = query_protocol_handle_bytes(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &size);
    if (status == EFI_BUFFER_TOO_SMALL &&
        configure_graphics_output(display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) == EFI_SUCCESS)
        return;
    if (status == EFI_SUCCESS) return;
    uga_display_fallback(display);
}

}  // namespace tarno
