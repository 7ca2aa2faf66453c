/* The test loader lives at 128 MiB, far above every decompression window that its scenarios create
   (they all lie between 1 MiB and 64 MiB); QEMU places the multiboot information and the module (the
   image) right after it. */
ENTRY(loader_entry)
SECTIONS
{
    . = 0x8000000;
    .text : { KEEP(*(.multiboot)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.* COMMON) }
    loader_end = .;
    /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
