// efi_stub/boot/: the stub's frame. The entry from the firmware and the boot sequence that calls every other
// folder in turn, the stub's globals, the two ways out (into the kernel, or a stop), and the firmware lookups
// that every concern shares (configuration tables, protocol handle lists).
//
// The image's entry for 32-bit UEFI firmware and the boot sequence that runs while boot services last.
#pragma once

#include <stdint.h>

#include "boot_parameter_block.h"
#include "efi_stub/efi/efi.h"

namespace tarno {

// The PE entry point (AddressOfEntryPoint): checks the system table, finds the stub's loaded-image protocol,
// prepares the block and the command line, then runs efi_stub_entry. Never returns.
extern "C" [[noreturn]] void uefi_image_entry(efi_handle image, efi_system_table* system_table);

// The main sequence: kernel buffer, unpacking, exit from boot services, jump into the kernel. Never returns.
extern "C" [[noreturn]] void efi_stub_entry(efi_handle image, efi_system_table* system_table,
                                            boot_parameter_block* block);

// Exit(image, status, 0, NULL); never returns.
extern "C" [[noreturn]] void stub_exit(efi_handle image, efi_status status);

// The error callback handed to unpack_kernel: prints the warning and returns.
extern "C" void report_decompress_error(const char* message);

// Size of the kernel buffer: the larger of the window and the unpacked data, raised to a multiple of 8 KiB.
uint32_t kernel_buffer_bytes(uint32_t window_bytes, uint32_t unpacked_bytes);

// Where the kernel buffer may lie, and its alignment.
inline constexpr uint32_t kernel_buffer_alignment = 0x200000;
inline constexpr uint32_t kernel_buffer_lowest = 0x1000000;
inline constexpr uint32_t kernel_buffer_highest = 0x1fffffff;

// The values the stub writes into the zeroed block's header copy.
inline constexpr uint16_t stub_header_word_1f2 = 1;
inline constexpr uint16_t stub_video_mode_request = 0xffff;
inline constexpr uint8_t stub_loader_id = 0x21;
inline constexpr uint32_t stub_initrd_highest_address = 0x7fffffff;

}  // namespace tarno
