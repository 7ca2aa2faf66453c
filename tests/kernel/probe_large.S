// The large probe's bulk: real machine code (the benchmark corpus) with a 32-bit absolute address at the end
// of every stride, naming the start of that stride, as a large kernel has them scattered through its code.
#ifndef PROBE_CORPUS_SITES
#define PROBE_CORPUS_SITES 100000
#endif
#define PROBE_CORPUS_STRIDE 86

    .section .text.corpus, "ax"
    .globl probe_corpus_start
    .hidden probe_corpus_start
probe_corpus_start:
    .set stride_index, 0
    .rept PROBE_CORPUS_SITES
    .incbin "code.bin", stride_index * PROBE_CORPUS_STRIDE, PROBE_CORPUS_STRIDE - 4
    .long probe_corpus_start + stride_index * PROBE_CORPUS_STRIDE
    .set stride_index, stride_index + 1
    .endr

    .section .rodata
    .balign 4
    .globl probe_corpus_sites, probe_corpus_stride
    .hidden probe_corpus_sites, probe_corpus_stride
probe_corpus_sites:
    .long PROBE_CORPUS_SITES
probe_corpus_stride:
    .long PROBE_CORPUS_STRIDE

    .section .note.GNU-stack, "", @progbits
