// Picking the graphics-output mode that the "video=efifb:" request asks for, and the printed mode list.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi_graphics.h"
#include "efi_stub/display/video_option.h"

namespace tarno {

// The mode number to set on the instance: the current one unless the request names another usable mode
// (a number, a resolution, or the largest mode for "auto"). Prints why a request cannot be met; for "list"
// prints the modes and waits for a key or 10 seconds.
uint32_t choose_graphics_mode(efi_graphics_output_protocol* gop, const graphics_request_record& request);

// Prints every mode the instance can describe ('*' current, '-' unusable), then waits for a key or 10
// seconds (a 10-second stall when there is no key to wait for).
void list_graphics_modes(efi_graphics_output_protocol* gop);

}  // namespace tarno
