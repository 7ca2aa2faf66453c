// Tables of absolute addresses that the probe checks after it was relocated. Each row is the address itself
// (a relocation site) and the same address as a distance from the GOT (never relocated), from which the probe
// computes what the relocated word must hold.

    .macro row target, add=0
    .long \target + \add
    .long \target@GOTOFF + \add
    .endm

    .section .rodata.probe_sites, "a"     // in the first loadable segment
    .balign 4
    .globl probe_text_table, probe_text_table_end
    .hidden probe_text_table, probe_text_table_end
probe_text_table:
    row probe_entry
    row probe_main
    row probe_image_start, 0x10
    row probe_received
    row probe_bss_end
probe_text_table_end:

    .data                                 // in the second loadable segment
    .balign 4
    .globl probe_data_table, probe_data_table_end
    .hidden probe_data_table, probe_data_table_end
probe_data_table:
    row probe_text_table
    row probe_data_table
    row probe_stack_marker
    row probe_unaligned_site
probe_data_table_end:

    // A site that is not 4-byte aligned, between two marker bytes; and its expected distance.
    .globl probe_unaligned_site, probe_unaligned_gotoff, probe_absolute_word
    .hidden probe_unaligned_site, probe_unaligned_gotoff, probe_absolute_word
    .byte 0x5a
probe_unaligned_site:
    .long probe_text_table + 4
    .byte 0xa5
    .balign 4
probe_unaligned_gotoff:
    .long probe_text_table@GOTOFF + 4
    // An absolute symbol: the word must come through unchanged.
probe_absolute_word:
    .long probe_absolute_value

    // The last word of the file-backed data is a site too.
    .globl probe_last_site_gotoff
    .hidden probe_last_site_gotoff
probe_last_site_gotoff:
    .long probe_last_site@GOTOFF

    .section .probe_last_site, "aw"
    .balign 4
    .globl probe_last_site
    .hidden probe_last_site
probe_last_site:
    .long probe_last_site

    .section .bss
    .balign 4
probe_stack_marker:
    .skip 4

    .section .note.GNU-stack, "", @progbits
