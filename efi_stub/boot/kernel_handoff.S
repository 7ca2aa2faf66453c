// The end of the stub on the image: the jump into the kernel and the processor stop. No segment register,
// descriptor table, control register, interrupt flag or direction flag is touched.

        .text
        .code32

// stub_kernel_jump(entry, buffer, block): cdecl, never returns.
        .globl  stub_kernel_jump
        .hidden stub_kernel_jump
        .type   stub_kernel_jump, @function
stub_kernel_jump:
        movl    4(%esp), %eax           // EAX = the kernel's entry address
        movl    8(%esp), %ebx           // EBX = the kernel buffer
        movl    12(%esp), %esi          // ESI = the boot-parameter block
        jmp     *%eax
        .size   stub_kernel_jump, . - stub_kernel_jump

// stub_halt_forever(): cdecl, never returns.
        .globl  stub_halt_forever
        .hidden stub_halt_forever
        .type   stub_halt_forever, @function
stub_halt_forever:
1:      hlt
        jmp     1b
        .size   stub_halt_forever, . - stub_halt_forever

        .section .note.GNU-stack, "", @progbits
