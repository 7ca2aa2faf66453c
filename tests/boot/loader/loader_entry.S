// Multiboot (version 1) entry of the test loader: protected mode, paging off, flat segments, EBX = the
// multiboot information. Sets up a stack of its own and calls loader_main.
        .code32
        .set MULTIBOOT_MAGIC, 0x1badb002
        .set MULTIBOOT_FLAGS, 0x00000003   /* page-aligned modules, memory information */

        .section .multiboot, "a"
        .balign 4
        .long MULTIBOOT_MAGIC
        .long MULTIBOOT_FLAGS
        .long -(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

        .text
        .globl loader_entry
loader_entry:
        cli
        cld
        movl    $loader_stack_top, %esp
        pushl   %eax                    /* multiboot magic */
        pushl   %ebx                    /* multiboot information */
        call    loader_main
1:      hlt
        jmp     1b

// Hands over to the image's 32-bit entry the way a 32-bit boot loader does: ESI = the block, every other
// register meaningless (set to a pattern so that the stage cannot rely on them), no stack for the callee.
// Arguments: entry address, block address.
        .globl loader_jump
loader_jump:
        movl    4(%esp), %ecx
        movl    8(%esp), %esi
        movl    $0xdead0001, %eax
        movl    $0xdead0002, %ebx
        movl    $0xdead0003, %edx
        movl    $0xdead0004, %edi
        movl    $0xdead0005, %ebp
        pushl   %ecx
        movl    $0xdead0006, %ecx
        /* DF set on purpose: the entry must clear it. */
        std
        ret

        .section .bss
        .balign 16
        .skip 0x4000
loader_stack_top:

        .section .note.GNU-stack, "", @progbits
