#include "decompressor/unpack_kernel.h"

#include "decompressor/elf32_kernel.h"
#include "decompressor/image_payload.h"
#include "lib/string_routines.h"
#include "decompressor/stage_heap.h"
#include "image_records.h"

namespace tarno {

namespace {

// Subtracting this from a relocation entry gives an offset into the buffer: 0xC1000010 becomes
// 0x10.
constexpr uint32_t relocation_base = kernel_virtual_base + kernel_link_base;  // 0xC1000000

// [offset, offset + length) lies inside [0, size).
bool range_inside(uint32_t offset, uint32_t length, uint32_t size) {
    // The subtraction runs only after offset <= size holds, so it cannot wrap. Testing offset +
    // length <= size instead would let offset 0x10 with length 0xFFFFFFF8 pass as 8.
    return offset <= size && length <= size - offset;
}

// Copying bytes means p needs no alignment; a relocated field may start at any address.
uint32_t load_word(const uint8_t* p) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
    return w;
}

void store_word(uint8_t* p, uint32_t w) { __builtin_memcpy(p, &w, 4); }

}  // namespace

bool place_load_segments(uint8_t* buffer, const uint8_t* headers, uint32_t count, uint32_t decoded_bytes,
                         lzma_error_fn on_error, uint32_t* file_extent) {
    uint32_t extent = 0;
    for (uint32_t i = 0; i < count; ++i) {
        elf32_program_header h;
        memmove(&h, headers + i * elf_program_header_bytes, sizeof h);
        if (h.p_type != elf_segment_load) continue;
        const uint32_t destination = h.p_paddr - kernel_link_base;
        if (h.p_filesz != 0 && (!range_inside(h.p_offset, h.p_filesz, decoded_bytes) ||
                                !range_inside(destination, h.p_filesz, decoded_bytes))) {
            on_error("Kernel segment lies outside the decoded data");
            return false;
        }
        const uint32_t end = destination + h.p_filesz;
        if (end > extent) extent = end;
    }
    for (uint32_t i = 0; i < count; ++i) {
        elf32_program_header h;
        memmove(&h, headers + i * elf_program_header_bytes, sizeof h);
        if (h.p_type != elf_segment_load || h.p_filesz == 0) continue;
        memmove(buffer + (h.p_paddr - kernel_link_base), buffer + h.p_offset, h.p_filesz);
    }
    *file_extent = extent;
    return true;
}

bool apply_relocation_list(uint8_t* buffer, uint32_t unpacked_bytes, uint32_t decoded_bytes, uint32_t file_extent,
                           uint32_t delta, lzma_error_fn on_error) {
    // The walk starts at unpacked_bytes - 4, which would wrap for a smaller value.
    if (unpacked_bytes < 4 || unpacked_bytes > decoded_bytes) {
        on_error("Kernel relocation list lies outside the decoded data");
        return false;
    }
    for (uint32_t at = unpacked_bytes - 4;; at -= 4) {
        const uint32_t entry = load_word(buffer + at);
        if (entry == 0) return true;
        const uint32_t place = entry - relocation_base;
        // An entry below relocation_base wraps to a large place and is refused here as well.
        if (place > file_extent || !range_inside(place, 4, decoded_bytes)) {
            on_error("32-bit relocation outside of kernel!\n");
            return false;
        }
        // The addition is modulo 2^32, so a buffer below the link address works too. With delta
        // 0x200000, a field holding 0xC1001234 becomes 0xC1201234.
        store_word(buffer + place, load_word(buffer + place) + delta);
        // Without a zero word the walk would reach the buffer's start and at would wrap; this
        // stops it after the lowest word is used.
        if (at < 4) {
            on_error("Kernel relocation list lies outside the decoded data");
            return false;
        }
    }
}

uint32_t unpack_kernel(uint8_t* output, uint32_t, lzma_error_fn on_error, boot_parameter_block*) {
    uint32_t decoded = 0;
    if (!decode_lzma_payload(output, on_error, &decoded)) return unpack_failed;

    // The header is copied aside: placing the first segment may overwrite it.
    elf32_file_header header;
    if (decoded < sizeof header) {
        on_error("Kernel is not a valid ELF file");
        return unpack_failed;
    }
    memmove(&header, output, sizeof header);
    if (load_word(header.e_ident) != elf_magic_word) {
        on_error("Kernel is not a valid ELF file");
        return unpack_failed;
    }

    // So is the program-header table, for the same reason.
    const uint32_t count = header.e_phnum;
    const uint32_t table_bytes = count * elf_program_header_bytes;
    uint8_t* table = static_cast<uint8_t*>(stage_heap_alloc(table_bytes));
    if (table == nullptr) {
        on_error("Failed to allocate space for phdrs");
        return unpack_failed;
    }
    if (!range_inside(header.e_phoff, table_bytes, decoded)) {
        on_error("Kernel program headers lie outside the decoded data");
        stage_heap_free(table);
        return unpack_failed;
    }
    memmove(table, output + header.e_phoff, table_bytes);
    uint32_t file_extent = 0;
    const bool placed = place_load_segments(output, table, count, decoded, on_error, &file_extent);
    // Released before the result is tested, so a failed placement leaves no live block either.
    stage_heap_free(table);
    if (!placed) return unpack_failed;

    const uint32_t entry_offset = header.e_entry - kernel_link_base;
    // All ones is the failure result: a kernel whose entry gives that offset could not be told from a failure
    // (the 32-bit road would report it as a heap shortage), so it is reported as what it is.
    if (entry_offset == unpack_failed) {
        on_error("Kernel entry point lies outside the kernel");
        return unpack_failed;
    }
    const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(output)) - kernel_link_base;
    // At the link address the fields are already right, and the relocation list is not even read.
    if (delta == 0) return entry_offset;
    if (!apply_relocation_list(output, image_size_values().unpacked_bytes, decoded, file_extent, delta, on_error))
        return unpack_failed;
    return entry_offset;
}

}  // namespace tarno
