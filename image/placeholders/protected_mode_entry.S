// Stand-in for the 32-bit entry until the real one exists: it only halts. Delete this file and its line in
// cmake/areas/30_image.cmake when the real protected_mode_entry lands.
    .section .entry, "ax"
    .code32
    .globl protected_mode_entry
    .hidden protected_mode_entry
protected_mode_entry:
    cli
1:  hlt
    jmp 1b
    .section .note.GNU-stack, "", @progbits
