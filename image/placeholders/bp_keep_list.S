// Stand-in for the block's keep list until the main sequence brings the real one: 20 empty rows of
// (offset, length). Delete this file and its line in cmake/areas/30_image.cmake when the real bp_keep_list
// lands.
    .section .rodata.keep_list, "a"
    .balign 4
    .globl bp_keep_list
    .hidden bp_keep_list
bp_keep_list:
    .fill 20 * 2, 4, 0
    .size bp_keep_list, 160
    .section .note.GNU-stack, "", @progbits
