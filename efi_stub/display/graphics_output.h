// The kernel's description of the firmware framebuffer, from EFI_GRAPHICS_OUTPUT_PROTOCOL.
#pragma once

#include <stdint.h>

#include "boot_parameter_block.h"
#include "efi_stub/efi/efi.h"
#include "efi_stub/efi/efi_graphics.h"

namespace tarno {

// Picks one graphics-output instance (the usable one on the console-output handle, else the first usable
// one) among the handles of `protocol` (handle_buffer_bytes as a sizing LocateHandle reported them), switches
// it to the mode that graphics_request asks for and describes the mode's framebuffer in display.
// EFI_SUCCESS: display was filled. Any other status: display was not touched.
efi_status configure_graphics_output(display_info_block* display, const efi_guid* protocol,
                                     uint32_t handle_buffer_bytes);

// Writes the description of the instance's current mode into display (the bytes it does not own untouched).
void describe_graphics_mode(display_info_block* display, const efi_graphics_output_protocol* gop);

}  // namespace tarno
