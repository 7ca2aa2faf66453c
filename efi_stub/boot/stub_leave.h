// The two ways the stub leaves for good without going back to the firmware: the jump into the kernel, and
// the stop of the processor when nothing can be handed back any more. On the image they are a few
// instructions of assembly (kernel_handoff.S); host tests install hooks that record how the stub left.
#pragma once

#include <stdint.h>

#include "boot_parameter_block.h"

namespace tarno {

// Jumps (no call) to `entry` with EAX = entry, EBX = buffer and ESI = block, on the stack as it is.
extern "C" [[noreturn]] void stub_kernel_jump(uint32_t entry, uint32_t buffer, boot_parameter_block* block);

// Stops the processor for good: HLT in a loop, the interrupt flag left as the firmware set it.
extern "C" [[noreturn]] void stub_halt_forever();

#if TARNO_HOST
// Host builds: what the two routines call instead. A hook must not return (tests throw); a missing hook or one
// that returns aborts the test program.
struct stub_leave_hooks {
    void (*kernel_jump)(uint32_t entry, uint32_t buffer, boot_parameter_block* block);
    void (*halt_forever)();
};
extern stub_leave_hooks stub_leave_hooks_installed;
#endif

}  // namespace tarno
