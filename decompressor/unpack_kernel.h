// Kernel unpacking: decodes the image's payload into a buffer chosen by the caller, places the kernel's
// loadable ELF segments relative to the buffer, applies the relocation list for the distance between the
// buffer and the kernel's link address, and returns the entry point as an offset into the buffer.
//
// Every failure with a message goes to on_error first (it may not return); when on_error returns, every
// stage-heap block is released and the result is unpack_failed. A probability model that does not fit the
// stage heap returns unpack_failed without a message.
//
// Besides the fixed messages, a kernel whose values would make the routine read or write outside what was
// decoded fails with one of:
//   "Kernel program headers lie outside the decoded data"
//   "Kernel segment lies outside the decoded data"
//   "Kernel relocation list lies outside the decoded data"
//   "32-bit relocation outside of kernel!\n" (also for a field that would end beyond the decoded data)
#pragma once

#include <stdint.h>

#include "boot_parameter_block.h"
#include "decompressor/lzma_decoder.h"

namespace tarno {

inline constexpr uint32_t unpack_failed = 0xFFFFFFFFu;

// output: the buffer (never 0), holding at least unpacked_bytes and window_bytes of image_size_record.
// link_base: kernel_link_base; not read. block: the boot-parameter block or 0; not read.
uint32_t unpack_kernel(uint8_t* output, uint32_t link_base, lzma_error_fn on_error, boot_parameter_block* block);

// The same for a caller that holds the buffer as a 32-bit physical address.
inline uint32_t unpack_kernel(uint32_t output, uint32_t link_base, lzma_error_fn on_error,
                              boot_parameter_block* block) {
    return unpack_kernel(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(output)), link_base, on_error, block);
}

// Moves the file bytes of every PT_LOAD header of `headers` (count rows of 32 bytes, in table order) from
// buffer + p_offset to buffer + p_paddr - kernel_link_base. Both ranges must lie inside the decoded bytes
// (checked for every segment before anything moves). Stores the kernel's file-backed extent (largest p_paddr
// + p_filesz - kernel_link_base over the PT_LOAD headers) in *file_extent. False after a report.
bool place_load_segments(uint8_t* buffer, const uint8_t* headers, uint32_t count, uint32_t decoded_bytes,
                         lzma_error_fn on_error, uint32_t* file_extent);

// Adds delta to the 32-bit field named by every entry of the relocation list, read from the word that ends
// at buffer + unpacked_bytes downwards to the zero word. An entry w names buffer + w - 0xC1000000; the place
// must lie in [buffer, buffer + file_extent] and the field inside the decoded bytes. False after a report.
bool apply_relocation_list(uint8_t* buffer, uint32_t unpacked_bytes, uint32_t decoded_bytes, uint32_t file_extent,
                           uint32_t delta, lzma_error_fn on_error);

}  // namespace tarno
