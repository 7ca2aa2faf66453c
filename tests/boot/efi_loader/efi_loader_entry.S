// Entry of the EFI application (cdecl: image handle, system table), the jump into the image's 32-bit
// entry with paging off, and the carried boot image.
        .code32
        .text
        .globl efi_loader_entry, efi_loader_jump, carried_image, carried_image_end
        .hidden efi_loader_entry, efi_loader_main, efi_loader_jump, carried_image, carried_image_end
efi_loader_entry:
        jmp     efi_loader_main

efi_loader_jump:
        movl    4(%esp), %ecx
        movl    8(%esp), %esi
        movl    %cr0, %eax
        andl    $0x7fffffff, %eax       /* paging off: the firmware's mapping is the identity */
        movl    %eax, %cr0
        movl    $0xdead0001, %eax
        movl    $0xdead0002, %ebx
        movl    $0xdead0004, %edi
        movl    $0xdead0005, %ebp
        jmp     *%ecx

        .section .rodata.carried, "a"
        .balign 16
carried_image:
        .incbin CARRIED_IMAGE
carried_image_end:

        .section .note.GNU-stack, "", @progbits
