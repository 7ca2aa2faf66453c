// The probe's note (its PT_NOTE segment): name "Tarno", type 1, one word.
    .section .note.probe, "a"
    .balign 4
    .long 6, 4, 1
    .asciz "Tarno"
    .balign 4
    .long 1
    .section .note.GNU-stack, "", @progbits
