// Whether the firmware booted the image with UEFI Secure Boot in force, from its variables.
#pragma once

#include <stdint.h>

namespace tarno {

// Reads "SecureBoot", then "SetupMode", then "MokSBStateRT", stopping at the first decision, and answers
// secure_boot_unknown (1, "SecureBoot" unreadable: reported), secure_boot_disabled (2) or
// secure_boot_enabled (3, announced at level 6). Never secure_boot_unset.
uint8_t query_secure_boot_state();

}  // namespace tarno
