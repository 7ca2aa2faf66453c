// The stage's pointer to the current boot-parameter block. Set first thing by the main sequence (and by the
// EFI stub on its road); the console, the command-line search and the ACPI lookup reach the block only here.
#pragma once

#include "boot_parameter_block.h"

namespace tarno {
extern boot_parameter_block* boot_parameter_block_ptr;
}
