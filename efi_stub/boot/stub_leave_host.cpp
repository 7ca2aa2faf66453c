// Host stand-ins for the stub's two ways out: they hand over to the hooks that a test installed.
#include <stdlib.h>

#include "efi_stub/boot/stub_leave.h"

namespace tarno {

stub_leave_hooks stub_leave_hooks_installed;

extern "C" void stub_kernel_jump(uint32_t entry, uint32_t buffer, boot_parameter_block* block) {
    if (stub_leave_hooks_installed.kernel_jump) stub_leave_hooks_installed.kernel_jump(entry, buffer, block);
    abort();
}

extern "C" void stub_halt_forever() {
    if (stub_leave_hooks_installed.halt_forever) stub_leave_hooks_installed.halt_forever();
    abort();
}

}  // namespace tarno
