// Waiting for a key stroke on the firmware's console input, or for a timeout, whichever comes first.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi.h"

namespace tarno {

// EFI_UNSUPPORTED without a console input; EFI_TIMEOUT when the time ran out first; otherwise the status of
// ReadKeyStroke into key (or of the timer and wait services that failed). The timer event is always closed.
efi_status wait_for_key_or_timeout(uint32_t timeout_microseconds, efi_input_key* key);

}  // namespace tarno
