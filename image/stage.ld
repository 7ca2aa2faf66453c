/* Layout of the 32-bit part of the image. Addresses here are image file offsets and, equally, PE relative
 * virtual addresses (image base 0): the part starts at 0x4000, right after the real-mode area.
 *
 *   .entry             the 32-bit entry code, protected_mode_entry first
 *   .payload           payload_container, written by the image-assembly tool
 *   (zeros to 16)      the code starts on a 16-byte boundary
 *   .text.tail         post_move_tail, first of the code; then all other code
 *   (zeros to 32)      the read-only data start on a 32-byte boundary
 *   .rodata.keep_list  bp_keep_list, then .rodata.image_size (image_size_record, from the tool), then the rest
 *   (zeros to 4 KiB)   the initialised data start on a page
 *   .data.gdt          stage_gdt, first of the data; then all other data
 *   (zeros)            so that the data end on a 512-byte file boundary
 *   .data.crc          image_crc, the last four bytes of the file
 *   bss                uninitialised data, in memory only: stage_stack first, then the variables; the image
 *                      ends on the next 4 KiB boundary
 *
 * The part is linked -pie --no-dynamic-linker with hidden symbols only, so every absolute address would
 * show up as a dynamic relocation; the tool refuses a link that has any. The dynamic-linking tables that a
 * PIE link makes by itself are discarded: nothing of them is used, and the first word of the GOT would
 * otherwise hold the link address of .dynamic.
 *
 * __stage_link_shift moves the whole link upwards; the tool links a second time with it set and compares
 * the bytes, so that an address baked in by the linker itself is found too.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(protected_mode_entry)

SECTIONS
{
  . = 0x4000 + (DEFINED(__stage_link_shift) ? __stage_link_shift : 0);

  .text : {
    stage_part_start = .;
    KEEP(*(.entry))
    stage_entry_end = .;
    KEEP(*(.payload))
    stage_payload_end = .;
    FILL(0);
    . = ALIGN(16);
    stage_code_start = .;
    KEEP(*(.text.tail))
    *(.text .text.*)
    stage_code_end = .;
    . = ALIGN(32);
    stage_rodata_start = .;
    KEEP(*(.rodata.keep_list))
    KEEP(*(.rodata.image_size))
    *(.rodata .rodata.*)
    stage_rodata_end = .;
  }

  . = ALIGN(0x1000);
  .data : {
    stage_data_start = .;
    KEEP(*(.data.gdt))
    *(.data)
    *(.data.[!c]* .data.c[!r]* .data.cr[!c]* .data.crc?*)
    *(.got.plt) *(.igot.plt) *(.got)
    FILL(0);
    . = ALIGN(. + 4, 0x200) - 4;
    KEEP(*(.data.crc))
    stage_data_end = .;
  }

  .bss (NOLOAD) : {
    stage_bss_start = .;
    KEEP(*(.bss.stack))
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    stage_bss_end = .;
    . = ALIGN(0x1000);
    stage_image_end = .;
  }

  /* Dynamic relocations, if any; the tool fails the build when this section is not empty. */
  .rel.dyn : { *(.rel.*) *(.rela.*) }

  /DISCARD/ : {
    *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp)
    *(.eh_frame) *(.eh_frame_hdr) *(.note .note.*) *(.comment)
  }
}
