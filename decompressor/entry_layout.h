// Constants of the 32-bit entry and its tail, shared by the assembly (entry.S) and the C++ code.
#pragma once

// Selectors of stage_gdt: 0x00 doubles as the table's own pseudo-descriptor, 0x08 is null.
#define STAGE_GDT_LIMIT 0x1f
#define STAGE_CODE_SELECTOR 0x10
#define STAGE_DATA_SELECTOR 0x18
#define STAGE_GDT_BASE_FIELD 2   /* bytes 2 to 5 of the first entry: the table's run address */

// Flat 4 GiB descriptors: base 0, limit 0xfffff in 4 KiB units, present, ring 0.
#define STAGE_GDT_FLAT_CODE 0x00cf9a000000ffff
#define STAGE_GDT_FLAT_DATA 0x00cf92000000ffff

// The lowest output address: the kernel's physical link address.
#define STAGE_KERNEL_LINK_BASE 0x1000000

// The stage's own stack, first of the uninitialised data.
#define STAGE_STACK_BYTES 0x1000

#ifndef __ASSEMBLER__
#include "image_records.h"
static_assert(STAGE_KERNEL_LINK_BASE == tarno::kernel_link_base);
#endif
