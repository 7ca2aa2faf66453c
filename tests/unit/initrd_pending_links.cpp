// Stand-ins, weak, for the stub options, the load-option unwrapping and the measurement until their own
// definitions are in the tree; a real definition always takes precedence.
#include "efi_stub/load_options.h"
#include "efi_stub/measure_event.h"
#include "efi_stub/stub_options.h"

namespace tarno {
__attribute__((weak)) uint8_t opt_noinitrd;
__attribute__((weak)) uint8_t opt_nochunk;
__attribute__((weak)) void unwrap_load_option(const void**, uint32_t*) {}
__attribute__((weak)) efi_status measure_data_event(uint32_t, uint32_t, uint32_t) { return EFI_UNSUPPORTED; }
}  // namespace tarno
