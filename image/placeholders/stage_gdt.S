// Stand-in for the stage's descriptor table until the entry code brings its own: the four entries with their
// image bytes. Delete this file and its line in cmake/areas/30_image.cmake when the real stage_gdt lands.
    .section .data.gdt, "aw"
    .balign 16
    .globl stage_gdt
    .hidden stage_gdt
stage_gdt:
    .byte 0x1f, 0x00, 0, 0, 0, 0, 0x00, 0x00
    .byte 0, 0, 0, 0, 0, 0, 0, 0
    .byte 0xff, 0xff, 0x00, 0x00, 0x00, 0x9a, 0xcf, 0x00
    .byte 0xff, 0xff, 0x00, 0x00, 0x00, 0x92, 0xcf, 0x00
    .size stage_gdt, 32
    .section .note.GNU-stack, "", @progbits
