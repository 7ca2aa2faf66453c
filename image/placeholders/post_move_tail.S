// Stand-in for the code that runs after the self-move, until the real one exists: it only halts. Delete this
// file and its line in cmake/areas/30_image.cmake when the real post_move_tail lands.
    .section .text.tail, "ax"
    .code32
    .globl post_move_tail
    .hidden post_move_tail
post_move_tail:
    cli
1:  hlt
    jmp 1b
    .section .note.GNU-stack, "", @progbits
