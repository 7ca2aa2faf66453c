// The kernel as the image-assembly tool takes it: an ELF32 i386 executable linked for kernel_link_base with
// virtual addresses kernel_virtual_base above the physical ones, and the link-time virtual addresses of its
// 32-bit absolute fields (its relocation sites). Host tool code (64-bit).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarno {

// A kernel (or relocation list) that the image cannot carry; the text says what is wrong.
struct kernel_refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct kernel_segment {
    uint32_t offset;
    uint32_t vaddr;
    uint32_t paddr;
    uint32_t filesz;
    uint32_t memsz;
};

struct kernel_input {
    std::vector<uint8_t> file;            // the ELF file, byte for byte
    std::vector<kernel_segment> loads;    // PT_LOAD segments in table order
    std::vector<uint32_t> sites;          // relocation sites, ascending, each once
    uint32_t window_bytes = 0;            // largest p_paddr + p_memsz - kernel_link_base
    uint32_t kernel_file_extent = 0;      // largest p_paddr + p_filesz - kernel_link_base
    uint32_t kernel_code_bytes = 0;       // end of .text rounded up to 4 KiB, minus its link address
    bool sites_from_list = false;
};

// Reads and checks the kernel; collects the sites from its relocation sections (--emit-relocs), or from
// the list file when relocs_path is not empty. Throws kernel_refused.
kernel_input read_kernel(const std::string& kernel_path, const std::string& relocs_path);

// The same on bytes already in memory (list_text empty: the sites come from the ELF).
kernel_input check_kernel(std::vector<uint8_t> file, const std::string* list_text);

// Parses a relocation list: numbers (0x-prefixed hex or decimal) separated by white space or commas; '#'
// starts a comment that runs to the end of the line.
std::vector<uint32_t> parse_relocation_list(const std::string& text);

// The unpacked data: the ELF file, a zero word, the sites ascending (32-bit little-endian each).
std::vector<uint8_t> unpacked_data(const kernel_input& k);

}  // namespace tarno
