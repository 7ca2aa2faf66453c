// efi_stub/display/: the framebuffer handed to the kernel: the "video=efifb:" request, graphics output, UGA
// and the display description in the block.
//
// The display step of the UEFI boot sequence.
#pragma once

#include "boot_parameter_block.h"

namespace tarno {

// Zeroes the block's display description, then fills it from graphics output, or from UGA when no
// graphics-output instance is usable. Never fails the boot.
void describe_display(display_info_block* display);

}  // namespace tarno
