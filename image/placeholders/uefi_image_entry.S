// Stand-in for the PE entry until the EFI stub exists: it answers EFI_UNSUPPORTED to the firmware. Delete
// this file and its line in cmake/areas/30_image.cmake when the real uefi_image_entry lands.
    .text
    .code32
    .globl uefi_image_entry
    .hidden uefi_image_entry
uefi_image_entry:
    movl $0x80000003, %eax
    ret
    .section .note.GNU-stack, "", @progbits
