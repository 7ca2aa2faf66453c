// The plain-window probe's bulk: zero-filled data, linked last, that raise the kernel's run-time extent
// (largest p_paddr + p_memsz) above what decoding it in place needs. The image's window is then that
// extent itself, not a value the assembly tool enlarged and rounded to 4 KiB.
#ifndef PROBE_BULK_BYTES
#error "PROBE_BULK_BYTES: the size of the zero-filled bulk"
#endif

    .section .bss.probe_bulk, "aw", @nobits
    .balign 4
    .globl probe_bulk
    .hidden probe_bulk
probe_bulk:
    .skip PROBE_BULK_BYTES

    .section .note.GNU-stack, "", @progbits
