// The parts of an ELF32 file that the kernel unpacking reads: the file header's first 52 bytes and 32-byte
// program headers. Little-endian, packed.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tarno {

struct __attribute__((packed)) elf32_file_header {
    uint8_t e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint32_t e_entry;
    uint32_t e_phoff;
    uint32_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};
static_assert(sizeof(elf32_file_header) == 52);
static_assert(offsetof(elf32_file_header, e_entry) == 0x18);
static_assert(offsetof(elf32_file_header, e_phoff) == 0x1c);
static_assert(offsetof(elf32_file_header, e_phnum) == 0x2c);

struct __attribute__((packed)) elf32_program_header {
    uint32_t p_type;
    uint32_t p_offset;
    uint32_t p_vaddr;
    uint32_t p_paddr;
    uint32_t p_filesz;
    uint32_t p_memsz;
    uint32_t p_flags;
    uint32_t p_align;
};
static_assert(sizeof(elf32_program_header) == 32);
static_assert(offsetof(elf32_program_header, p_offset) == 0x04);
static_assert(offsetof(elf32_program_header, p_paddr) == 0x0c);
static_assert(offsetof(elf32_program_header, p_filesz) == 0x10);

inline constexpr uint32_t elf_magic_word = 0x464C457F;  // 0x7F 'E' 'L' 'F'
inline constexpr uint32_t elf_program_header_bytes = 32;
inline constexpr uint32_t elf_segment_load = 1;          // PT_LOAD

}  // namespace tarno
