/* One section from RVA 0x1000, file offsets equal to RVAs (make-pe adds the headers in the first page). */
ENTRY(efi_loader_entry)
SECTIONS
{
    . = 0x1000;
    .text : {
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.*)
        *(.got.plt) *(.igot.plt) *(.got)
        *(.bss .bss.* COMMON)
        . = ALIGN(0x1000);
    }
    .rel.dyn : { *(.rel.*) }
    /DISCARD/ : {
        *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp) *(.note*) *(.comment) *(.eh_frame*)
    }
}
