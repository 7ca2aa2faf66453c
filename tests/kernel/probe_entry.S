// The probe kernel's entry. It runs wherever it was placed, with paging off (or identity-mapped), so it finds
// its run address from its own position. It records the registers as received (using two words of the
// caller's stack), clears its zero-filled data, takes its own stack and calls probe_main.
#include "tests/kernel/probe_received.h"

    .section .text.entry, "ax"
    .code32
    .globl probe_entry
probe_entry:
    pushl %eax                  // the caller's EAX, then its flags: nothing before has changed them
    pushfl
    call 1f
1:  popl %eax
    addl $_GLOBAL_OFFSET_TABLE_ + (. - 1b), %eax
    leal probe_received@GOTOFF(%eax), %eax
    movl %ebx, PROBE_SAVED_EBX(%eax)
    movl %ecx, PROBE_SAVED_ECX(%eax)
    movl %edx, PROBE_SAVED_EDX(%eax)
    movl %esi, PROBE_SAVED_ESI(%eax)
    movl %edi, PROBE_SAVED_EDI(%eax)
    movl %ebp, PROBE_SAVED_EBP(%eax)
    popl %ebx
    movl %ebx, PROBE_SAVED_EFLAGS(%eax)
    popl %ebx
    movl %ebx, PROBE_SAVED_EAX(%eax)
    movl %esp, PROBE_SAVED_ESP(%eax)
    movl %cr0, %ebx
    movl %ebx, PROBE_SAVED_CR0(%eax)
    movl %eax, %esi             // esi = the record
    cli
    cld
    call 2f
2:  popl %ebx
    leal probe_entry - 2b(%ebx), %eax
    movl %eax, PROBE_SAVED_RUN(%esi)
    addl $_GLOBAL_OFFSET_TABLE_ + (. - 2b), %ebx   // ebx = the GOT's run address

    leal probe_bss_start@GOTOFF(%ebx), %edi
    leal probe_bss_end@GOTOFF(%ebx), %ecx
    subl %edi, %ecx
    shrl $2, %ecx
    xorl %eax, %eax
    rep stosl

    leal probe_stack_top@GOTOFF(%ebx), %esp
    pushl %ebx                  // probe_main(record, GOT run address)
    pushl %esi
    call probe_main
3:  hlt
    jmp 3b

    .section .bss
    .balign 16
probe_stack:
    .skip 16384
probe_stack_top:

    .data
    .balign 4
    .globl probe_received
    .hidden probe_received
probe_received:
    .fill PROBE_SAVED_SIZE, 1, 0

    .section .note.GNU-stack, "", @progbits
