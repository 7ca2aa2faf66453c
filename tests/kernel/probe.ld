/* The probe kernel: linked for physical 0x1000000 with virtual addresses 0xC0000000 above the physical ones,
 * two loadable segments (code and read-only data; data and zero-filled data) and a note. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(probe_entry_physical)

PHDRS
{
  text PT_LOAD;
  data PT_LOAD;
  note PT_NOTE;
}

SECTIONS
{
  . = 0xC1000000;
  .text : AT(ADDR(.text) - 0xC0000000) {
    probe_image_start = .;
    KEEP(*(.text.entry))
    *(.text .text.*)
  } :text
  .rodata : AT(ADDR(.rodata) - 0xC0000000) { *(.rodata .rodata.*) } :text
  .note.probe : AT(ADDR(.note.probe) - 0xC0000000) { KEEP(*(.note.probe)) } :text :note

  . = ALIGN(0x1000);
  .data : AT(ADDR(.data) - 0xC0000000) {
    *(.data .data.*)
    *(.got.plt) *(.igot.plt) *(.got)
    KEEP(*(.probe_last_site))
  } :data
  .bss : AT(ADDR(.bss) - 0xC0000000) {
    probe_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    probe_bss_end = .;
  } :data

  /DISCARD/ : { *(.comment) *(.note.GNU-stack) *(.note.gnu.property) *(.eh_frame) *(.eh_frame_hdr) *(.interp) }
}

probe_entry_physical = probe_entry - 0xC0000000;
/* An absolute value that a table names: it must not be relocated. */
probe_absolute_value = 0x12345678;
