// The real-mode entry at image offset 0x26c, where the jump at 0x200 lands when a BIOS-era loader starts
// the image in real mode. The real-mode setup is not part of this system, so the entry says so on the
// screen through the BIOS teletype service and halts. It relies on nothing the loader set up: it takes a
// stack of its own in the area's free bytes and finds its text relative to its own position.
#include "image/real_mode_entry_layout.h"

        .code16
        .section .text, "ax"
        .globl real_mode_entry
real_mode_entry:
        cli
        cld
        movw    %cs, %ax
        movw    %ax, %ss
        movw    $REAL_MODE_STACK_TOP, %sp
        movw    %ax, %ds
        sti
        call    1f
1:      popw    %si
        addw    $(real_mode_message - 1b), %si
2:      lodsb
        testb   %al, %al
        jz      3f
        movb    $0x0e, %ah              /* teletype output of AL */
        movw    $0x0007, %bx            /* page 0, light grey in graphics modes */
        int     $0x10
        jmp     2b
3:      cli
4:      hlt
        jmp     4b

real_mode_message:
        .ascii  "This image cannot start in real mode: "
        .asciz  "boot it from 32-bit UEFI firmware or through its 32-bit entry.\r\n"

        .section .note.GNU-stack, "", @progbits
