// The 32-bit entry of the image (its first instruction) and the tail that runs in the moved copy.
//
// The entry needs nothing from its caller but protected mode with paging off, a flat CS and ESI = the
// boot-parameter block. It uses the block's entry_scratch_word as a one-word stack to find its own run
// address, loads its own descriptor table, computes output_base, moves the whole 32-bit part so that it ends
// at the top of the decompression window (highest word first: the move is upward and may overlap), and
// continues at post_move_tail in the moved copy. Every address inside the image is formed from the run
// address found by the call and a link-time distance.

#include "boot_parameter_block.h"
#include "decompressor/entry_layout.h"

// Every symbol is local to the image: the part is linked position-independent with no dynamic relocations.
        .hidden protected_mode_entry, entry_located, post_move_tail, stage_gdt, stage_stack
        .hidden decompressor_main, stage_data_end, stage_bss_end, stage_image_end

        .code32

        .section .entry, "ax"
        .globl protected_mode_entry
        .type protected_mode_entry, @function
protected_mode_entry:
        cld
        cli
        leal    (BLOCK_ENTRY_SCRATCH_WORD + 4)(%esi), %esp

        // The return address, stored in entry_scratch_word, is the run address of entry_located.
        call    entry_located
        .globl entry_located
entry_located:
        popl    %ebp

        // Our own descriptor table at its current address; then flat data everywhere.
        leal    (stage_gdt - entry_located)(%ebp), %eax
        movl    %eax, STAGE_GDT_BASE_FIELD(%eax)
        lgdt    (%eax)
        movl    $STAGE_DATA_SELECTOR, %eax
        movl    %eax, %ds
        movl    %eax, %es
        movl    %eax, %fs
        movl    %eax, %gs
        movl    %eax, %ss

        // EBX = output_base: our run address rounded up to load_alignment, at least the kernel's link base.
        leal    (protected_mode_entry - entry_located)(%ebp), %ebx
        movl    BLOCK_LOAD_ALIGNMENT(%esi), %eax
        decl    %eax
        addl    %eax, %ebx
        notl    %eax
        andl    %eax, %ebx
        cmpl    $STAGE_KERNEL_LINK_BASE, %ebx
        jae     1f
        movl    $STAGE_KERNEL_LINK_BASE, %ebx
1:
        // EAX = distance of the move: the new image end (output_base + runtime_memory_size) minus the
        // current one.
        movl    BLOCK_RUNTIME_MEMORY_SIZE(%esi), %eax
        addl    %ebx, %eax
        leal    (stage_image_end - entry_located)(%ebp), %edx
        subl    %edx, %eax

        // The stack at its new place (above everything that is copied), all flags clear, the block saved.
        leal    (stage_stack + STAGE_STACK_BYTES - entry_located)(%ebp), %esp
        addl    %eax, %esp
        pushl   $0
        popfl
        pushl   %esi

        // Copy from the entry to the end of the initialised data, in words, highest word first.
        leal    (protected_mode_entry - entry_located)(%ebp), %esi
        leal    (stage_data_end - entry_located)(%ebp), %ecx
        subl    %esi, %ecx
        shrl    $2, %ecx
        leal    -4(%esi,%ecx,4), %esi
        leal    (%esi,%eax), %edi
        std
        rep movsl
        cld

        popl    %esi

        // The moved descriptor table; the segment registers keep their cached flat descriptors.
        leal    (stage_gdt - entry_located)(%ebp), %edx
        addl    %eax, %edx
        movl    %edx, STAGE_GDT_BASE_FIELD(%edx)
        lgdt    (%edx)

        leal    (post_move_tail - entry_located)(%ebp), %edx
        addl    %eax, %edx
        jmp     *%edx
        .size protected_mode_entry, . - protected_mode_entry

// In the moved copy: ESI = block, EBX = output_base, ESP = top of stage_stack.
        .section .text.tail, "ax"
        .globl post_move_tail
        .type post_move_tail, @function
post_move_tail:
        call    1f
1:      popl    %edx

        // Clear the stage's uninitialised data (its stack included: nothing on it is live).
        leal    (stage_data_end - 1b)(%edx), %edi
        leal    (stage_bss_end + 3 - 1b)(%edx), %ecx
        subl    %edi, %ecx
        shrl    $2, %ecx
        xorl    %eax, %eax
        rep stosl

        movl    %ebx, %ebp
        pushl   %ebp
        pushl   %esi
        call    decompressor_main
        addl    $8, %esp

        xorl    %ebx, %ebx
        jmp     *%eax
        .size post_move_tail, . - post_move_tail

// The stage's descriptor table, first of the initialised data. Its first entry is the pseudo-descriptor
// for LGDT (limit, then the base written at run time); selector 0 is never loaded.
        .section .data.gdt, "aw"
        .balign 8
        .globl stage_gdt
        .type stage_gdt, @object
stage_gdt:
        .word   STAGE_GDT_LIMIT
        .long   0
        .word   0
        .quad   0
        .quad   STAGE_GDT_FLAT_CODE
        .quad   STAGE_GDT_FLAT_DATA
        .size stage_gdt, . - stage_gdt

        .section .bss.stack, "aw", @nobits
        .balign 16
        .globl stage_stack
        .type stage_stack, @object
stage_stack:
        .skip   STAGE_STACK_BYTES
        .size stage_stack, . - stage_stack

        .section .note.GNU-stack, "", @progbits
