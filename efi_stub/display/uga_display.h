// The display description from EFI_UGA_DRAW_PROTOCOL, for firmware without a usable graphics output.
#pragma once

#include "boot_parameter_block.h"

namespace tarno {

// Describes the resolution of the UGA instance on a PCI device (else of the first instance that answers)
// as a 32-bit firmware framebuffer without an address; leaves display alone when no instance answers with
// a nonzero size. Prints nothing, fails nothing.
void uga_display_fallback(display_info_block* display);

}  // namespace tarno
